// The real page in Chromium as the webview of the real lumora.exe under Wine (see
// webview.mjs): loaded from the app's origin through the shell's own filter, bridged by the
// page-API script's WebView2 branch, against the tests' stand-in backend, which the shell
// finds on the port it gave its backend (the backend it starts, the C++ suites' fake, only
// records its start and ends).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, findWindow, geometry, waitMapped, waitFor, repo, standIn as standInDir } from '../desktop/harness.mjs';
import { firstLine } from '../common.mjs';
import { makePrefix, startExe, standInLoader, freePort, fakeBackend, windowsPath, recordBrowser } from './wine.mjs';
import { ChromiumWebview, ORIGIN } from './webview.mjs';
import { trayIcon, clickIcon, pickRow } from './tray-menu.mjs';

const PAGE = `${ORIGIN}/index.html`;
const FRAME_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DwHwyBNIQFpRgYAACs5Av1q4GWAQAAAABJRU5ErkJggg==';
const TITLE = '替身视频的笔记';

// The backend's answers for one note job: accepted, two running states, then done.
const NOTE_SCRIPT = {
  'POST /api/fetch': { body: { job: 'job-w' } },
  '/api/job?id=job-w': [
    { body: { phase: '解析元数据', total: 4, done: 1, status: 'running' } },
    { body: { phase: '提取字幕', total: 4, done: 2, status: 'running' } },
    { body: { phase: '完成', total: 4, done: 4, status: 'done', result: {
      markdown: `# ${TITLE}\n\n第一段正文。\n\n![0:42 开场](frames/f1.png)\n`, path: '/notes/BV1Gx411w7Mz.md',
      meta: { title: TITLE, bvid: 'BV1Gx411w7Mz', author: '替身 UP', duration: 125 } } } },
  ],
  '/api/frame': { bodyBase64: FRAME_PNG, contentType: 'image/png' },
};

// A page whose calls go unanswered waits for ever; each test ends at this deadline instead.
const LIMIT = { timeout: 240000 };

let display, prefix, shell, backend, webview, wid, icon, started, browserLog, backendLog;

// The fake backend's record of its start: the port it was given and the run's token.
function readRecord(file) {
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  if (!text.includes('\nend\n')) return null;
  const lines = text.split('\n');
  const argv = lines.filter((l) => l.startsWith('argv=')).map((l) => l.slice(5));
  return { port: Number(argv[argv.indexOf('--port') + 1]), token: lines.find((l) => l.startsWith('token='))?.slice(6) };
}

