// Shared fixtures of the page tests: the stand-in backend as a real process, Debian's
// Chromium through playwright-core, a stand-in of the shell (its injected globals, its
// commands, its relay, its own origin), and a probe copy of the page for the page's
// private functions.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { sleep, freePort, firstLine, waitFor as waitWithin } from '../common.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const PAGE_FILE = path.join(repo, 'src/lumora/ui/index.html');
export const STAND_IN = path.join(repo, 'tests/stand-in-backend/server.js');
export const PAGE_FILE_URL = pathToFileURL(PAGE_FILE).href;

// Host names that Chromium resolves to 127.0.0.1 in these tests: a page served from here is
// on a host that is neither "127.0.0.1" nor "localhost".
export const OTHER_HOST = 'lumora.test';

export { sleep, freePort };

// A page in a headless browser answers quickly, though not on a loaded machine: 30 s unless
// told otherwise, looking often. Only a test that fails waits that long.
export function waitFor(what, fn, { timeout = 30000, interval = 25 } = {}) {
  return waitWithin(what, fn, { timeout, interval });
}

// Waits until `read()` gives a value deep-equal to `want` and checks that it still does a
// moment later: a value the page shows once an answer is back, which may be the very one it
// showed before (then only the moment after tells).
export async function settlesAt(what, read, want, message = what) {
  await waitFor(what, async () => isDeepStrictEqual(await read(), want)).catch(() => {});
  await sleep(100);
  assert.deepEqual(await read(), want, message);
}

export function tempDir(prefix = 'lumora-page-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// ---------------------------------------------------------------------------------------
// The probe copy of the page. The page keeps its functions in one private scope and puts
// only `fetch` and `__zoomImage` on the global object; the copy adds one line at the end of
// that scope that hands the named functions to the test. Tests of what the page does at
// load, of its globals and of its look use the real file.
// ---------------------------------------------------------------------------------------
export const PROBE_NAMES = ['api', 'toast', 'getFrameUrl', 'ensureToken', 'getServerPort', 'escapeHtml'];

// `extraNames` hands further private functions to the test, beside PROBE_NAMES; each list
// of names gets its own copy.
const probeFiles = new Map();
export function probePageFile(extraNames = []) {
  const names = [...PROBE_NAMES, ...extraNames.filter((n) => !PROBE_NAMES.includes(n))];
  const key = names.join(',');
  if (probeFiles.has(key)) return probeFiles.get(key);
  const lines = fs.readFileSync(PAGE_FILE, 'utf8').split('\n');
  const end = lines.findLastIndex((l) => /^\}\)\(\);\s*$/.test(l));
  if (end < 0) throw new Error('the page script no longer ends its private scope with a line "})();"');
  const probe = `window.__probe = { ${names.join(', ')}, state: () => ({ LM_TOKEN, isShell, shellMode, serverPort }) };`;
  lines.splice(end, 0, probe);
  const dir = tempDir('lumora-probe-');
  const file = path.join(dir, 'index.html');
  fs.writeFileSync(file, lines.join('\n'));
  probeFiles.set(key, file);
  return file;
}

