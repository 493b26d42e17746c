// What a user meets, end to end: the real binary on a virtual display with a window manager
// and a tray host, the stand-in backend beside it as its first backend candidate, driven
// with the mouse and the keyboard, observed through the window, screenshots, the page and
// the stand-in's request log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { firstLine } from '../common.mjs';

const x = h.useDisplay({ tray: true, width: 1600, height: 1000 });
const newHome = (options) => x.newHome('lumora-journey-', options);

// A 2x2 PNG, the key frame the stand-in serves.
const FRAME_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DwHwyBNIQFpRgYAACs5Av1q4GWAQAAAABJRU5ErkJggg==';

// The backend's answers for one note job: accepted, two running states, then done.
function noteScript({ job = 'job-1', bvid = 'BV1Gx411w7Mz', title = '替身视频的笔记' } = {}) {
  const markdown = `# ${title}\n\n第一段正文。\n\n![0:42 开场](frames/f1.png)\n`;
  return {
    'POST /api/fetch': { body: { job } },
    [`/api/job?id=${job}`]: [
      { body: { phase: '解析元数据', total: 4, done: 1, status: 'running' } },
      { body: { phase: '提取字幕', total: 4, done: 2, status: 'running' } },
      {
        body: {
          phase: '完成', total: 4, done: 4, status: 'done',
          result: { markdown, path: `/notes/${bvid}.md`, meta: { title, bvid, author: '替身 UP', duration: 125 } },
        },
      },
    ],
    '/api/frame': { bodyBase64: FRAME_PNG, contentType: 'image/png' },
  };
}

function scriptFile(home, script, name = 'script.json') {
  const file = path.join(home.home, name);
  fs.writeFileSync(file, JSON.stringify(script));
  return file;
}

async function setScript(port, script) {
  const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, { method: 'POST', body: JSON.stringify(script) });
  assert.equal(res.status, 200);
}

const invoke = (s, cmd, args) => h.invoke(s.insp, cmd, args);

// Every notice the page shows from now on, in order, as [text, kind].
async function recordToasts(s) {
  await s.insp.evaluate(`(() => {
    window.__toasts = [];
    const el = document.getElementById('toast');
    new MutationObserver(() => {
      if (el.classList.contains('show')) {
        const kind = ['ok', 'err', 'info'].find((k) => el.classList.contains(k)) || '';
        const last = window.__toasts[window.__toasts.length - 1];
        if (!last || last[0] !== el.textContent || last[1] !== kind) window.__toasts.push([el.textContent, kind]);
      }
    }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
    return true;
  })()`);
}
const toasts = (s) => s.insp.evaluate('window.__toasts');
const waitToast = (s, kind) => h.waitFor(`a notice of kind ${kind}`, async () => (await toasts(s)).find((t) => t[1] === kind), { timeout: 40000 });

const click = (s, selector) => h.clickElement(x, s, selector);

async function typeInto(s, selector, text) {
  await click(s, selector);
  await h.waitFor(`${selector} to have the focus`, () => s.insp.evaluate(`document.activeElement === document.querySelector(${JSON.stringify(selector)})`));
  await x.x('xdotool', ['type', '--delay', '40', text]);
  await h.waitFor(`${selector} to hold the typed text`, async () => (await s.insp.evaluate(`document.querySelector(${JSON.stringify(selector)}).value`)) === text);
}

const openView = (s, view) => h.openView(x, s, view);

// Types a video id, presses the button and waits for the note to be shown.
async function generateNote(s, bvid) {
  await typeInto(s, '#target', bvid);
  await click(s, '#go');
  await h.waitFor('the note to be shown', () => s.insp.evaluate(`!document.getElementById('studio-content').classList.contains('hidden')`), { timeout: 40000 });
}

const backendPort = (s) => invoke(s, 'get_server_port');

// The home's stand-in backends.
function standInPids(home) {
  return h.homePids(home).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('server.js');
    } catch {
      return false; // gone
    }
  });
}

