// Checks the desktop window script without Windows: the script must parse cleanly under the
// PowerShell grammar, the XAML it carries must be well-formed XML, and the controls the XAML
// names must be exactly the ones the script looks up and uses. It also holds the script to what
// real Windows taught us and to what its users need: readable queue headers, a grid that does not
// sort, a window clamped to its own monitor before it shows, the download centre read from the
// service, progress on the taskbar button, no background jobs and no request that blocks the
// window, a question before a batch is closed away, and controls a keyboard and a screen reader
// can reach.
//
//   node window-check.mjs [script]   exit 0 when the script passes, 1 with the problems listed
//
// The PowerShell grammar is the .wasm build shipped inside the tree-sitter-powershell package,
// so the check runs offline. XML well-formedness is judged by xmllint (libxml2).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import { Language, Parser } from 'web-tree-sitter';

// The grammar is a large WebAssembly module; V8's optimising tier would recompile it in the
// background and hold the process open for a minute at exit. The baseline tier parses our
// few hundred lines in well under a second.
v8.setFlagsFromString('--liftoff-only');

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// The controls the window works with, in the order the script looks them up.
export const controlNames = ['query', 'source', 'strict', 'search', 'all', 'none', 'found',
  'results', 'dir', 'pick', 'fmt', 'quality', 'permit', 'setup', 'start', 'stop', 'state',
  'status', 'summary', 'activity', 'logs', 'queue'];

// Controls a screen reader knows only by a name given to them: they show no text of their own.
const inputKinds = ['TextBox', 'ComboBox', 'ListBox', 'DataGrid'];

const xamlNamespace = 'http://schemas.microsoft.com/winfx/2006/xaml';
const presentationNamespace = 'http://schemas.microsoft.com/winfx/2006/xaml/presentation';

// The window's colours; anything else in the header style would be a guess at the theme.
const palette = ['#101722', '#E7EDF7', '#E8C77D', '#172131', '#202D40', '#526078', '#28374A',
  '#AABBD0', 'White'].map((c) => c.toLowerCase());

let parserPromise;
function powershellParser() {
  parserPromise ??= (async () => {
    await Parser.init();
    const grammar = join(dirname(require.resolve('tree-sitter-powershell/package.json')),
      'tree-sitter-powershell.wasm');
    const parser = new Parser();
    parser.setLanguage(await Language.load(grammar));
    return parser;
  })();
  return parserPromise;
}

function* nodes(node) {
  yield node;
  for (const child of node.children) yield* nodes(child);
}

function where(node) {
  return `line ${node.startPosition.row + 1}, column ${node.startPosition.column + 1}`;
}

// Runs xmllint on the text; returns its complaint, or '' when the XML is well-formed.
function xmlProblem(xml) {
  const run = spawnSync('xmllint', ['--noout', '-'], { input: xml, encoding: 'utf8' });
  if (run.error) return `xmllint could not run: ${run.error.message}`;
  return run.status === 0 ? '' : (run.stderr || `xmllint exit ${run.status}`).trim();
}

// Names declared in the XAML (x:Name, or WPF's own Name property), as xmllint reads them.
function xamlNames(xml) {
  const xpath = `//@*[local-name()='Name' and (namespace-uri()='' or namespace-uri()='${xamlNamespace}')]`;
  const run = spawnSync('xmllint', ['--xpath', xpath, '-'], { input: xml, encoding: 'utf8' });
  if (run.status !== 0) return [];
  return [...run.stdout.matchAll(/Name="([^"]*)"/g)].map((m) => m[1]);
}