// ---------------------------------------------------------------------------------------
// The stand-in backend, started as the shell starts the real one.
// ---------------------------------------------------------------------------------------
export async function startStandIn({ token = 'tok-' + Math.random().toString(36).slice(2, 10), corsOrigins = [],
  requireToken = false, page = PAGE_FILE, env = {}, port } = {}) {
  const p = port || await freePort();
  const logFile = path.join(tempDir('lumora-standin-'), 'log.jsonl');
  const child = spawn(process.execPath, [STAND_IN, 'serve-ui', '--port', String(p)], {
    env: {
      ...process.env,
      LUMORA_UI_TOKEN: token,
      LUMORA_STANDIN_LOG: logFile,
      LUMORA_STANDIN_CORS_ORIGINS: corsOrigins.join(','),
      LUMORA_STANDIN_REQUIRE_TOKEN: requireToken ? '1' : '',
      LUMORA_STANDIN_PAGE: page,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const line = await firstLine(child, { ended: (code) => `stand-in ended with ${code}: ${stderr}` });
  const base = `http://127.0.0.1:${p}`;
  const control = async (method, what, body) => {
    const res = await fetch(`${base}/__standin/${what}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    if (!res.ok) throw new Error(`stand-in ${method} ${what}: ${res.status} ${text}`);
    return text;
  };
  return {
    port: p,
    token,
    base,
    line,
    logFile,
    child,
    exited,
    webUrl: (pathAndHash = `/#token=${encodeURIComponent(token)}`) => `${base}${pathAndHash}`,
    async log() {
      const text = await control('GET', 'log');
      return text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    clearLog: () => control('DELETE', 'log'),
    script: (entries) => control('POST', 'script', entries),
    config: (c) => control('POST', 'config', c),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// Requests that reached the stand-in for a path (query included or not), oldest first.
export function requestsFor(log, pathname, method) {
  return log.filter((e) => e.path.split('?')[0] === pathname && (!method || e.method === method));
}

// ---------------------------------------------------------------------------------------
// Chromium
// ---------------------------------------------------------------------------------------
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--host-resolver-rules=MAP ${OTHER_HOST} 127.0.0.1`,
];

// One browser per test file; playwright-core gives each launch a fresh temporary profile.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// A page in a fresh context (its own storage), with the console kept for assertions.
export async function newPage(browser, { viewport = { width: 1220, height: 820 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  return { context, page, consoleLines, pageErrors };
}

// ---------------------------------------------------------------------------------------
// The shell, as the page sees it.
// ---------------------------------------------------------------------------------------

// The shell's own origin answers every path with the page (its asset map falls back to the
// page), so a relative "/api/" request made in the shell never reaches the backend. This
// server plays that origin at http://localhost:PORT and keeps what it was asked.
export async function startShellOrigin({ page = PAGE_FILE } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, path: req.url, headers: req.headers });
    const bytes = fs.readFileSync(page);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': bytes.length, Connection: 'close' });
    res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://localhost:${port}`,
    url: `http://localhost:${port}/`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The shell's relay, `backend_api`: one raw HTTP/1.1 request on its own connection, without
// a token, read to the end of the stream; the answer is the text after the header block,
// whatever the status.
export function relay(port, { path: target, method, body }) {
  return new Promise((resolve, reject) => {
    const m = (method == null ? 'GET' : String(method)).toUpperCase();
    const payload = Buffer.from(body == null ? '' : String(body), 'utf8');
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => {
      socket.write(`${m} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n`
        + `Content-Length: ${payload.length}\r\nConnection: close\r\n\r\n`);
      if (payload.length) socket.write(payload);
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const at = text.indexOf('\r\n\r\n');
      resolve(at < 0 ? text : text.slice(at + 4));
    });
    socket.on('error', () => reject(`无法连接后端服务 (127.0.0.1:${port}): 后端正在初始化中，请稍候重试`));
  });
}

// Opens the page as the shell shows it. `commands` maps a command name to its answer: a
// value, or a function (args) => value | Promise; a function that throws makes the command
// reject with the thrown text, as the shell's bridge rejects with a plain string. Unset
// commands get the shell's usual answers for `standIn`. `globals` chooses which injected
// globals exist: "ipc" (window.__LUMORA_IPC__), "api" (window.__LUMORA__), or both.
export async function openShellPage(browser, { standIn, origin, commands = {}, globals = ['ipc', 'api'], clock = false } = {}) {
  const { context, page, consoleLines, pageErrors } = await newPage(browser);
  const calls = [];
  const table = {
    get_server_port: () => standIn.port,
    get_server_token: () => standIn.token,
    backend_api: (args) => relay(standIn.port, args),
    ...commands,
  };
  await context.exposeBinding('__shellStandIn', async (_source, cmd, args) => {
    calls.push({ cmd, args });
    if (!Object.prototype.hasOwnProperty.call(table, cmd)) return { ok: false, error: `command ${cmd} not found` };
    const answer = table[cmd];
    try {
      const value = typeof answer === 'function' ? await answer(args) : answer;
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) };
    }
  });
  await context.addInitScript({
    content: `(() => {
      const globals = ${JSON.stringify(globals)};
      const invoke = (cmd, args) => window.__shellStandIn(cmd, args === undefined ? {} : args)
        .then((r) => (r.ok ? r.value : Promise.reject(r.error)));
      if (globals.includes('ipc')) window.__LUMORA_IPC__ = { invoke };
      if (globals.includes('api')) {
        // listen keeps its handlers (every call is recorded in "listened"); emit delivers to
        // them as the shell delivers its events: { event, payload }.
        const handlers = [];
        const listened = [];
        window.__LUMORA__ = {
          core: { invoke },
          event: {
            listen: (name, handler) => {
              listened.push(name);
              const entry = { name, handler };
              handlers.push(entry);
              return Promise.resolve(() => { const at = handlers.indexOf(entry); if (at >= 0) handlers.splice(at, 1); });
            },
            unlisten: () => {},
            emit: (name, payload) => {
              for (const h of handlers.filter((x) => x.name === name)) h.handler({ event: name, payload });
              return Promise.resolve();
            },
            listened,
          },
        };
      }
    })();`,
  });
  if (clock) await pauseClock(page);
  await page.goto(origin.url);
  return { context, page, calls, consoleLines, pageErrors };
}

// Installs Playwright's fake clock and stops it, so that the page's timers fire only as the
// test steps the clock (page.clock.runFor) and the page starts at its time 0. The installed
// clock runs in real time until it is paused, so the pause lies well ahead of it: on a
// loaded machine a second can pass between the two calls.
export async function pauseClock(page) {
  const start = new Date('2026-03-01T00:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60000));
}

// Holds at the browser every request of `page` to a URL matching `pattern`, from the
// `from`-th one (counted from 1) to the `upTo`-th, until `release()`: an answer that surely comes after
// whatever the test does meanwhile, where a delay in the stand-in would be a margin that a
// loaded machine can overrun. `held()` counts the requests held so far; a released request
// goes on to the backend as it was sent.
export async function holdRequests(page, pattern, { from = 1, upTo = Infinity } = {}) {
  let seen = 0;
  let held = 0;
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  await page.route(pattern, async (route) => {
    seen += 1;
    if (seen >= from && seen <= upTo) {
      held += 1;
      await gate;
    }
    await route.continue();
  });
  return { held: () => held, release: () => release() };
}

export const callsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd);

// Fills the page's local storage up to the browser's own quota with keys of its own
// ("fill-0", ...), so that a new key, or a value longer than the one stored, no longer fits.
export const fillLocalStorage = (page) => page.evaluate(() => {
  let i = 0;
  for (let size = 1 << 23; size >= 1;) {
    try {
      localStorage.setItem(`fill-${i}`, 'x'.repeat(size));
      i += 1;
    } catch (_) {
      size >>= 1;
    }
  }
  return i;
});

// The notice (the toast) as it stands: its text and its classes.
export const notice = (page) => page.evaluate(() => ({ text: document.getElementById('toast').textContent, className: document.getElementById('toast').className }));