// Starts the stand-in by hand on a port, with the token the shell handed out, as a backend
// brought back by its user would be.
async function startStandInAt(home, port, token, script) {
  const child = spawn('node', [path.join(h.standIn, 'server.js'), 'serve-ui', '--port', String(port)], {
    env: { ...process.env, LUMORA_UI_TOKEN: token, LUMORA_STANDIN_LOG: home.log, LUMORA_STANDIN_SCRIPT: scriptFile(home, script, 'script-2.json') },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await firstLine(child, { match: 'stand-in backend', ended: (code) => `the stand-in ended with ${code}` });
  return child;
}

// The mean brightness (0 to 1) of the window's area on a screenshot.
async function brightness(s, name) {
  const g = await h.geometry(x, s.wid);
  const shot = await h.screenshot(x, path.join(s.home.home, name));
  const { stdout } = await x.x('convert', [shot, '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
  return Number(stdout.trim());
}

test('with a ready backend the window comes at once, in shell mode, and the backend was started with the token', async () => {
  const home = newHome();
  const s = await h.launch(x, home, {}, { tray: true });
  try {
    const token = await invoke(s, 'get_server_token');
    assert.match(token, /^[A-Za-z0-9]{48}$/);
    const port = await backendPort(s);
    const health = h.standInLog(home).filter((r) => r.path === '/api/health');
    // A shell that waited out the health check would have probed every 250 ms until then.
    assert.equal(health.length, 1, 'the first answered health check ended the wait');
    assert.equal(health[0].headers.host, `127.0.0.1:${port}`);
    assert.equal(await s.insp.evaluate(`document.querySelector('#tray-pill').textContent.includes('Web')`), false);
    assert.equal(await s.insp.evaluate(`getComputedStyle(document.getElementById('win-controls')).display !== 'none'`), true);
    // The backend's first word from the stand-in is its address, with the token the shell made.
    const env = fs.readFileSync(`/proc/${standInPids(home)[0]}/environ`, 'utf8');
    assert.ok(env.includes(`LUMORA_UI_TOKEN=${token}\0`));
    assert.ok(await h.colourCount(x, await h.screenshot(x, path.join(home.home, 'start.png')), await h.geometry(x, s.wid)) > 16);
  } finally {
    await s.stop();
  }
});

test('without a backend the window comes only after the health wait, and the page says the backend cannot be reached', async () => {
  const home = newHome({ backend: false });
  const started = Date.now();
  const shell = await h.startShell(x, home);
  let insp;
  try {
    // No window while the shell waits for a health answer that never comes.
    await assert.rejects(h.findWindow(x, 'lumora', { pid: shell.proc.pid, timeout: 10000 }));
    assert.equal(shell.proc.exitCode, null);
    const wid = await h.findWindow(x, 'lumora', { pid: shell.proc.pid, timeout: 30000 });
    assert.ok(Date.now() - started > 14000, 'the window came after the wait had run out');
    insp = await h.Inspector.connect(shell.inspectorPort);
    await h.pageReady(insp);
    const s = { home, shell, wid, insp };
    await recordToasts(s);
    await typeInto(s, '#target', 'BV1Gx411w7Mz');
    await click(s, '#go');
    await waitToast(s, 'err');
    await h.waitFor('the button to be usable again', () => insp.evaluate(`!document.getElementById('go').disabled`));
    assert.equal(shell.proc.exitCode, null, 'the shell runs on without a backend');
  } finally {
    insp?.close();
    await shell.stop();
    h.killStrays(home);
  }
});

test('a note is made through the page: the relay carries every request, the note and its key frame show, the history holds it', async () => {
  const home = newHome();
  const s = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, noteScript()) } }, { tray: true });
  try {
    await recordToasts(s);
    await generateNote(s, 'BV1Gx411w7Mz');
    assert.deepEqual((await toasts(s)).at(-1), ['笔记生成成功！', 'ok']);
    assert.equal(await s.insp.evaluate(`document.querySelector('#md-render-container h1').textContent`), '替身视频的笔记');
    assert.equal(await s.insp.evaluate(`document.getElementById('hero-bvid').textContent`), 'BV1Gx411w7Mz');

    const log = h.standInLog(home);
    const submit = log.filter((r) => r.method === 'POST' && r.path === '/api/fetch');
    assert.equal(submit.length, 1);
    assert.equal(JSON.parse(submit[0].body).target, 'BV1Gx411w7Mz');
    const polls = log.filter((r) => r.path === '/api/job?id=job-1');
    assert.equal(polls.length, 3, 'one poll per state until done');
    // Relayed requests come from the shell itself: no browser origin, no preflight.
    for (const r of [...submit, ...polls]) assert.equal(r.headers.origin, undefined, `${r.path} went through the relay`);
    assert.ok(!log.some((r) => r.method === 'OPTIONS'));

    // The key frame is loaded from the backend. Its address carries the token as far as the
    // page had it when the note was drawn: in the shell the token is asked for only when a
    // first image needs it, so the first note's images may go without.
    const token = await invoke(s, 'get_server_token');
    const frame = await h.waitFor('the key frame to load', () => s.insp.evaluate(`(() => {
      const img = document.querySelector('#md-render-container img');
      return img && img.complete && img.naturalWidth > 0 ? img.src : null;
    })()`));
    const url = new URL(frame);
    assert.equal(url.pathname, '/api/frame');
    assert.equal(url.searchParams.get('src'), 'frames/f1.png');
    assert.ok(['', token].includes(url.searchParams.get('token')));

    await openView(s, 'history');
    assert.match(await s.insp.evaluate(`document.getElementById('history-list').textContent`), /替身视频的笔记/);
    const stored = JSON.parse(await s.insp.evaluate(`localStorage.getItem('lumora-history')`));
    assert.deepEqual(stored.map((e) => [e.bvid, e.path]), [['BV1Gx411w7Mz', '/notes/BV1Gx411w7Mz.md']]);
    // Drawn again from the history, the note's images now carry the token.
    await click(s, '#history-list .history-card .search-title');
    await h.waitFor('the frame address with the token', () => s.insp.evaluate(
      `new URL(document.querySelector('#md-render-container img').src).searchParams.get('token') === ${JSON.stringify(token)}`));
  } finally {
    await s.stop();
  }
});

