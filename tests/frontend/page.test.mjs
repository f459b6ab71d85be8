// The browser page end to end: Debian's Chromium, driven by playwright-core, against the real
// program. The program runs from a folder of its own beside a stand-in window host (so it needs
// no terminal), with the yt-dlp stand-in and the real FFmpeg first on PATH and a stand-in for the
// Linux folder dialog (zenity). The steps build on each other and run in order.
//
//   node page.test.mjs PROGRAM FAKE_YTDLP FAKE_WINDOW RESULTS_DIR
//
// The browser may reach loopback only: every other host name fails to resolve, and the music
// services' pages that the page opens are answered by a local stub before any lookup.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const [program, fakeYtdlp, fakeWindow, resultsDir] = process.argv.slice(2);
if (!program || !fakeYtdlp || !fakeWindow || !resultsDir) {
  console.error('usage: node page.test.mjs PROGRAM FAKE_YTDLP FAKE_WINDOW RESULTS_DIR');
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'page-e2e-'));
const bin = join(work, 'bin');
const app = join(work, 'app');
const scenario = join(work, 'scenario.json');
const argsRecord = join(work, 'ytdlp-args.txt');
const dialogAnswer = join(work, 'dialog-answer');
const windowRecord = join(work, 'window-record');
const windowQuit = join(work, 'window-quit');

let service; // the program's child process
let exited; // resolves with the program's exit code
let baseURL;
let browser;
let page;
const pageErrors = [];
const outsideRequests = [];

async function eventually(what, check, seconds = 15) {
  const end = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what} (last: ${last})`);
}

async function status() {
  return (await fetch(baseURL + '/status')).json();
}

function writeScenario(rules) {
  writeFileSync(scenario + '.tmp', JSON.stringify({ rules }));
  // Replaced whole, so a run of the stand-in never reads a half-written scenario.
  spawnSync('mv', [scenario + '.tmp', scenario]);
}

const text = (selector) => page.locator(selector).textContent();

// The download centre as the page shows it: the summary, the active row's activity and each row's
// cells (URL, status, progress, reason).
async function centre() {
  return page.evaluate(() => ({
    shown: !document.getElementById('centre').hidden,
    summary: document.getElementById('summary').textContent,
    activity: document.getElementById('activity').textContent,
    rows: [...document.querySelectorAll('#queue tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
  }));
}

before(async () => {
  mkdirSync(bin);
  mkdirSync(app);
  mkdirSync(resultsDir, { recursive: true });
  // The window host is looked up beside the program first.
  copyFileSync(program, join(app, 'zelvorine'));
  copyFileSync(fakeWindow, join(app, 'zelvorine-window'));
  chmodSync(join(app, 'zelvorine'), 0o755);
  chmodSync(join(app, 'zelvorine-window'), 0o755);
  symlinkSync(fakeYtdlp, join(bin, 'yt-dlp'));
  const ffmpeg = spawnSync('sh', ['-c', 'command -v ffmpeg'], { encoding: 'utf8' }).stdout.trim();
  assert.ok(ffmpeg, 'ffmpeg must be installed');
  symlinkSync(ffmpeg, join(bin, 'ffmpeg'));
  // The folder dialog: prints the prepared answer (confirmed) or nothing with status 1 (cancelled).
  writeFileSync(join(bin, 'zenity'),
    `#!/bin/sh\n[ -s '${dialogAnswer}' ] || exit 1\ncat '${dialogAnswer}'\necho\n`);
  chmodSync(join(bin, 'zenity'), 0o755);
  writeScenario([]);

  const home = join(work, 'home');
  mkdirSync(home);
  service = spawn(join(app, 'zelvorine'), [], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: {
      ...process.env,
      PATH: `${bin}:${process.env.PATH}`,
      // An empty per-user data folder, so no provisioned tool is found before the stand-ins.
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      // A desktop session, as far as the service can tell, so that the folder dialog (the zenity
      // stand-in) is offered.
      DISPLAY: ':99',
      FAKE_WINDOW_RECORD: windowRecord,
      FAKE_WINDOW_QUIT: windowQuit,
      FAKE_YTDLP_SCENARIO: scenario,
      FAKE_YTDLP_RECORD: argsRecord,
    },
  });
  exited = new Promise((resolve) => service.on('exit', (code, signal) => resolve(signal ?? code)));
  baseURL = await eventually('the window host to be started',
    () => existsSync(windowRecord) && readFileSync(windowRecord, 'utf8').trim());
  assert.match(baseURL, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}$/);

  browser = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  const origin = new URL(baseURL).origin;
  await browser.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/')) return route.continue();
    outsideRequests.push(url);
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<title>stub</title>' });
  });
  page = browser.pages()[0] ?? await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(baseURL);
});