// The string value of an XPath expression over the XAML; '' when it selects nothing.
function xpathText(xml, expr) {
  const run = spawnSync('xmllint', ['--xpath', `string(${expr})`, '-'], { input: xml, encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : '';
}

function xamlRoot(xml) {
  return xpathText(xml, `concat(local-name(/*), ' ', namespace-uri(/*))`);
}

function xamlRules(xml) {
  const problems = [];
  const header = `//*[local-name()='Style' and (@TargetType='DataGridColumnHeader' or @TargetType='{x:Type DataGridColumnHeader}')]`;
  const setter = (property) => xpathText(xml, `${header}/*[local-name()='Setter' and @Property='${property}']/@Value`);
  const background = setter('Background');
  const foreground = setter('Foreground');
  if (!palette.includes(background.toLowerCase()) || !palette.includes(foreground.toLowerCase()) ||
      background.toLowerCase() === foreground.toLowerCase()) {
    problems.push(`the queue's column headers need a style with a background and a foreground from the palette (background "${background}", foreground "${foreground}")`);
  }
  const sorting = xpathText(xml, `//*[local-name()='DataGrid']/@CanUserSortColumns`);
  if (sorting.toLowerCase() !== 'false') {
    problems.push(`the queue grid must set CanUserSortColumns="False" (its rows change every second), found "${sorting}"`);
  }
  // Keyboard and screen readers: the search box has the focus at start, every button an access
  // key, every box or list a name (its own, or a label with an access key that points at it).
  // One xmllint run lists the elements concerned; their opening tags are read here.
  if (xpathText(xml, `/*/@*[local-name()='FocusManager.FocusedElement']`) !== '{Binding ElementName=query}') {
    problems.push('the window must put the focus in the search box at start (FocusManager.FocusedElement)');
  }
  const kinds = ['Button', 'Label', ...inputKinds];
  const run = spawnSync('xmllint', ['--xpath', `//*[${kinds.map((k) => `local-name()='${k}'`).join(' or ')}]`, '-'],
    { input: xml, encoding: 'utf8' });
  const tags = [...(run.stdout ?? '').matchAll(new RegExp(`<(${kinds.join('|')})\\b([^>]*)>`, 'g'))]
    .map((m) => ({ kind: m[1], attrs: Object.fromEntries([...m[2].matchAll(/([\w:.]+)="([^"]*)"/g)].map((a) => [a[1], a[2]])) }));
  const buttons = tags.filter((t) => t.kind === 'Button');
  const withKeys = buttons.filter((t) => (t.attrs.Content ?? '').includes('_'));
  if (buttons.length === 0 || withKeys.length !== buttons.length) {
    problems.push(`every button needs an access key ("_" in its text): ${withKeys.length} of ${buttons.length} have one`);
  }
  const labelled = new Set(tags.filter((t) => t.kind === 'Label' && (t.attrs.Content ?? '').includes('_'))
    .map((t) => /^\{Binding ElementName=(\w+)\}$/.exec(t.attrs.Target ?? '')?.[1]));
  for (const t of tags.filter((t) => inputKinds.includes(t.kind))) {
    const name = t.attrs['x:Name'] ?? t.attrs.Name;
    if (name && !t.attrs['AutomationProperties.Name'] && !labelled.has(name)) {
      problems.push(`the ${t.kind} "${name}" has neither AutomationProperties.Name nor a label with an access key pointing at it`);
    }
  }
  return problems;
}

// The parameters and arguments of a command, without the separators between them.
function argumentsOf(command) {
  const elements = command.children.find((c) => c.type === 'command_elements');
  return elements ? elements.children.filter((c) => c.type !== 'command_argument_sep') : [];
}

function commandName(n) {
  return (n.children.find((c) => c.type === 'command_name')?.text ?? '').toLowerCase();
}

// The window runs on one thread and must never wait on it: no background jobs (a process each,
// a pattern security software flags, and no deadline), and no web cmdlet outside the search's
// runspace script (they block until the answer comes).
function blockingProblems(all) {
  const problems = [];
  const searchScripts = all.filter((n) => n.type === 'assignment_expression' && /^\$searchScript\s*=/i.test(n.text));
  if (searchScripts.length !== 1) problems.push(`expected one $searchScript for the search runspace, found ${searchScripts.length}`);
  const inside = (n) => searchScripts.some((s) => n.startIndex >= s.startIndex && n.endIndex <= s.endIndex);
  for (const n of all) {
    if (n.type !== 'command') continue;
    const name = commandName(n);
    if (/^(start|receive|wait|get|remove|stop)-job$/.test(name)) problems.push(`${name} at ${where(n)}: the window uses no background jobs`);
    if (/^(invoke-webrequest|invoke-restmethod|iwr|irm)$/.test(name) && !inside(n)) {
      problems.push(`${name} at ${where(n)} blocks the window's thread; only the search runspace may use it`);
    }
  }
  if (!all.some((n) => n.type === 'invokation_expression' && /^\[powershell\]::Create\(\)/i.test(n.text))) {
    problems.push('the search must run in a runspace of its own ([powershell]::Create())');
  }
  return problems;
}

// The download centre comes from the service's queue route: a request to it, and its summary,
// rows and their members read.
function queueRouteProblems(all) {
  const problems = [];
  const reads = all.some((n) => n.type === 'command' && commandName(n) === 'send' &&
    argumentsOf(n)[0]?.text === "'queue'");
  if (!reads) problems.push("the script never requests the queue route (Send 'queue' ...)");
  const members = new Set(all.filter((n) => n.type === 'member_access' || n.type === 'invokation_expression')
    .map((n) => n.children.find((c) => c.type === 'member_name')?.text.toLowerCase()));
  for (const m of ['summary', 'rows', 'reason', 'speed', 'eta', 'wait']) {
    if (!members.has(m)) problems.push(`the queue route's "${m}" is never read`);
  }
  return problems;
}

// The taskbar button shows the batch: a TaskbarItemInfo made and given to the window, its value
// and state set.
function taskbarProblems(all) {
  const problems = [];
  const assignments = all.filter((n) => n.type === 'assignment_expression');
  const target = (a) => a.children[0]?.text.replace(/\s+/g, '').toLowerCase() ?? '';
  const value = (a) => a.children[a.children.length - 1]?.text.trim() ?? '';
  const made = (text) => /New-Object\s+System\.Windows\.Shell\.TaskbarItemInfo\b/i.test(text) ||
    assignments.some((a) => target(a) === text.toLowerCase() && /New-Object\s+System\.Windows\.Shell\.TaskbarItemInfo\b/i.test(value(a)));
  if (!assignments.some((a) => target(a) === '$window.taskbariteminfo' && made(value(a)))) {
    problems.push('the window is given no TaskbarItemInfo ($window.TaskbarItemInfo = ...)');
  }
  for (const property of ['progressvalue', 'progressstate']) {
    if (!assignments.some((a) => target(a).endsWith(`.${property}`))) problems.push(`the taskbar's ${property} is never set`);
  }
  return problems;
}

// Closing the window during a batch asks first: a Closing handler that can cancel the close.
function closingProblems(all) {
  const handlers = all.filter((n) => n.type === 'invokation_expression' && /^\$window\.Add_Closing\(/i.test(n.text));
  if (handlers.length !== 1) return [`expected one $window.Add_Closing handler, found ${handlers.length}`];
  const cancels = [...nodes(handlers[0])].some((n) => n.type === 'assignment_expression' &&
    /\.Cancel\s*=\s*\$true$/i.test(n.text.trim()));
  return cancels ? [] : ['the Closing handler never cancels the close'];
}

// The window must be clamped to the work area of its own monitor before it is shown: its Height
// and Width are assigned from a screen's WorkingArea (directly or through variables holding it)
// ahead of ShowDialog. The system's WorkArea is the primary monitor's, whichever the window is on.
function clampProblems(all) {
  const show = all.find((n) => n.type === 'invokation_expression' && /^\$window\.ShowDialog\b/i.test(n.text));
  if (!show) return ['the script never shows the window with $window.ShowDialog()'];
  const assignments = all.filter((n) => n.type === 'assignment_expression');
  const target = (a) => a.children[0]?.text.replace(/\s+/g, '').toLowerCase() ?? '';
  const value = (a) => a.children[a.children.length - 1]?.text ?? '';
  const holders = [];
  const fromWorkArea = (text) => /\.WorkingArea\b/i.test(text) ||
    holders.some((h) => new RegExp(`\\${h}\\b`, 'i').test(text));
  for (const a of assignments) {
    if (/^\$\w+$/.test(target(a)) && fromWorkArea(value(a))) holders.push(target(a));
  }
  const problems = [];
  for (const n of all) {
    if (n.type === 'member_access' && /SystemParameters\]::WorkArea$/i.test(n.text)) {
      problems.push(`the primary monitor's work area is used at ${where(n)}; the window's own monitor counts`);
    }
  }
  for (const side of ['height', 'width']) {
    const clamped = assignments.some((a) => target(a) === `$window.${side}` &&
      a.startIndex < show.startIndex && fromWorkArea(value(a)));
    if (!clamped) problems.push(`the window's ${side} is not clamped to its monitor's work area before ShowDialog`);
  }
  return problems;
}

// A failure reaches the user only through FailureText, which prefers the service's own reason to
// the web client's status line; reading an exception's message anywhere else skips that.
function failureTextProblems(all) {
  const inside = all.filter((n) => n.type === 'function_statement' &&
    n.children.find((c) => c.type === 'function_name')?.text === 'FailureText');
  if (inside.length !== 1) return [`expected one function FailureText, found ${inside.length}`];
  const [f] = inside;
  return all.filter((n) => (n.type === 'member_access' || n.type === 'invokation_expression') &&
      /Exception(\(\))?\.Message$/i.test(n.text) &&
      (n.startIndex < f.startIndex || n.endIndex > f.endIndex))
    .map((n) => `a failure's message is read outside FailureText at ${where(n)}`);
}

function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function describe(list) {
  return `[${list.join(', ')}]`;
}

export async function checkWindowScript(text) {
  const problems = [];
  const tree = (await powershellParser()).parse(text);
  const all = [...nodes(tree.rootNode)];

  for (const n of all) {
    if (n.isError) problems.push(`PowerShell syntax error at ${where(n)}: ${JSON.stringify(n.text.slice(0, 60))}`);
    else if (n.isMissing) problems.push(`PowerShell syntax: missing ${n.type} at ${where(n)}`);
  }

  // The XAML is the one verbatim here-string holding the Window element.
  const heres = all.filter((n) => n.type === 'verbatim_here_string_characters' && n.text.includes('<Window'));
  if (heres.length !== 1) {
    problems.push(`expected one here-string with the window's XAML, found ${heres.length}`);
  } else {
    const xml = heres[0].text.replace(/^@'\r?\n/, '').replace(/\r?\n'@$/, '');
    const bad = xmlProblem(xml);
    if (bad) {
      problems.push(`XAML is not well-formed XML:\n${bad}`);
    } else {
      const root = xamlRoot(xml);
      if (root !== `Window ${presentationNamespace}`) problems.push(`XAML root is "${root}", not a WPF Window`);
      problems.push(...xamlRules(xml));
      const declared = xamlNames(xml);
      if (!sameList([...declared].sort(), [...controlNames].sort())) {
        problems.push(`XAML declares ${describe(declared)}, expected exactly ${describe(controlNames)}`);
      }
    }
  }

  // The names the script looks up: the string literals of the loop that calls FindName.
  const lookups = all.filter((n) => n.type === 'foreach_statement' && n.text.includes('FindName'));
  if (lookups.length !== 1) {
    problems.push(`expected one loop looking up the controls with FindName, found ${lookups.length}`);
  } else {
    const body = lookups[0].children.find((c) => c.type === 'statement_block');
    const looked = [...nodes(lookups[0])]
      .filter((n) => n.type === 'string_literal' && !(body && n.startIndex >= body.startIndex))
      .map((n) => n.text.replace(/^['"]|['"]$/g, ''));
    if (!sameList(looked, controlNames)) {
      problems.push(`script looks up ${describe(looked)}, expected ${describe(controlNames)}`);
    }
  }

  problems.push(...blockingProblems(all), ...queueRouteProblems(all), ...taskbarProblems(all),
    ...closingProblems(all), ...clampProblems(all), ...failureTextProblems(all));

  // Every control the script touches through $ui must be one it looked up.
  for (const n of all) {
    if (n.type !== 'member_access') continue;
    const target = n.children[0];
    if (target?.type !== 'variable' || target.text.toLowerCase() !== '$ui') continue;
    const member = n.children.find((c) => c.type === 'member_name')?.text;
    if (member && !controlNames.includes(member)) problems.push(`script uses unknown control $ui.${member} at ${where(n)}`);
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const script = process.argv[2] ?? join(here, '..', '..', 'assets', 'window.ps1');
  const problems = await checkWindowScript(readFileSync(script, 'utf8'));
  if (problems.length) {
    console.error(`${script}: ${problems.length} problem(s)`);
    for (const p of problems) console.error(`- ${p}`);
    process.exit(1);
  }
  console.log(`${script}: parses as PowerShell; XAML well-formed; ${controlNames.length} controls match`);
}