test('hidden to the tray from the page and brought back with a tray click, the page is as it was', async () => {
  const home = newHome();
  const s = await h.launch(x, home, {}, { tray: true });
  try {
    await s.insp.evaluate(`(window.__sameDocument = true)`);
    await openView(s, 'search');
    await typeInto(s, '#q', 'python');
    await x.x('xdotool', ['key', 'Return']);
    await h.waitFor('the search results', () => s.insp.evaluate(`document.querySelectorAll('#search-results .search-card').length === 3`));
    const before = await s.insp.evaluate(`document.getElementById('search-results').innerHTML`);

    await click(s, '#btn-minimize-tray');
    await h.waitMapped(x, s.wid, false);
    await h.clickTray(x, s.tray, 1);
    await h.waitMapped(x, s.wid, true);

    assert.equal(await s.insp.evaluate('window.__sameDocument'), true);
    assert.equal(await s.insp.evaluate(`document.getElementById('view-search').classList.contains('hidden')`), false);
    assert.equal(await s.insp.evaluate(`document.getElementById('q').value`), 'python');
    assert.equal(await s.insp.evaluate(`document.getElementById('search-results').innerHTML`), before);
    assert.ok(await h.colourCount(x, await h.screenshot(x, path.join(home.home, 'back.png')), await h.geometry(x, s.wid)) > 16, 'the page is drawn again');
  } finally {
    await s.stop();
  }
});