after(async () => {
  await browser?.close().catch(() => {});
  if (service && service.exitCode === null && service.signalCode === null) service.kill('SIGKILL');
  writeFileSync(windowQuit, '');
  await sleep(100);
  rmSync(work, { recursive: true, force: true });
});

test('the page shows its elements in order, polls the status and needs nothing from outside', async () => {
  assert.equal(await page.title(), 'ZELVORINE Music Archive');
  assert.equal(await page.locator('html').getAttribute('lang'), 'tr');
  // Headings, texts, fields and buttons in document order, each with its text or id.
  const outline = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('h1, h2, small, label, input, textarea, select, button, #state, #err, #deps, #logs, #platforms')) {
      if (el.id && el.tagName !== 'BUTTON') out.push(`${el.tagName.toLowerCase()}#${el.id}`);
      else if (el.tagName === 'LABEL') out.push(`label:${[...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim()}`);
      else out.push(`${el.tagName.toLowerCase()}:${el.textContent}`);
    }
    return out;
  });
  assert.deepEqual(outline, [
    'h1:ZELVORINE · MUSIC ARCHIVE',
    // Served on Linux, the page speaks of Linux.
    'small:Çoklu platform arama ve izinli ses arşivleme • Linux',
    'h2:01 / Müzik keşfet',
    'input#query',
    'div#platforms',
    'button:YouTube', 'button:YouTube Music', 'button:Spotify', 'button:Apple Music',
    'button:SoundCloud', 'button:Deezer', 'button:Bandcamp',
    'small:Arama düğmeleri ilgili platformu açar; sonuçlar otomatik olarak birleştirilmez.',
    'h2:02 / Arşiv kuyruğu',
    'label:İzinli kaynak bağlantıları (her satıra bir URL; çalma listesi de olabilir)',
    'textarea#urls',
    'label:Hedef klasör',
    'input#dir',
    'button:Klasör seç',
    'label:Format', 'select#format',
    'label:Kalite', 'select#quality',
    'label:Yalnızca indirme hakkım olan ve platformun izin verdiği içerikleri kullanıyorum.',
    'input#permit',
    'button:Toplu indirmeyi başlat', 'button:Durdur', 'button:Uygulamayı kapat',
    'span#state',
    'p#err',
    'small:Spotify, Apple Music ve diğer korumalı yayınlar yalnızca arama amaçlıdır; DRM aşılmaz. Bit hızı kaynak kalitesini artırmaz.',
    'h2:03 / İşlem günlüğü',
    'div#deps',
    'pre#logs',
    `small:Gerekli bileşenler: yt-dlp ve FFmpeg. Program dosyasıyla aynı klasöre ya da ${join(work, 'home', 'data', 'ZELVORINE Music Archive')} klasörüne koyun veya PATH'e ekleyin; FFmpeg'i sistemin paketleriyle de kurabilirsiniz (sudo apt install ffmpeg).`,
  ]);
  assert.equal(await page.locator('#query').getAttribute('placeholder'), 'Sanatçı veya eser');
  assert.equal(await page.locator('#urls').getAttribute('placeholder'), 'https://...');
  assert.equal(await page.locator('#dir').getAttribute('placeholder'), join(work, 'home', 'Müzik'));
  assert.equal(await page.locator('#dir').inputValue(), '');
  assert.equal(await page.locator('#permit').isChecked(), false);
  const options = (id) => page.locator(`#${id} option`).evaluateAll(
    (os) => os.map((o) => `${o.textContent}=${o.value}${o.selected ? '*' : ''}`));
  assert.deepEqual(await options('format'), ['mp3=mp3*', 'flac=flac', 'wav=wav', 'm4a=m4a', 'ogg=vorbis', 'opus=opus']);
  assert.deepEqual(await options('quality'), ['128K=128K', '192K=192K', '256K=256K', '320K=320K*', 'En iyi=0']);
  const links = await page.locator('a').evaluateAll((as) => as.map((a) => [a.textContent, new URL(a.href).pathname, a.target]));
  assert.deepEqual(links, [['yt-dlp', '/yt-dlp/yt-dlp/releases', '_blank'], ['FFmpeg', '/download.html', '_blank']]);

  // The style table, read back as the browser computed it.
  const styles = [
    ['body', 'background-color', 'rgb(16, 21, 31)'], ['body', 'color', 'rgb(229, 234, 244)'],
    ['body', 'font-size', '15px'], ['body', 'margin-top', '0px'],
    ['main', 'max-width', '1080px'], ['main', 'padding-left', '24px'], ['main', 'margin-top', '30px'],
    ['h1', 'color', 'rgb(234, 199, 122)'], ['h1', 'margin-top', '0px'], ['small', 'color', 'rgb(156, 174, 197)'],
    ['.panel', 'background-color', 'rgb(27, 36, 51)'], ['.panel', 'border-top', '1px solid rgb(52, 66, 88)'],
    ['.panel', 'border-radius', '14px'], ['.panel', 'padding-left', '22px'], ['.panel', 'margin-bottom', '18px'],
    ['#query', 'background-color', 'rgb(17, 24, 39)'], ['#query', 'border-radius', '8px'], ['#query', 'box-sizing', 'border-box'],
    ['#urls', 'height', '125px'], ['#format', 'padding-left', '10px'],
    ['#platforms button', 'background-color', 'rgb(37, 55, 80)'], ['#platforms button', 'cursor', 'pointer'],
    ['button.primary', 'background-color', 'rgb(234, 199, 122)'], ['button.primary', 'color', 'rgb(24, 32, 43)'],
    ['button.primary', 'font-weight', '700'], ['label', 'margin-top', '10px'], ['label', 'margin-bottom', '5px'],
    ['.row', 'display', 'flex'], ['.row', 'flex-wrap', 'wrap'], ['.row', 'column-gap', '10px'],
    ['#logs', 'height', '240px'], ['#logs', 'white-space', 'pre-wrap'], ['#logs', 'color', 'rgb(178, 228, 205)'],
    ['#logs', 'background-color', 'rgb(16, 21, 31)'], ['#logs', 'padding-left', '14px'], ['#logs', 'overflow-y', 'auto'],
    ['a', 'color', 'rgb(234, 199, 122)'], ['#state', 'color', 'rgb(165, 185, 210)'],
  ];
  for (const [selector, property, value] of styles) {
    const actual = await page.locator(selector).first().evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);
    assert.equal(actual, value, `${selector} ${property}`);
  }
  const [permitWidth, dirWidth, rowWidth] = await page.evaluate(() => ['permit', 'dir']
    .map((id) => document.getElementById(id).getBoundingClientRect().width)
    .concat(document.getElementById('dir').parentElement.getBoundingClientRect().width));
  assert.ok(permitWidth < 40, 'the check box keeps its natural width');
  assert.ok(dirWidth > rowWidth * 0.7, 'the folder box stretches across its row');

  await eventually('the first status poll', async () => (await text('#state')) === 'Hazır');
  assert.equal(await text('#deps'), 'Bileşenler bulundu');
  assert.equal(await text('#logs'), '');
  assert.equal(await text('#err'), '');
  assert.equal((await centre()).shown, false, 'no download centre before any batch');
  assert.deepEqual(outsideRequests, [], 'the page loads nothing from outside');
});