const backendRequests = () => fs.readFileSync(backendLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const page = () => webview.page;
const evaluate = (fn, arg) => webview.evaluate(fn, arg);
const invoke = (cmd, args = {}) => evaluate(([c, a]) => window.__LUMORA_IPC__.invoke(c, a), [cmd, args]);
const viewShown = (view) => evaluate((v) => !document.getElementById(`view-${v}`).classList.contains('hidden'), view);

before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  browserLog = await recordBrowser(prefix);

  const port = await freePort();
  const record = path.join(prefix.dir, 'backend.record');
  backendLog = path.join(prefix.dir, 'backend.jsonl');
  const script = path.join(prefix.dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify(NOTE_SCRIPT));
  shell = startExe(prefix, standInLoader, {
    LUMORA_STANDIN_PORT: String(port), FAKE_BACKEND_MODE: 'exit', FAKE_BACKEND_RECORD: windowsPath(record),
  }, { beside: { 'lumora-server.exe': fakeBackend } });
  // The stand-in backend takes the port and the token the shell handed its backend, while
  // the shell still waits for the backend's health answer.
  started = await waitFor('the backend\'s record', () => readRecord(record), { timeout: 90000 });
  backend = spawn(process.execPath, [path.join(standInDir, 'server.js'), 'serve-ui', '--port', String(started.port)], {
    env: { ...process.env, LUMORA_UI_TOKEN: started.token, LUMORA_STANDIN_LOG: backendLog, LUMORA_STANDIN_SCRIPT: script },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await firstLine(backend, { match: 'stand-in backend', ended: (code) => `the stand-in backend ended with ${code}` });

  webview = await ChromiumWebview.start(port);
  await waitFor('the page to load', async () => page() && page().url() === PAGE &&
    (await evaluate(() => document.readyState).catch(() => '')) === 'complete', { timeout: 90000 });
  // The bridge answers before anything else is tried: with a broken channel every call of
  // the page would wait for ever, and each test only end at its deadline.
  const answered = await evaluate(() => Promise.race([window.__LUMORA_IPC__.invoke('get_server_port'),
    new Promise((resolve) => { setTimeout(() => resolve('no answer within 60 s'), 60000); })]));
  assert.equal(answered, started.port, 'the page-API script\'s channel to the shell answers');
  wid = await findWindow(display, 'lumora', { timeout: 90000 });
  icon = await waitFor('the tray icon', () => trayIcon(display), { timeout: 60000 });
});

after(async () => {
  await webview?.close();
  backend?.kill('SIGKILL');
  shell?.child.kill();
  await prefix?.stop();
  await display?.stop();
});

test('the page loads from the app origin through the shell\'s filter, the page-API script first, in shell mode', LIMIT, async () => {
  assert.deepEqual(webview.resources[0], { url: PAGE, method: 'GET', status: 200 }, 'the document came from the shell');
  // The bytes the shell serves are the page itself.
  const served = await evaluate(() => fetch('/index.html').then((r) => r.text()));
  assert.ok(served === fs.readFileSync(path.join(repo, 'src/lumora/ui/index.html'), 'utf8'), 'the embedded page');
  assert.equal(webview.scripts.length, 1);
  assert.match(webview.scripts[0], /window\.__LUMORA_IPC__/);
  // The page decides on shell mode as its own script starts: the shell's script ran before it.
  assert.equal(await evaluate(() => getComputedStyle(document.getElementById('win-controls')).display !== 'none'), true);
  assert.equal(await evaluate(() => document.querySelector('#tray-pill').textContent.includes('Web')), false);
  assert.deepEqual(await invoke('get_server_port'), started.port);
  assert.equal(await invoke('get_server_token'), started.token);
  assert.deepEqual(await invoke('get_app_info'), { name: 'lumora', version: '0.4.7', platform: 'windows', shell: true });
  // What the page sent: objects, as WebView2 hands them to the shell, from the page's address,
  // each with its call id first.
  const calls = webview.sent.map((m) => ({ source: m.source, call: JSON.parse(m.json) }));
  assert.ok(calls.some((c) => c.call.cmd === 'get_server_port'));
  for (const { source, call } of calls) {
    assert.equal(source, PAGE);
    assert.equal(Object.keys(call)[0], 'id');
  }
  assert.deepEqual(webview.pageErrors, []);
  assert.deepEqual(webview.faults, []);
});

test('a note is made through the page: relayed, polled, drawn with its key frame, kept in the history and reopened', LIMIT, async () => {
  await page().fill('#target', 'BV1Gx411w7Mz');
  await page().click('#go');
  await waitFor('the note to be shown', () => evaluate(() => document.querySelector('#md-render-container h1')?.textContent), { timeout: 60000 });
  assert.equal(await evaluate(() => document.querySelector('#md-render-container h1').textContent), TITLE);
  assert.equal(await evaluate(() => document.getElementById('hero-bvid').textContent), 'BV1Gx411w7Mz');
  const log = backendRequests();
  const submits = log.filter((r) => r.method === 'POST' && r.path === '/api/fetch');
  assert.equal(submits.length, 1);
  assert.equal(JSON.parse(submits[0].body).target, 'BV1Gx411w7Mz');
  const polls = log.filter((r) => r.path === '/api/job?id=job-w');
  assert.equal(polls.length, 3, 'one poll per state until done');
  for (const r of [...submits, ...polls]) assert.equal(r.headers.origin, undefined, `${r.path} went through the relay`);

  const frame = await waitFor('the key frame to load', () => evaluate(() => {
    const img = document.querySelector('#md-render-container img');
    return img && img.complete && img.naturalWidth > 0 ? img.src : null;
  }));
  assert.equal(new URL(frame).host, `127.0.0.1:${started.port}`);
  assert.equal(new URL(frame).pathname, '/api/frame');

  const stored = JSON.parse(await evaluate(() => localStorage.getItem('lumora-history')));
  assert.deepEqual(stored.map((e) => [e.bvid, e.path]), [['BV1Gx411w7Mz', '/notes/BV1Gx411w7Mz.md']]);
  await evaluate(() => document.querySelector('#md-render-container').replaceChildren());
  await page().click('.nav-item[data-view="history"]');
  await waitFor('the history view', () => viewShown('history'));
  assert.match(await evaluate(() => document.getElementById('history-list').textContent), new RegExp(TITLE));
  const asked = backendRequests().length;
  await page().click('#history-list .history-card .search-title');
  await waitFor('the reopened note', () => evaluate((t) => document.querySelector('#md-render-container h1')?.textContent === t, TITLE));
  assert.ok(!backendRequests().slice(asked).some((r) => r.path.startsWith('/api/job') || r.path === '/api/fetch'), 'not asked again');
  assert.deepEqual(webview.pageErrors, []);
});

// The length and an FNV-1a hash of a text's UTF-16 units, worked out where the text is.
const fingerprint = (s) => {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0;
  return [s.length, h];
};

test('a relayed answer of 5 MiB with non-ASCII text and invalid bytes reaches the page whole, by its slot', LIMIT, async () => {
  const piece = Buffer.concat([Buffer.from('{"t":"中文 \\"q\\" \u{1F600}\u0000 '), Buffer.from([0xff, 0xc3, 0x20, 0xe4, 0xb8]), Buffer.from('"},\n')]);
  const repeat = Math.ceil((5 << 20) / piece.length);
  const expected = fingerprint(Buffer.alloc(piece.length * repeat, piece).toString('utf8'));
  const res = await fetch(`http://127.0.0.1:${started.port}/__standin/script`, {
    method: 'POST', body: JSON.stringify({ 'GET /api/large': { bodyBase64: piece.toString('base64'), repeat, contentType: 'text/plain' } }),
  });
  assert.equal(res.status, 200);
  const postedBefore = webview.posted.length;
  const got = await evaluate(`window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/large' }).then(${fingerprint})`);
  assert.deepEqual(got, expected, 'the page got the text the relay made of the answer');
  const reply = webview.posted.slice(postedBefore).find((p) => typeof p.fetch === 'string');
  assert.ok(reply, 'the answer went by an address');
  assert.deepEqual(Object.keys(reply), ['id', 'ok', 'fetch']);
  assert.match(reply.fetch, /^http:\/\/lumora\.localhost\/__lumora\/answer\/[0-9a-f]{32}$/);
  assert.deepEqual(webview.resources.filter((r) => r.url === reply.fetch), [{ url: reply.fetch, method: 'GET', status: 200 }],
    'fetched once, from the shell\'s filter');
  assert.deepEqual(await evaluate((u) => fetch(u).then(async (r) => [r.status, await r.text()]), reply.fetch), [404, 'no such answer']);
});

test('the window buttons of the page minimize, maximize, restore and hide the window', LIMIT, async () => {
  await page().click('#win-max');
  await waitFor('the maximized window', async () => (await geometry(display, wid)).width === 1600);
  assert.equal(await invoke('is_window_maximized'), true);
  await page().click('#win-max');
  await waitFor('the restored window', async () => (await geometry(display, wid)).width === 1220);
  await page().click('#win-min');
  await waitFor('the minimized window', () => invoke('plugin:window|is_minimized', { label: 'main' }));
  await invoke('show_window');
  await waitFor('the window back', async () => !(await invoke('plugin:window|is_minimized', { label: 'main' })));
  await waitMapped(display, wid, true);
  await page().click('#win-close');
  await waitMapped(display, wid, false);
  assert.equal(shell.child.exitCode, null, 'closing hides the window; the shell runs on');
  await clickIcon(display, icon, 1);
  await waitMapped(display, wid, true);
});

test('the tray menu\'s about row reaches the page, which opens its tips view', LIMIT, async () => {
  await page().click('.nav-item[data-view="history"]');
  await waitFor('the history view', () => viewShown('history'));
  await pickRow(display, icon, 5);  // 关于 lumora v0.4.7
  await waitFor('the tips view', () => viewShown('tips'), { timeout: 30000 });
  assert.ok(webview.executed.some((s) => s.includes('dispatch("tray-open-about", null)')), 'through the shell\'s ExecuteScript');
});

test('calls without the run\'s key are refused; messages behave as WebView2\'s, answered by id', LIMIT, async () => {
  const answers = await evaluate(() => new Promise((resolve) => {
    const got = [];
    window.chrome.webview.addEventListener('message', (e) => {
      if (typeof e.data !== 'object' || e.data === null) return;
      if (e.data.id === null || e.data.id >= 9001) got.push(e.data);
      if (got.length === 3) resolve(got);
    });
    window.chrome.webview.postMessage({ id: 9001, cmd: 'get_server_token', args: {}, raw: false });
    window.chrome.webview.postMessage({ id: 9002, key: 'not-the-key', cmd: 'get_server_token', args: {}, raw: false });
    window.chrome.webview.postMessage('get_server_token');
  }));
  // {id, ok, text} or {id, ok, json}, as the page-API script unwraps either.
  const byId = Object.fromEntries(answers.map((a) => [String(a.id), [a.ok, typeof a.text === 'string' ? a.text : JSON.parse(a.json)]]));
  assert.deepEqual(byId['9001'], [false, 'command get_server_token refused: `key` is missing']);
  assert.deepEqual(byId['9002'], [false, "command get_server_token refused: `key` is not the run's: the call did not come from the app's own page"]);
  assert.equal(byId.null[0], false, 'a string is no call');
  assert.match(byId.null[1], /must be an object/);
  // What the shell was handed: the objects' JSON, and a string as its JSON too.
  const handed = webview.sent.map((m) => m.json).filter((j) => j === '"get_server_token"' || /^\{"id":900[12],/.test(j));
  assert.deepEqual(handed.map((j) => j.startsWith('{') ? JSON.parse(j).id : j), [9001, 9002, '"get_server_token"']);
  assert.equal(await invoke('get_server_token'), started.token, 'the page\'s own calls go on');
});

test('the page cannot navigate away; a new window hands a web link to the default browser', LIMIT, async () => {
  await evaluate(() => { window.__sameDocument = true; });
  await evaluate(() => { location.href = 'https://example.com/'; });
  await waitFor('the cancelled navigation', () => webview.cancelled.includes('https://example.com/'));
  assert.equal(await evaluate(() => window.__sameDocument), true);
  await evaluate(() => { window.open('https://example.com/video?t=42'); });
  await waitFor('the new-window request', () => webview.newWindows.length === 1);
  assert.deepEqual(webview.newWindows, [{ uri: 'https://example.com/video?t=42', handled: true }]);
  await waitFor('the hand-over to the browser', () => fs.existsSync(browserLog) && fs.readFileSync(browserLog, 'utf8').includes('https://example.com/video?t=42'), { timeout: 60000 });
  assert.equal(page().url(), PAGE);
  assert.deepEqual(webview.faults, []);
});