test('closed from the system, the shell keeps running and the tray menu brings the window back', async () => {
  const home = newHome();
  const s = await h.launch(x, home, {}, { tray: true });
  try {
    await typeInto(s, '#target', 'BV1keep');
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    await h.waitMapped(x, s.wid, false);
    await h.sleep(500);
    assert.equal(s.shell.proc.exitCode, null);
    await h.trayMenu(x, s.tray, 1); // show the main window
    await h.waitMapped(x, s.wid, true);
    assert.equal(await s.insp.evaluate(`document.getElementById('target').value`), 'BV1keep');
  } finally {
    await s.stop();
  }
});

test('quit from the tray ends the shell with code 0 and the backend keeps running on its port', async () => {
  const home = newHome();
  const s = await h.launch(x, home, {}, { tray: true });
  try {
    const port = await backendPort(s);
    const [backend] = standInPids(home);
    await h.trayMenu(x, s.tray, 6);
    assert.deepEqual(await s.shell.exited, { code: 0, signal: null });
    await h.waitFor('the window and the tray icon to be gone', async () => {
      const { stdout } = await x.x('xdotool', ['search', '--name', '^(lumora|main-tray)$']).catch(() => ({ stdout: '' }));
      return stdout.trim() === '';
    });
    assert.ok(h.alive(backend), 'the backend process is still there');
    assert.equal((await fetch(`http://127.0.0.1:${port}/api/health`)).status, 200);
  } finally {
    await s.stop();
  }
});

test('the theme and the history survive a restart', async () => {
  const home = newHome();
  const first = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, noteScript()) } }, { tray: true });
  let darkness;
  try {
    assert.equal(await first.insp.evaluate(`document.documentElement.dataset.theme`), 'dark');
    darkness = await brightness(first, 'dark.png');
    await click(first, '#btn-theme');
    await h.waitFor('the light theme', async () => (await first.insp.evaluate(`document.documentElement.dataset.theme`)) === 'light');
    await generateNote(first, 'BV1Gx411w7Mz');
    await h.trayMenu(x, first.tray, 6);
    assert.equal((await first.shell.exited).code, 0);
  } finally {
    await first.stop();
  }

  const second = await h.launch(x, home, {}, { tray: true });
  try {
    assert.equal(await second.insp.evaluate(`document.documentElement.dataset.theme`), 'light');
    assert.ok((await brightness(second, 'light.png')) > darkness + 0.2, 'the window is drawn light');
    await openView(second, 'history');
    assert.match(await second.insp.evaluate(`document.getElementById('history-list').textContent`), /替身视频的笔记/);
    // Reopening the note from the history shows it without asking the backend again.
    const asked = h.standInLog(home).length;
    await click(second, '#history-list .history-card .search-title');
    await h.waitFor('the reopened note', () => second.insp.evaluate(`document.querySelector('#md-render-container h1')?.textContent === '替身视频的笔记'`));
    assert.ok(!h.standInLog(home).slice(asked).some((r) => r.path.startsWith('/api/job') || r.path === '/api/fetch'));
  } finally {
    await second.stop();
  }
});

test('a backend that hangs on a relayed request and drops it: the page sends it again directly and goes on', async () => {
  const home = newHome();
  const script = noteScript({ job: 'job-h' });
  // The first submission is held for a while and then dropped without a byte; the second
  // one is answered.
  script['POST /api/fetch'] = [{ delay: 2500, close: true }, { body: { job: 'job-h' } }];
  const s = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, script) } }, { tray: true });
  try {
    await recordToasts(s);
    await generateNote(s, 'BV1Gx411w7Mz');
    assert.deepEqual((await toasts(s)).at(-1), ['笔记生成成功！', 'ok']);
    const token = await invoke(s, 'get_server_token');
    const submits = h.standInLog(home).filter((r) => r.method === 'POST' && r.path === '/api/fetch');
    assert.equal(submits.length, 2);
    assert.equal(submits[0].headers.origin, undefined, 'first through the relay');
    assert.equal(submits[1].headers.origin, 'lumora://localhost', 'then from the page itself');
    assert.equal(submits[1].headers['x-pellor-token'], token);
    assert.equal(submits[1].body, submits[0].body, 'the same request');
    assert.ok(h.standInLog(home).some((r) => r.method === 'OPTIONS' && r.path === '/api/fetch'), 'the direct request was preflighted');
  } finally {
    await s.stop();
  }
});