test('the service buttons open the search pages in new windows without access to the page', async () => {
  const expected = [
    ['YouTube', 'https://www.youtube.com/results?search_query='],
    ['YouTube Music', 'https://music.youtube.com/search?q='],
    ['Spotify', 'https://open.spotify.com/search/'],
    ['Apple Music', 'https://music.apple.com/tr/search?term='],
    ['SoundCloud', 'https://soundcloud.com/search?q='],
    ['Deezer', 'https://www.deezer.com/search/'],
    ['Bandcamp', 'https://bandcamp.com/search?q='],
  ];
  const cases = [
    ...expected.map(([label, prefix]) => ({ label, query: 'a b', url: `${prefix}a%20b` })),
    { label: 'Spotify', query: 'Barış & Manço/?', url: 'https://open.spotify.com/search/Bar%C4%B1%C5%9F%20%26%20Man%C3%A7o%2F%3F' },
    { label: 'YouTube', query: '', url: 'https://www.youtube.com/results?search_query=' },
  ];
  for (const c of cases) {
    await page.locator('#query').fill(c.query);
    const [popup] = await Promise.all([
      browser.waitForEvent('page'),
      page.getByRole('button', { name: c.label, exact: true }).click(),
    ]);
    await popup.waitForLoadState();
    assert.equal(popup.url(), c.url, `${c.label} with ${JSON.stringify(c.query)}`);
    assert.equal(await popup.evaluate(() => window.opener), null, `${c.label} opens without an opener`);
    await popup.close();
  }
  assert.ok(outsideRequests.length >= cases.length, 'the opened pages were answered by the stub');
});

