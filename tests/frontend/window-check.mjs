// Checks the desktop window script without Windows: the script must parse cleanly under the
// PowerShell grammar, the XAML it carries must be well-formed XML, and the controls the XAML
// names must be exactly the ones the script looks up and uses. It also holds the script to what
// real Windows taught us: readable queue headers, a grid that does not sort (it is rebuilt every
// second), a window clamped to the screen before it shows, and no search-job error dropped.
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

// The twenty controls the window works with, in the order the script looks them up.
export const controlNames = ['query', 'source', 'strict', 'search', 'all', 'none', 'found',
  'results', 'dir', 'pick', 'fmt', 'quality', 'permit', 'setup', 'start', 'stop', 'state',
  'status', 'logs', 'queue'];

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
    problems.push(`the queue grid must set CanUserSortColumns="False" (it is rebuilt every second), found "${sorting}"`);
  }
  return problems;
}

// The parameters and arguments of a command, without the separators between them.
function argumentsOf(command) {
  const elements = command.children.find((c) => c.type === 'command_elements');
  return elements ? elements.children.filter((c) => c.type !== 'command_argument_sep') : [];
}

// Receive-Job with its errors silenced must keep them in an error variable: a search job that
// dies says why only there.
function receiveJobProblems(all) {
  const problems = [];
  for (const n of all) {
    if (n.type !== 'command') continue;
    const name = n.children.find((c) => c.type === 'command_name')?.text ?? '';
    if (name.toLowerCase() !== 'receive-job') continue;
    const args = argumentsOf(n);
    const silenced = args.some((a, i) => a.type === 'command_parameter' &&
      (/^-(erroraction|ea):\s*(silentlycontinue|ignore)$/i.test(a.text) ||
       (/^-(erroraction|ea)$/i.test(a.text) && /^['"]?(silentlycontinue|ignore)['"]?$/i.test(args[i + 1]?.text ?? ''))));
    const kept = args.some((a) => a.type === 'command_parameter' && /^-(errorvariable|ev)(:|$)/i.test(a.text));
    if (silenced && !kept) problems.push(`Receive-Job at ${where(n)} silences its errors without -ErrorVariable`);
  }
  return problems;
}

// The window must be clamped to the screen's work area before it is shown: its Height and Width
// are assigned from the work area (directly or through a variable holding it) ahead of ShowDialog.
function clampProblems(all) {
  const show = all.find((n) => n.type === 'invokation_expression' && /^\$window\.ShowDialog\b/i.test(n.text));
  if (!show) return ['the script never shows the window with $window.ShowDialog()'];
  const assignments = all.filter((n) => n.type === 'assignment_expression');
  const target = (a) => a.children[0]?.text.replace(/\s+/g, '').toLowerCase() ?? '';
  const value = (a) => a.children[a.children.length - 1]?.text ?? '';
  const holders = assignments.filter((a) => /SystemParameters\]::WorkArea\b/i.test(value(a)))
    .map(target).filter((t) => /^\$\w+$/.test(t));
  const fromWorkArea = (text) => /\bWorkArea\b/i.test(text) ||
    holders.some((h) => new RegExp(`\\${h}\\b`, 'i').test(text));
  const problems = [];
  for (const side of ['height', 'width']) {
    const clamped = assignments.some((a) => target(a) === `$window.${side}` &&
      a.startIndex < show.startIndex && fromWorkArea(value(a)));
    if (!clamped) problems.push(`the window's ${side} is not clamped to the work area before ShowDialog`);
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
  return all.filter((n) => n.type === 'member_access' && /\.Exception\.Message$/i.test(n.text) &&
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

  problems.push(...receiveJobProblems(all), ...clampProblems(all), ...failureTextProblems(all));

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