test('the backend dies during a job: the page reports it, the shell runs on, and the next job works once the backend is back on its port', async () => {
  const home = newHome();
  const script = noteScript({ job: 'job-d' });
  script['/api/job?id=job-d'] = { body: { phase: '提取字幕', total: 4, done: 2, status: 'running' } };
  const s = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, script) } }, { tray: true });
  let revived;
  try {
    await recordToasts(s);
    const port = await backendPort(s);
    const token = await invoke(s, 'get_server_token');
    await typeInto(s, '#target', 'BV1Gx411w7Mz');
    await click(s, '#go');
    await h.waitFor('the job to be polled', () => h.standInLog(home).some((r) => r.path === '/api/job?id=job-d'));
    for (const pid of standInPids(home)) process.kill(pid, 'SIGKILL');

    const [text] = await waitToast(s, 'err');
    assert.match(text, /^查询进度异常: /);
    await h.waitFor('the button to be usable again', () => s.insp.evaluate(`!document.getElementById('go').disabled`));
    assert.equal(s.shell.proc.exitCode, null);
    assert.ok(await h.isMapped(x, s.wid));

    revived = await startStandInAt(home, port, token, noteScript({ job: 'job-e' }));
    await s.insp.evaluate(`(window.__toasts = [], 0)`);
    await click(s, '#go');
    await h.waitFor('the second note', () => s.insp.evaluate(`(window.__toasts.at(-1) || [])[0] === '笔记生成成功！'`), { timeout: 40000 });
    assert.ok(h.standInLog(home).some((r) => r.path === '/api/job?id=job-e' && r.headers.origin === undefined), 'the relay reaches the revived backend');
  } finally {
    revived?.kill('SIGKILL');
    await s.stop();
  }
});

test('a backend that answers garbage: the request fails with a notice and the shell and page go on working', async () => {
  const home = newHome();
  const script = { 'POST /api/fetch': { garbage: true }, 'GET /api/search': { garbage: 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{"trunc' } };
  const s = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, script) } }, { tray: true });
  try {
    await recordToasts(s);
    await typeInto(s, '#target', 'BV1Gx411w7Mz');
    await click(s, '#go');
    await waitToast(s, 'err');
    await h.waitFor('the button to be usable again', () => s.insp.evaluate(`!document.getElementById('go').disabled`));
    const submits = h.standInLog(home).filter((r) => r.method === 'POST' && r.path === '/api/fetch');
    assert.equal(submits.length, 2, 'relayed, then sent directly');

    // A cut-off answer without the headers a browser needs is no answer either.
    await openView(s, 'search');
    await typeInto(s, '#q', 'python');
    await x.x('xdotool', ['key', 'Return']);
    await h.waitFor('the search to fail', async () => /^搜索失败: /.test(await s.insp.evaluate(`document.getElementById('search-results').textContent.trim()`)));
    assert.equal(s.shell.proc.exitCode, null);

    // Once the backend answers properly again, so does the page.
    await setScript(await backendPort(s), {});
    await x.x('xdotool', ['key', 'Return']);
    await h.waitFor('the search results', () => s.insp.evaluate(`document.querySelectorAll('#search-results .search-card').length === 3`));
  } finally {
    await s.stop();
  }
});

