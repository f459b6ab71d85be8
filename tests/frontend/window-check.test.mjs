// Proves the window script check can fail: broken copies of the real script, each with one
// deliberate fault, must be refused with the right complaint, and the command-line form must
// exit non-zero on such a copy (that is what CTest sees).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkWindowScript } from './window-check.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const scriptPath = join(here, '..', '..', 'assets', 'window.ps1');
const original = readFileSync(scriptPath, 'utf8');

function mutate(from, to) {
  assert.ok(original.includes(from), `the script no longer contains ${JSON.stringify(from)}`);
  return original.replace(from, to);
}

const faults = [
  {
    name: 'a function loses its closing brace',
    text: () => mutate('  return @($ui.results.Items | Where-Object { $_.IsSelected })\n}', '  return @($ui.results.Items | Where-Object { $_.IsSelected })\n'),
    complaint: /PowerShell syntax/,
  },
  {
    name: 'a string is left open',
    text: () => mutate("{ 'Hazır' }", "{ 'Hazır }"),
    complaint: /PowerShell syntax/,
  },
  {
    name: 'a call loses its closing parenthesis',
    text: () => mutate('$ui.results.SelectAll()', '$ui.results.SelectAll('),
    complaint: /PowerShell syntax/,
  },
  {
    name: 'an element of the XAML is not closed',
    text: () => mutate('      </WrapPanel>\n', ''),
    complaint: /XAML is not well-formed/,
  },
  {
    name: 'an attribute of the XAML loses its quote',
    text: () => mutate('Height="250"', 'Height="250'),
    complaint: /XAML is not well-formed/,
  },
  {
    name: 'the XAML misspells a control name',
    text: () => mutate('x:Name="queue"', 'x:Name="queu"'),
    complaint: /XAML declares/,
  },
  {
    name: 'the XAML names one control too many',
    text: () => mutate('<ScrollViewer ', '<ScrollViewer x:Name="scroll" '),
    complaint: /XAML declares/,
  },
  {
    name: 'the script forgets to look up a control',
    text: () => mutate("'summary',\n    'activity', 'logs', 'queue'", "'summary',\n    'activity', 'queue'"),
    complaint: /script looks up/,
  },
  {
    name: 'the script uses a control it never looked up',
    text: () => mutate('$ui.results.SelectAll()', '$ui.hits.SelectAll()'),
    complaint: /unknown control \$ui\.hits/,
  },
  {
    name: 'the column headers lose their style',
    text: () => mutate('<Style TargetType="DataGridColumnHeader">', '<Style TargetType="DataGridRowHeader">'),
    complaint: /column headers need a style/,
  },
  {
    name: 'the column headers keep the grid\'s white text',
    text: () => mutate('<Setter Property="Foreground" Value="#E7EDF7"/>\n      <Setter Property="FontWeight"',
      '<Setter Property="FontWeight"'),
    complaint: /column headers need a style/,
  },
  {
    name: 'the column headers take a colour from outside the palette',
    text: () => mutate('<Setter Property="Background" Value="#202D40"/>\n      <Setter Property="Foreground" Value="#E7EDF7"/>',
      '<Setter Property="Background" Value="#F1F2F4"/>\n      <Setter Property="Foreground" Value="#E7EDF7"/>'),
    complaint: /column headers need a style/,
  },
  {
    name: 'the grid lets a header click sort it',
    text: () => mutate(' CanUserSortColumns="False"', ''),
    complaint: /CanUserSortColumns/,
  },
  {
    name: 'the window is shown without clamping its height',
    text: () => mutate('  $window.Height = [math]::Min($window.Height, $areaHeight)\n', ''),
    complaint: /height is not clamped/,
  },
  {
    name: 'the window is clamped only after it was shown',
    text: () => mutate('$null = $window.ShowDialog()', '').replace('try {\n  $screen = ', '$null = $window.ShowDialog()\ntry {\n  $screen = '),
    complaint: /not clamped to its monitor's work area before ShowDialog/,
  },
  {
    name: 'the window is clamped to the primary monitor, wherever it opens',
    text: () => mutate('  $area = $screen.WorkingArea\n', '  $area = [System.Windows.SystemParameters]::WorkArea\n'),
    complaint: /primary monitor's work area/,
  },
  {
    name: 'the search goes back to a background job',
    text: () => mutate('  $ps = [powershell]::Create()\n', '  $ps = [powershell]::Create()\n  $job = Start-Job -ScriptBlock $searchScript -ArgumentList $base, $q, $source, $strict\n'),
    complaint: /start-job .*no background jobs/,
  },
  {
    name: 'the search runs in a process of its own, not in a runspace',
    text: () => mutate('  $ps = [powershell]::Create()\n', '  $ps = [powershell]::Create(\'NewProcess\')\n'),
    complaint: /runspace of its own/,
  },
  {
    name: 'a poll blocks the window again',
    text: () => mutate("  $script:polling = $true\n", "  $script:polling = $true\n  $null = Invoke-WebRequest -UseBasicParsing -Uri \"$base/status\" -TimeoutSec 2\n"),
    complaint: /invoke-webrequest .*blocks the window's thread/,
  },
  {
    name: 'the download centre is not read from the service',
    text: () => mutate("Send 'queue' $null 2", "Send 'status' $null 2"),
    complaint: /never requests the queue route/,
  },
  {
    name: 'the reasons of the queue route are never shown',
    text: () => original.replaceAll('[string]$info[$i].reason', "''"),
    complaint: /"reason" is never read/,
  },
  {
    name: 'the taskbar button is not given its progress',
    text: () => mutate('$window.TaskbarItemInfo = $taskbar\n', ''),
    complaint: /no TaskbarItemInfo/,
  },
  {
    name: 'the taskbar progress never moves',
    text: () => mutate('  $taskbar.ProgressValue = [math]::Min(1.0, ($ended + $part) / $list.Count)\n', ''),
    complaint: /progressvalue is never set/,
  },
  {
    name: 'closing during a batch no longer asks',
    text: () => mutate('$window.Add_Closing({', '$window.Add_Loaded({'),
    complaint: /one \$window\.Add_Closing handler/,
  },
  {
    name: 'the question is asked but the answer ignored',
    text: () => mutate("{ $e.Cancel = $true }", "{ $e.Handled = $true }"),
    complaint: /never cancels the close/,
  },
  {
    name: 'the folder box has no name for a screen reader',
    text: () => mutate(' AutomationProperties.Name="Hedef klasör"', ''),
    complaint: /TextBox "dir" has neither AutomationProperties\.Name/,
  },
  {
    name: 'the format label points at no list',
    text: () => mutate('Target="{Binding ElementName=fmt}"', 'Target="{Binding ElementName=format}"'),
    complaint: /ComboBox "fmt" has neither/,
  },
  {
    name: 'a button loses its access key',
    text: () => mutate('Content="_Durdur"', 'Content="Durdur"'),
    complaint: /every button needs an access key/,
  },
  {
    name: 'the focus is not in the search box at start',
    text: () => mutate(' FocusManager.FocusedElement="{Binding ElementName=query}"', ''),
    complaint: /focus in the search box/,
  },
  {
    name: 'a request shows the web client\'s description instead of the service\'s reason',
    text: () => mutate('    $o.failure = FailureText $task.Exception\n', '    $o.failure = $task.Exception.GetBaseException().Message\n'),
    complaint: /read outside FailureText/,
  },
];

test('the window script as shipped passes', async () => {
  assert.deepEqual(await checkWindowScript(original), []);
});

for (const fault of faults) {
  test(`refused when ${fault.name}`, async () => {
    const problems = await checkWindowScript(fault.text());
    assert.ok(problems.some((p) => fault.complaint.test(p)),
      `expected a complaint matching ${fault.complaint}, got ${JSON.stringify(problems)}`);
  });
}

test('the command fails on a broken copy and passes on the original', () => {
  const folder = mkdtempSync(join(tmpdir(), 'window-check-'));
  try {
    const broken = join(folder, 'window.ps1');
    writeFileSync(broken, faults[0].text());
    const cli = join(here, 'window-check.mjs');
    const bad = spawnSync(process.execPath, [cli, broken], { encoding: 'utf8' });
    assert.equal(bad.status, 1, bad.stdout + bad.stderr);
    assert.match(bad.stderr, /PowerShell syntax/);
    const good = spawnSync(process.execPath, [cli, scriptPath], { encoding: 'utf8' });
    assert.equal(good.status, 0, good.stdout + good.stderr);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