const startButton = () => page.getByRole('button', { name: 'Toplu indirmeyi başlat' });

test('a start request refused by the service shows its message', async () => {
  await startButton().click();
  await eventually('the permission error', async () => (await text('#err')) === 'İzin onayı gerekli\n');

  await page.locator('#permit').check();
  await startButton().click();
  // start clears the line first, so the same text cannot linger from before.
  await eventually('the folder error', async () => (await text('#err')) === 'Klasör, format veya kalite geçersiz\n');

  await page.locator('#dir').fill(join(work, 'music'));
  await page.locator('#urls').fill('ftp://example.invalid/a');
  await startButton().click();
  await eventually('the URL line error', async () => (await text('#err')) === 'Her satıra bir HTTP(S) bağlantısı girin\n');
  assert.equal((await status()).running, false);
});

test('a batch runs: busy state, refusals while busy, log lines, then ready again', async () => {
  const go = join(work, 'go-first');
  writeScenario([
    { match: 'v=first', actions: [{ out: '[download] Destination: first.webm\n' }, { out: '[download]  42.0% of 3.00MiB\n' }, { waitFile: go }, { out: '[download] 100% of 3.00MiB\n' }] },
    { match: 'v=second', actions: [{ out: '[download] 100% of 1.00MiB\n' }] },
  ]);
  const music = join(work, 'Müzik Arşivi');
  await page.locator('#dir').fill(music);
  await page.locator('#urls').fill('  https://media.example/watch?v=first  \n\nhttps://media.example/watch?v=second');
  await page.locator('#format').selectOption({ label: 'ogg' });
  await page.locator('#quality').selectOption({ label: 'En iyi' });
  await startButton().click();

  await eventually('the busy state', async () => (await text('#state')) === 'İşlem sürüyor');
  await eventually('the first output line in the log', async () => (await text('#logs')).includes('[download]  42.0% of 3.00MiB'));
  assert.equal(await text('#err'), '');
  const first = 'https://media.example/watch?v=first', second = 'https://media.example/watch?v=second';
  await eventually('each URL\'s state while the first downloads', async () => {
    const c = await centre();
    return c.shown && c.summary === '0/2 tamamlandı' &&
      JSON.stringify(c.rows) === JSON.stringify([[first, 'İndiriliyor', '42.0%', ''], [second, 'Bekliyor', '—', '']]);
  });
  assert.ok(existsSync(music), 'the service created the target folder');

  // Busy: a second start and the exit are refused, and the batch goes on.
  await startButton().click();
  await eventually('the busy refusal', async () => (await text('#err')) === 'İşlem sürüyor\n');
  // Ending the program asks first; confirmed, it is refused while the batch runs.
  const asked = [];
  page.once('dialog', (d) => { asked.push(d.message()); d.accept(); });
  await page.getByRole('button', { name: 'Uygulamayı kapat' }).click();
  await eventually('the exit refusal', async () => (await text('#err')) === 'Önce durdurun\n');
  assert.deepEqual(asked, ['ZELVORINE Music Archive kapatılsın mı? Program tümüyle kapanır (terminal ön yüzü de).']);
  assert.equal(service.exitCode, null, 'the program keeps running');
  assert.equal((await status()).running, true);

  writeFileSync(go, '');
  await eventually('the ready state', async () => (await text('#state')) === 'Hazır');
  // The refusal was about the batch, which is over: it does not stay beside "Hazır".
  await eventually('the refusal to be cleared', async () => (await text('#err')) === '');
  const log = await text('#logs');
  assert.deepEqual(log.split('\n'), [
    '[download] Destination: first.webm',
    '[download]  42.0% of 3.00MiB',
    '[download] 100% of 3.00MiB',
    'Tamamlandı: https://media.example/watch?v=first',
    '[download] 100% of 1.00MiB',
    'Tamamlandı: https://media.example/watch?v=second',
    'Kuyruk sona erdi.',
  ]);
  // The log block shows its newest lines.
  assert.ok(await page.locator('#logs').evaluate((e) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1));
  // "ogg" and "En iyi" reach the tool as "vorbis" and "0"; the folder exactly as typed.
  const runs = readFileSync(argsRecord, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(runs.length, 2);
  for (const args of runs) {
    assert.equal(args[args.indexOf('--audio-format') + 1], 'vorbis');
    assert.equal(args[args.indexOf('--audio-quality') + 1], '0');
    assert.equal(args[args.indexOf('-P') + 1], music);
  }
  assert.deepEqual((await status()).tracks.map((t) => t.status), ['Tamamlandı', 'Tamamlandı']);
  await eventually('the centre at the end', async () => {
    const c = await centre();
    return c.summary === '2/2 tamamlandı' && c.activity === '' &&
      JSON.stringify(c.rows) === JSON.stringify([[first, 'Tamamlandı', '100%', ''], [second, 'Tamamlandı', '100%', '']]);
  });
  mkdirSync(resultsDir, { recursive: true });
  await page.screenshot({ path: join(resultsDir, 'page.png'), fullPage: true });
});

test('the centre shows why a row failed and how fast the active one goes', async () => {
  const go = join(work, 'go-slow');
  writeScenario([
    { match: 'v=private', actions: [{ err: "ERROR: [youtube] private: Private video. Sign in if you've been granted access to this video\n" }], exit: 1 },
    { match: 'v=slow', actions: [{ out: '[download]  12.0% of    3.52MiB at    1.20MiB/s ETA 00:41\n' }, { waitFile: go }] },
    { match: 'v=sleepy', actions: [{ out: '[download] Sleeping 6 seconds as required by the site...\n' }, { waitFile: go + '2' }] },
  ]);
  const urls = ['https://media.example/watch?v=private', 'https://media.example/watch?v=slow', 'https://media.example/watch?v=sleepy'];
  await page.locator('#urls').fill(urls.join('\n'));
  await startButton().click();
  await eventually('the failed row, its reason and the speed of the next', async () => {
    const c = await centre();
    return c.summary === '0/3 tamamlandı · 1 hata' && c.activity === 'İndiriliyor: 1.20 MiB/s · kalan 00:41' &&
      JSON.stringify(c.rows.map((r) => [r[1], r[3]])) === JSON.stringify([['Hata', 'Video gizli'], ['İndiriliyor', ''], ['Bekliyor', '']]);
  });
  writeFileSync(go, '');
  await eventually('the wait the site asked for', async () => (await centre()).activity === 'Site isteğiyle bekleniyor: 6 sn');
  writeFileSync(go + '2', '');
  await eventually('the ready state', async () => (await text('#state')) === 'Hazır');
  await eventually('the final summary', async () => (await centre()).summary === '2/3 tamamlandı · 1 hata');
  assert.equal((await centre()).activity, '');
});

test('"Durdur" stops the running batch', async () => {
  const pidFile = join(work, 'long.pid');
  writeScenario([{ match: 'v=long', actions: [{ pid: pidFile }, { out: '[download]   5.0% of 9.00MiB\n' }, { sleep: 120 }] }]);
  await page.locator('#urls').fill('https://media.example/watch?v=long\nhttps://media.example/watch?v=later');
  await startButton().click();
  await eventually('the long download to run', async () => (await text('#logs')).includes('5.0% of 9.00MiB'));
  assert.equal(await text('#state'), 'İşlem sürüyor');
  const pid = Number(readFileSync(pidFile, 'utf8'));

  await page.getByRole('button', { name: 'Durdur' }).click();
  await eventually('the ready state after the stop', async () => (await text('#state')) === 'Hazır');
  assert.equal(await text('#err'), '');
  assert.ok((await text('#logs')).endsWith('Kuyruk sona erdi.'));
  assert.deepEqual((await status()).tracks.map((t) => t.status), ['Durduruldu', 'İptal edildi']);
  assert.throws(() => process.kill(pid, 0), 'the download process is gone');
});

test('"Klasör seç": a cancelled dialog keeps the folder, a confirmed one fills it, none says why', async () => {
  const pickButton = page.getByRole('button', { name: 'Klasör seç' });
  const before = await page.locator('#dir').inputValue();
  writeFileSync(dialogAnswer, '');
  const cancelled = page.waitForResponse((r) => r.url().endsWith('/pick'));
  await pickButton.click();
  assert.equal(await (await cancelled).text(), '');
  assert.equal(await page.locator('#dir').inputValue(), before);

  const chosen = join(work, 'Seçilen Klasör');
  writeFileSync(dialogAnswer, chosen);
  await pickButton.click();
  await eventually('the chosen folder', async () => (await page.locator('#dir').inputValue()) === chosen);
  assert.equal(await text('#err'), '');

  // Without a dialog program the page says so and the folder is to be typed.
  const zenity = join(bin, 'zenity');
  spawnSync('mv', [zenity, zenity + '.away']);
  try {
    await pickButton.click();
    await eventually('the missing dialog', async () => (await text('#err')) === 'Klasör seçme penceresi yok; yolu yazın\n');
    assert.equal(await page.locator('#dir').inputValue(), chosen);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dir');
  } finally {
    spawnSync('mv', [zenity + '.away', zenity]);
  }
  // The next request that succeeds clears the line.
  await page.getByRole('button', { name: 'Durdur' }).click();
  await eventually('the line cleared by a success', async () => (await text('#err')) === '');
});

test('Enter in the folder box and Ctrl+Enter in the address list start the batch', async () => {
  writeScenario([{ match: 'v=keys', actions: [{ out: '[download] 100% of 1.00MiB\n' }] }]);
  await page.locator('#urls').fill('https://media.example/watch?v=keys');
  await page.locator('#urls').press('Enter');
  assert.equal(await page.locator('#urls').inputValue(), 'https://media.example/watch?v=keys\n', 'Enter there begins a line');
  await page.locator('#permit').uncheck();
  for (const [id, key] of [['dir', 'Enter'], ['urls', 'Control+Enter']]) {
    await page.locator('#err').evaluate((e) => { e.textContent = ''; });
    await page.locator(`#${id}`).press(key);
    await eventually(`the refusal after ${key} in ${id}`, async () => (await text('#err')) === 'İzin onayı gerekli\n');
  }
  await page.locator('#permit').check();
  await page.locator('#dir').press('Enter');
  await eventually('the batch started from the folder box', async () => (await text('#logs')).includes('Tamamlandı: https://media.example/watch?v=keys'));
  await eventually('the ready state', async () => (await text('#state')) === 'Hazır');
  assert.equal(await text('#err'), '');
});

test('at phone width the page lays out at the device width, with readable text', async () => {
  const phone = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  try {
    const context = await phone.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const small = await context.newPage();
    await small.goto(baseURL);
    await small.locator('#state').waitFor();
    const laid = await small.evaluate(() => ({
      layout: document.documentElement.clientWidth,
      scroll: document.documentElement.scrollWidth,
      scale: window.visualViewport.scale,
      font: getComputedStyle(document.body).fontSize,
      widest: Math.max(...[...document.querySelectorAll('main *')].map((e) => e.getBoundingClientRect().right)),
    }));
    assert.equal(laid.layout, 390, 'laid out at the device width, not at 980 px');
    assert.equal(laid.scale, 1, 'drawn at its own size');
    assert.equal(laid.font, '15px');
    assert.ok(laid.scroll <= 390, `nothing sticks out sideways (${laid.scroll} px)`);
    assert.ok(laid.widest <= 390, `every element fits the width (${laid.widest} px)`);
    await small.screenshot({ path: join(resultsDir, 'page-phone.png'), fullPage: true });
  } finally {
    await phone.close();
  }
});

test('"Uygulamayı kapat" asks first; declined, nothing happens', async () => {
  page.once('dialog', (d) => d.dismiss());
  await page.getByRole('button', { name: 'Uygulamayı kapat' }).click();
  await sleep(1500); // a poll or two
  assert.equal(service.exitCode, null, 'the program keeps running');
  assert.equal(await text('#state'), 'Hazır');
  assert.equal(await text('#err'), '');
});

test('"Uygulamayı kapat" confirmed while idle ends the program, and the page says so in Turkish', async () => {
  const shown = { deps: await text('#deps'), logs: await text('#logs') };
  page.once('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Uygulamayı kapat' }).click();
  const code = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
  assert.equal(code, 0);
  // The window host is still running, as a desktop window would be: the port must close with
  // the program all the same, or the browser would wait for ever instead of failing.
  const ended = 'ZELVORINE Music Archive kapandı; bu sayfa artık çalışmaz. Programı yeniden başlatıp yeni adresini açın.';
  await eventually('the ended program said in words', async () => (await text('#err')) === ended, 8);
  assert.equal(await text('#state'), 'Program kapalı');
  await sleep(2000); // more polls against the ended service
  assert.equal(await text('#err'), ended);
  assert.equal(await text('#state'), 'Program kapalı');
  assert.deepEqual({ deps: await text('#deps'), logs: await text('#logs') }, shown);
  assert.deepEqual(pageErrors, []);
});