test('search results in the shell: scheme-relative covers load, and a double-click on a card starts no job', async () => {
  const home = newHome();
  const s = await h.launch(x, home, {}, { tray: true });
  try {
    const port = await backendPort(s);
    // The video site's form of a cover address; in the shell the page's origin is lumora://.
    const items = [1, 2, 3].map((i) => ({ bvid: `BV1dbl${i}`, title: `视频 ${i}`, cover: `//127.0.0.1:${port}/standin/qr?key=c${i}` }));
    await setScript(port, { 'GET /api/search': { body: items } });
    await openView(s, 'search');
    await typeInto(s, '#q', 'python');
    await x.x('xdotool', ['key', 'Return']);
    await h.waitFor('the covers', () => s.insp.evaluate(`[...document.querySelectorAll('#search-results .search-card img')]
      .filter((img) => img.complete && img.naturalWidth > 0 && img.src.startsWith('http://127.0.0.1:')).length === 3`));
    for (const [i, item] of items.entries()) {
      await openView(s, 'search');
      const at = await s.insp.evaluate(`(() => {
        const b = document.querySelector('#search-results .search-card:nth-child(${i + 1})').getBoundingClientRect();
        return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
      })()`);
      await x.x('xdotool', ['mousemove', '--window', s.wid, String(at.x), String(at.y), 'click', '--repeat', '2', '--delay', '60', '1']);
      await h.waitFor('the fetch view', () => s.insp.evaluate(`!document.getElementById('view-fetch').classList.contains('hidden')`));
      await h.sleep(800);
      assert.equal(await s.insp.evaluate(`document.getElementById('target').value`), item.bvid);
      assert.equal(await s.insp.evaluate(`document.activeElement === document.body`), true, `card ${i + 1}: nothing took the second click`);
    }
    assert.equal(h.standInLog(home).filter((r) => r.path === '/api/fetch').length, 0, 'no note job');
  } finally {
    await s.stop();
  }
});

test('corrupt JSON under the history key: the page starts, shows no history and writes a fresh one', async () => {
  const home = newHome();
  const first = await h.launch(x, home, {}, { tray: true });
  try {
    await first.insp.evaluate(`localStorage.setItem('lumora-history', '[{"title": "半截')`);
    await h.waitStored(home, '[{"title": "半截');
  } finally {
    await first.stop();
  }
  const s = await h.launch(x, home, { env: { LUMORA_STANDIN_SCRIPT: scriptFile(home, noteScript()) } }, { tray: true });
  try {
    await openView(s, 'history');
    assert.equal(await s.insp.evaluate(`document.querySelectorAll('#history-list .history-card').length`), 0);
    await openView(s, 'fetch');
    await generateNote(s, 'BV1Gx411w7Mz');
    const stored = JSON.parse(await s.insp.evaluate(`localStorage.getItem('lumora-history')`));
    assert.deepEqual(stored.map((e) => e.bvid), ['BV1Gx411w7Mz']);
  } finally {
    await s.stop();
  }
});

test('a second instance runs on its own: its own backend, port, token, window and tray icon', async () => {
  const home = newHome();
  const a = await h.launch(x, home, {}, { tray: true });
  let b;
  try {
    b = await h.launch(x, home, {}, { tray: true });
    assert.notEqual(a.wid, b.wid);
    assert.notEqual(a.tray, b.tray);
    const [portA, portB] = [await backendPort(a), await backendPort(b)];
    assert.notEqual(portA, portB);
    assert.notEqual(await invoke(a, 'get_server_token'), await invoke(b, 'get_server_token'));
    assert.equal(standInPids(home).length, 2, 'one backend each');

    // Quitting the first leaves the second and its backend working.
    await h.trayMenu(x, a.tray, 6);
    assert.equal((await a.shell.exited).code, 0);
    assert.ok(await h.isMapped(x, b.wid));
    const answer = await invoke(b, 'backend_api', { path: '/api/search?q=python&type=video&limit=12', method: 'GET', body: null });
    assert.equal(JSON.parse(answer).length, 3);
    const hosts = new Set(h.standInLog(home).filter((r) => r.path.startsWith('/api/search')).map((r) => r.headers.host));
    assert.deepEqual([...hosts], [`127.0.0.1:${portB}`]);
    await h.clickTray(x, b.tray, 1);
    await h.waitMapped(x, b.wid, false);
  } finally {
    await b?.stop();
    await a.stop();
  }
});
