// Figures of the lumora shell: start-up, memory and relay next to a bare WebKitGTK window and
// Chromium in app mode showing the same page; the bridge, a large answer, a long note reopened
// against the engine's own floor, idle CPU, compositing, and the window while a relayed call
// waits (bench/README.md). Prints numbers; asserts nothing.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import {
  repo, binary, standIn, sleep, waitFor, freePort, startDisplay, makeHome, withStandIn, killStrays,
  startSessionBus, Inspector, homeFolders, shellEnv, pageReady,
} from '../tests/desktop/harness.mjs';
import { longNote } from '../tests/long-note.mjs';

// ---- options ---------------------------------------------------------------------------
function option(name, env, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  const v = i > 0 ? process.argv[i + 1] : process.env[env];
  const n = Number(v ?? fallback);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`--${name} wants a positive number, got ${v}`);
  return n;
}
const RUNS = option('runs', 'BENCH_RUNS', 5);
const CALLS = option('calls', 'BENCH_CALLS', 200);
const ROUNDS = option('rounds', 'BENCH_ROUNDS', 5);
const SETTLE_MS = option('settle', 'BENCH_SETTLE_MS', 3000);
// Under the relay's 64 MiB cap on one answer.
const LARGE_MB = option('large-mb', 'BENCH_LARGE_MB', 60);
const COMPOSITING_RUNS = option('compositing-runs', 'BENCH_COMPOSITING_RUNS', 3);
const RENDERS = option('renders', 'BENCH_RENDERS', 9);
const IDLE_MS = option('idle', 'BENCH_IDLE_MS', 5000);
const WAIT_MS = option('wait', 'BENCH_WAIT_MS', 5000);
// --profile: the render section also records one reopen and one placing of the floor with
// WebKit's timeline and sampling profiler, and prints where their time goes.
const PROFILE = process.argv.includes('--profile') || process.env.BENCH_PROFILE === '1';
// --only a,b: those sections alone (all of them by default).
const SECTIONS = (() => {
  const all = ['startup', 'relay', 'wait', 'bridge', 'large', 'render', 'idle', 'compositing'];
  const i = process.argv.indexOf('--only');
  const want = (i > 0 ? process.argv[i + 1] : process.env.BENCH_ONLY || all.join(',')).split(',');
  for (const w of want) if (!all.includes(w)) throw new Error(`--only takes some of ${all.join(',')}, got ${w}`);
  return new Set(want);
})();
const POLL_MS = 20;
const CHROMIUM = process.env.BENCH_CHROMIUM || '/usr/bin/chromium';
const asRoot = process.getuid && process.getuid() === 0;
const buildDir = path.join(repo, 'build/bench');
const bare = path.join(buildDir, 'bare-webkit');

const now = () => performance.timeOrigin + performance.now(); // wall clock, sub-millisecond
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const withTimeout = (p, ms, what) => Promise.race([p,
  new Promise((_, rej) => setTimeout(() => rej(new Error(`${what}: no answer in ${ms} ms`)), ms))]);

// ---- processes we started, so that every one of them ends however the run ends ----------
const sessions = new Set(); // session ids (= pids of children spawned with setsid)
const cleanups = [];
const tempDirs = new Set();
const removeDir = (d) => { fs.rmSync(d, { recursive: true, force: true }); tempDirs.delete(d); };

function procStat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(f[1]), session: Number(f[3]) };
}

// Every process of a session. A child spawned detached gets a session of its own, which all its
// descendants keep, including those a double fork hands over to init (Chromium's crash handler).
function sessionMembers(sid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = procStat(d);
      if (st.session === sid) out.push({ pid: Number(d), ppid: st.ppid });
    } catch { /* gone */ }
  }
  return out;
}

async function endSession(sid) {
  const signal = (sig) => {
    for (const { pid } of sessionMembers(sid)) try { process.kill(pid, sig); } catch { /* gone */ }
  };
  signal('SIGTERM');
  for (let i = 0; i < 40 && sessionMembers(sid).length; i++) await sleep(50);
  signal('SIGKILL');
  sessions.delete(sid);
}

async function cleanupAll() {
  for (const sid of [...sessions]) await endSession(sid);
  while (cleanups.length) await cleanups.pop()().catch(() => {});
  for (const d of [...tempDirs]) removeDir(d);
}
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => { cleanupAll().finally(() => process.exit(130)); });
}

function launch(file, args, env, cwd) {
  const proc = spawn(file, args, { env, cwd, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  sessions.add(proc.pid);
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => resolve(`${path.basename(file)} ended (${signal || code})`));
    proc.on('error', (e) => resolve(`${path.basename(file)} did not start: ${e.message}`));
  });
  return { proc, stderr: () => stderr, exited };
}

// ---- memory: RSS, PSS and private dirty summed over a session, polled --------------------
function rollup(pid) {
  const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (k) => Number((new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(t) || [0, 0])[1]);
  return { rss: kb('Rss'), pss: kb('Pss'), dirty: kb('Private_Dirty') };
}

// The processes of a session, less the subtrees whose roots `exclude(pid)` names (the shell's
// backend); `excluded` remembers the roots found, since a root's children outlive its
// command line being readable.
function sessionWithout(sid, exclude, excluded = new Set()) {
  const members = sessionMembers(sid);
  const parent = new Map(members.map((m) => [m.pid, m.ppid]));
  const out = (pid) => {
    for (let p = pid; parent.has(p); p = parent.get(p)) {
      if (excluded.has(p)) return true;
      if (exclude(p)) { excluded.add(p); return true; }
    }
    return false;
  };
  return members.filter(({ pid }) => !out(pid)).map(({ pid }) => pid);
}

// `exclude(pid)` names the root of a subtree left out of the sum (the shell's backend).
function memorySampler(sid, exclude = () => false) {
  const excluded = new Set();
  const peak = { rss: 0, pss: 0, dirty: 0, procs: 0 };
  const sample = () => {
    let rss = 0, pss = 0, dirty = 0, procs = 0;
    for (const pid of sessionWithout(sid, exclude, excluded)) {
      try {
        const r = rollup(pid);
        rss += r.rss; pss += r.pss; dirty += r.dirty; procs++;
      } catch { /* gone, or a zombie */ }
    }
    if (rss > peak.rss) { peak.rss = rss; peak.procs = procs; }
    peak.pss = Math.max(peak.pss, pss);
    peak.dirty = Math.max(peak.dirty, dirty);
  };
  const timer = setInterval(sample, POLL_MS);
  sample();
  return { stop() { clearInterval(timer); sample(); return peak; } };
}

// CPU time used so far by these processes, in ms (the first field of schedstat, in ns).
function cpuMs(pids) {
  let ns = 0;
  for (const pid of pids) {
    try { ns += Number(fs.readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ')[0]); } catch { /* gone */ }
  }
  return ns / 1e6;
}

const cmdline = (pid) => { try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { return ''; } };
const isBackend = (pid) => { const c = cmdline(pid); return c.includes('lumora-server') || c.includes(standIn); };

// ---- first contentful paint, read from the page ----------------------------------------
// The Paint Timing entry, on the wall clock: timeOrigin plus the entry's start time.
const FCP_EXPR = `JSON.stringify({ href: location.href,
  fcp: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime ?? null,
  origin: performance.timeOrigin })`;

async function webkitFcp(inspectorPort, hrefPrefix) {
  const insp = await Inspector.connect(inspectorPort, { timeout: 60000 });
  try {
    return await waitFor('the first contentful paint', async () => {
      const r = JSON.parse(await withTimeout(insp.evaluate(FCP_EXPR), 3000, 'inspector'));
      return r.href.startsWith(hrefPrefix) && r.fcp !== null && r.origin + r.fcp;
    }, { timeout: 60000, interval: 50 });
  } finally {
    insp.close();
  }
}

// Chrome DevTools Protocol: one Runtime.evaluate per poll on the page target.
async function chromiumFcp(debugPort, hrefPrefix) {
  const target = await waitFor('the Chromium page target', async () => {
    const list = await (await fetch(`http://127.0.0.1:${debugPort}/json/list`)).json();
    return list.find((t) => t.type === 'page' && t.url.startsWith(hrefPrefix));
  }, { timeout: 60000, interval: 50 });
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((res, rej) => { ws.onopen = res; ws.onerror = () => rej(new Error('CDP socket failed')); });
  let id = 0;
  const pending = new Map();
  ws.onmessage = (ev) => { const m = JSON.parse(ev.data); pending.get(m.id)?.(m); pending.delete(m.id); };
  const evaluate = (expression) => new Promise((res) => {
    pending.set(++id, (m) => res(m.result?.result?.value));
    ws.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
  });
  try {
    return await waitFor('the first contentful paint', async () => {
      const r = JSON.parse(await withTimeout(evaluate(FCP_EXPR), 3000, 'CDP'));
      return r.href.startsWith(hrefPrefix) && r.fcp !== null && r.origin + r.fcp;
    }, { timeout: 60000, interval: 50 });
  } finally {
    ws.close();
  }
}

// ---- the three contestants ---------------------------------------------------------------
function freshHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(home);
  for (const d of ['.local/share', '.cache', '.config']) fs.mkdirSync(path.join(home, d), { recursive: true });
  return home;
}
function homeEnv(ctx, home) {
  const env = { ...ctx.x.env, ...homeFolders(home), DBUS_SESSION_BUS_ADDRESS: ctx.bus.address };
  delete env.LOCALAPPDATA;
  return env;
}

// Our shell, as the desktop harness starts it, but in a session of its own so its tree can be
// found and measured. The backend (the stand-in) is its child; its subtree is left out of the
// memory sum.
async function startOurs(ctx, extraEnv = {}) {
  const info = withStandIn(makeHome('lumora-bench-'));
  tempDirs.add(info.home);
  const inspectorPort = await freePort();
  const env = shellEnv(ctx.x.env, info, inspectorPort, { DBUS_SESSION_BUS_ADDRESS: ctx.bus.address, ...extraEnv });
  const t0 = now();
  const run = launch(path.join(info.appDir, 'lumora'), [], env, info.home);
  // The stand-in logs each request before answering it, and a probe made before it listens
  // is refused without a trace, so the first line is the health probe that lets the shell go on.
  let healthy = null;
  const watch = setInterval(() => {
    try { if (fs.statSync(info.log).size > 0) { healthy = now() - t0; clearInterval(watch); } } catch { /* not yet */ }
  }, 10);
  return {
    t0, run, exclude: isBackend, inspectorPort, log: info.log,
    backendReady: () => { clearInterval(watch); return healthy; },
    firstPaint: () => webkitFcp(inspectorPort, 'lumora://localhost/'),
    async end() { await endSession(run.proc.pid); killStrays(info); removeDir(info.home); },
  };
}

async function startBare(ctx) {
  const home = freshHome('lumora-bench-bare-');
  const inspectorPort = await freePort();
  const env = { ...homeEnv(ctx, home), WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` };
  if (asRoot) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const t0 = now();
  const run = launch(bare, [ctx.pageUrl], env, home);
  return {
    t0, run,
    firstPaint: () => webkitFcp(inspectorPort, ctx.pageOrigin),
    async end() { await endSession(run.proc.pid); removeDir(home); },
  };
}

async function startChromium(ctx) {
  const home = freshHome('lumora-bench-chromium-');
  const debugPort = await freePort();
  const args = [`--app=${ctx.pageUrl}`, `--user-data-dir=${path.join(home, 'profile')}`,
    `--remote-debugging-port=${debugPort}`, '--window-size=1220,820', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (asRoot) args.unshift('--no-sandbox');
  const env = homeEnv(ctx, home);
  const t0 = now();
  const run = launch(CHROMIUM, args, env, home);
  return {
    t0, run,
    firstPaint: () => chromiumFcp(debugPort, ctx.pageOrigin),
    async end() { await endSession(run.proc.pid); removeDir(home); },
  };
}

// The screen watcher (first-frame.py), started before the contestant so it has seen the
// screen blank; resolves with the wall-clock time of the first frame with content.
async function watchScreen(ctx) {
  const w = spawn('/usr/bin/python3', [path.join(repo, 'bench/first-frame.py'), '90'],
    { env: ctx.x.env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  sessions.add(w.pid);
  let out = '', err = '';
  w.stderr.on('data', (d) => { err += d; });
  const line = (re) => new Promise((resolve, reject) => {
    const check = () => { const m = re.exec(out); if (m) resolve(m); };
    w.stdout.on('data', (d) => { out += d; check(); });
    w.on('exit', () => { check(); reject(new Error(`first-frame.py: ${err.trim() || 'ended'}`)); });
    check();
  });
  const painted = line(/paint ([\d.]+)/).then((m) => Number(m[1]));
  painted.catch(() => {});
  await line(/ready/);
  return { painted, end: () => endSession(w.pid) };
}

// One start-up: spawn, poll memory from the first moment, wait for the first frame on screen
// and read the paint entry, keep polling until SETTLE_MS after the later of the two, then end
// the whole tree.
async function startUp(ctx, start) {
  const screen = await watchScreen(ctx);
  const c = await start(ctx);
  const mem = memorySampler(c.run.proc.pid, c.exclude);
  try {
    const gone = c.run.exited.then((why) => { throw new Error(why); });
    const [frame, fcp] = await Promise.all([
      Promise.race([screen.painted, gone]),
      Promise.race([c.firstPaint(), gone]),
    ]).catch((e) => { throw new Error(`${e.message}\n--- its stderr:\n${c.run.stderr()}`); });
    await sleep(Math.max(0, Math.max(frame, fcp) + SETTLE_MS - now()));
    const peak = mem.stop();
    return {
      frameMs: frame - c.t0, fcpMs: fcp - c.t0, healthMs: c.backendReady ? c.backendReady() : null,
      rssMiB: peak.rss / 1024, pssMiB: peak.pss / 1024, dirtyMiB: peak.dirty / 1024, procs: peak.procs,
    };
  } finally {
    mem.stop();
    await screen.end();
    await c.end();
  }
}

// The shell's page through the inspector, once loaded. Each question is given up after 3 s
// and asked again, rather than waiting out the inspector's own minute. The shell puts the
// bridge into its page at the start of the document, so a loaded page has it.
async function openPage(c) {
  const insp = await Inspector.connect(c.inspectorPort, { timeout: 60000 });
  await pageReady({ evaluate: (e) => withTimeout(insp.evaluate(e), 3000, 'inspector') }, { timeout: 60000 });
  return insp;
}

// ---- the relay against a raw exchange ----------------------------------------------------
// The port of the shell's backend, from the backend's command line.
async function backendPort(c) {
  const backend = await waitFor('the backend', () => sessionMembers(c.run.proc.pid).find((m) => isBackend(m.pid)
    && cmdline(m.pid).includes('--port')));
  const argv = cmdline(backend.pid).split('\0');
  return Number(argv[argv.indexOf('--port') + 1]);
}

function rawExchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const s = net.connect(port, '127.0.0.1', () => s.write(bytes));
    s.on('data', (d) => chunks.push(d));
    s.on('error', reject);
    s.on('close', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (!text.includes('"ok":true')) reject(new Error(`unexpected answer: ${text}`));
      else resolve();
    });
  });
}

// WebKit rounds performance.now() to whole milliseconds, too coarse for one call, so each
// way is timed as a batch of calls one after another and the figure is the batch time / n.
const pageLoop = (n, call) => `(async () => {
  const t = performance.now();
  for (let i = 0; i < ${n}; i++) {
    const r = await ${call};
    if (!String(r).includes('"ok":true')) throw new Error('unexpected answer: ' + r);
  }
  return (performance.now() - t) / ${n};
})()`;
const RELAY_CALL = `window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/health', method: 'GET', body: null })`;

async function relayBench(ctx) {
  const c = await startOurs(ctx);
  try {
    const insp = await openPage(c);
    // The same server for every figure below.
    const port = await backendPort(c);
    // Byte for byte what the relay writes for this call (commands/backend_api.cpp).
    const bytes = `GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n`
      + 'Content-Length: 0\r\nConnection: close\r\n\r\n';
    const FETCH_CALL = `fetch('http://127.0.0.1:${port}/api/health').then((r) => r.text())`;
    const ways = {
      relay: (n) => insp.evaluate(pageLoop(n, RELAY_CALL)),
      raw: async (n) => {
        const t = performance.now();
        for (let i = 0; i < n; i++) await rawExchange(port, bytes);
        return (performance.now() - t) / n;
      },
      fetch: (n) => insp.evaluate(pageLoop(n, FETCH_CALL)),
    };
    const times = { relay: [], raw: [], fetch: [] };
    for (const w of Object.values(ways)) await w(20); // warm-up: JIT, the first connections
    for (let r = 0; r < ROUNDS; r++) {
      for (const [k, w] of Object.entries(ways)) {
        const t = await w(CALLS);
        if (typeof t !== 'number') throw new Error(`${k}: ${JSON.stringify(t)}`);
        times[k].push(t);
      }
    }
    insp.close();
    return times;
  } finally {
    await c.end();
  }
}

// ---- the window while a relayed call waits ---------------------------------------------------
// One relayed call that the stand-in holds WAIT_MS, as a slow search does: meanwhile the page
// records its animation frames, and clicks dispatched through the X server (xdotool) on a
// probe button of its own are timed from just before xdotool runs to the page's click
// handler (wall clock on both sides). The same clicks with no call waiting give the floor.
const PROBE = `(() => {
  window.__frames = [];
  const frame = () => { window.__frames.push(Date.now()); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  window.__clicks = [];
  const b = document.createElement('button');
  b.textContent = 'probe';
  b.style = 'position:fixed;left:300px;top:300px;width:120px;height:60px;z-index:99999';
  b.addEventListener('click', () => window.__clicks.push(Date.now()));
  document.body.appendChild(b);
  return 0;
})()`;

async function waitBench(ctx) {
  const c = await startOurs(ctx);
  try {
    const insp = await openPage(c);
    const port = await backendPort(c);
    const res = await fetch(`http://127.0.0.1:${port}/__standin/script`,
      { method: 'POST', body: JSON.stringify({ 'GET /api/wait': { delay: WAIT_MS, body: { ok: true } } }) });
    if (res.status !== 200) throw new Error(`the stand-in refused the script: ${res.status}`);
    const { stdout } = await ctx.x.x('xdotool', ['search', '--onlyvisible', '--pid', String(c.run.proc.pid), '--name', '^lumora$']);
    const wid = stdout.split('\n').filter(Boolean)[0];
    await insp.evaluate(PROBE);
    // A click, and how long it took to reach the page's handler; null if it never came.
    // The count is read before any call waits: the old shell could not answer the inspector
    // during a wait either.
    const click = async (before) => {
      const t = Date.now();
      await ctx.x.x('xdotool', ['mousemove', '--window', wid, '360', '330', 'click', '1']);
      const at = await waitFor('the click', () => insp.evaluate(`window.__clicks[${before}] || null`), { timeout: WAIT_MS * 4 });
      return at - t;
    };
    const out = { gaps: [], clicks: [], idleGaps: [], idleClicks: [] };
    // The span's own ends count as frames, so a span without any frame is one long gap.
    const longestGap = (from, to) => insp.evaluate(`(() => {
      const f = [${from}, ...window.__frames.filter((t) => t > ${from} && t < ${to}), ${to}];
      let longest = 0;
      for (let i = 1; i < f.length; i++) longest = Math.max(longest, f[i] - f[i - 1]);
      return longest;
    })()`);
    for (let r = 0; r < ROUNDS; r++) {
      // The floor: the same span and click with nothing waiting.
      const idleFrom = Date.now();
      const idleBefore = await insp.evaluate('window.__clicks.length');
      await sleep(1000);
      out.idleClicks.push(await click(idleBefore));
      await sleep(Math.max(0, idleFrom + WAIT_MS - Date.now()));
      out.idleGaps.push(await longestGap(idleFrom, Date.now()));

      const before = await insp.evaluate('window.__clicks.length');
      const from = Date.now();
      // Not awaited before the click: a shell that waits on its main thread answers the
      // inspector only after the call.
      const started = insp.evaluate(`(window.__waited = window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/wait' })
        .then(() => Date.now(), (e) => 'failed: ' + e), 0)`);
      await sleep(1000);
      out.clicks.push(await click(before));
      await started;
      const to = await insp.evaluate('window.__waited');
      if (typeof to !== 'number') throw new Error(`the relayed call: ${to}`);
      if (to - from < WAIT_MS) throw new Error(`the relayed call was answered after ${to - from} ms, before the stand-in's ${WAIT_MS}`);
      out.gaps.push(await longestGap(from, to));
    }
    insp.close();
    return out;
  } finally {
    await c.end();
  }
}

function reportWait(wait) {
  console.log(`\nthe window while one relayed call waits ${WAIT_MS} ms on the stand-in (a click made 1 s into the wait);`);
  console.log(`median (and range) of ${ROUNDS} rounds`);
  console.log(`${''.padEnd(44)}${'during the wait'.padStart(20)}${'nothing waiting'.padStart(20)}`);
  const cell = (t) => `${median(t).toFixed(0)} ms (${Math.min(...t).toFixed(0)}-${Math.max(...t).toFixed(0)})`.padStart(20);
  console.log(`${'longest gap between animation frames'.padEnd(44)}${cell(wait.gaps)}${cell(wait.idleGaps)}`);
  console.log(`${'click (xdotool) -> page click handler'.padEnd(44)}${cell(wait.clicks)}${cell(wait.idleClicks)}`);
}

// ---- the bridge's own round trip against its floor ------------------------------------------
// A no-op command of the shell (get_server_port answers a number it holds) against
// bare-webkit.c --bridge: a bare WebKit window posting a script message to a handler that answers at
// once, showing the same page in web mode (so that its animations and timers load both main
// threads alike). The difference is the bridge's own cost: reading and checking the call,
// the dispatch, the answer's JSON and the page-API wrapper.
const numberLoop = (n, call) => `(async () => {
  const t = performance.now();
  for (let i = 0; i < ${n}; i++) {
    const r = await ${call};
    if (typeof r !== 'number') throw new Error('unexpected answer: ' + r);
  }
  return (performance.now() - t) / ${n};
})()`;
const BRIDGE_CALL = `window.__LUMORA_IPC__.invoke('get_server_port')`;
const FLOOR_CALL = `window.webkit.messageHandlers.floor.postMessage({ cmd: 'get_server_port', args: {} })`;

async function bridgeBench(ctx) {
  const c = await startOurs(ctx);
  const home = freshHome('lumora-bench-floor-');
  const inspectorPort = await freePort();
  const env = { ...homeEnv(ctx, home), WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` };
  if (asRoot) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const floor = launch(bare, ['--bridge', ctx.pageUrl], env, home);
  try {
    const insp = await openPage(c);
    const floorInsp = await Inspector.connect(inspectorPort, { timeout: 60000 });
    await waitFor('the floor page', async () => (await withTimeout(floorInsp.evaluate('document.readyState'), 3000,
      'inspector')) === 'complete', { timeout: 60000 });
    const ways = {
      bridge: (n) => insp.evaluate(numberLoop(n, BRIDGE_CALL)),
      floor: (n) => floorInsp.evaluate(numberLoop(n, FLOOR_CALL)),
    };
    const times = { bridge: [], floor: [] };
    for (const w of Object.values(ways)) await w(50); // warm-up
    // Short rounds taking turns, so that both ways see the same load of the machine; the
    // ratio is taken per pair of rounds.
    for (let r = 0; r < ROUNDS * 5; r++) {
      for (const [k, w] of Object.entries(ways)) {
        const t = await w(CALLS);
        if (typeof t !== 'number') throw new Error(`${k}: ${JSON.stringify(t)}`);
        times[k].push(t);
      }
    }
    insp.close();
    floorInsp.close();
    return times;
  } finally {
    await endSession(floor.proc.pid);
    removeDir(home);
    await c.end();
  }
}


// ---- rendering a long note in the shell ----------------------------------------------------
// The inspector takes no message of a note's size at once: the text goes over in pieces,
// each stored at its own place, so that a piece that arrives twice does no harm; what the
// page then holds is checked against the text (length and a checksum) and sent again if it
// differs (seen now and then on a loaded machine).
const checksumOf = (t) => {
  let h = 0;
  for (let i = 0; i < t.length; i++) h = (Math.imul(h, 31) + t.charCodeAt(i)) | 0;
  return h;
};
const checksum = `(${checksumOf})`; // the same function, run in the page

async function pageVariable(insp, name, text) {
  const v = `window[${JSON.stringify(name)}]`;
  for (let attempt = 1; ; attempt++) {
    await insp.evaluate(`(window.__benchParts = [], 1)`);
    for (let i = 0; i < text.length; i += 8000) {
      await insp.evaluate(`(window.__benchParts[${i / 8000}] = ${JSON.stringify(text.slice(i, i + 8000))}, 1)`);
    }
    const got = await insp.evaluate(`(() => { ${v} = window.__benchParts.join(''); delete window.__benchParts;
      return [${v}.length, ${checksum}(${v})]; })()`);
    if (got[0] === text.length && got[1] === checksumOf(text)) return;
    const why = `the page got ${got[0]} characters of ${name}, not ${text.length}${got[0] === text.length ? ' (other characters)' : ''}`;
    if (attempt === 3) throw new Error(why);
    console.error(`bench: ${why}; sending it again`);
  }
}

// `act` done, then the styles resolved, a forced layout and the next frame, each from the
// moment `act` begins; `before` runs first, untimed.
const timedNote = (before, act) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  ${before}
  const note = document.getElementById('md-render-container');
  const t0 = performance.now();
  ${act}
  const t1 = performance.now();
  getComputedStyle(note.lastElementChild || note).color;
  const ts = performance.now();
  note.getBoundingClientRect();
  document.body.offsetHeight;
  const t2 = performance.now();
  await frame();
  const t3 = performance.now();
  return { script: t1 - t0, style: ts - t0, layout: t2 - t0, frame: t3 - t0 };
})()`;

// The 5,000-line note as a history entry, reopened the way a user does: the history view, a
// press on the card. Timed in the page, from the press: the press handled (the whole
// rendering, as the page does it), then the styles resolved (a computed style of the note's
// last block), then a forced layout, then the next frame (its paint included).
const REOPEN = timedNote(`document.querySelector('.nav-item[data-view="history"]').click();
  await frame();
  await new Promise((r) => setTimeout(r, 300));`, `document.querySelector('#history-list .history-card').click();`);

// What the same press costs without any note: the switch from the history view to the fetch
// view alone, to its next frame. The reopen makes that switch too, and it repaints the whole
// window.
const SWITCH_ONLY = `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  document.querySelector('.nav-item[data-view="history"]').click();
  await frame();
  await new Promise((r) => setTimeout(r, 300));
  const t0 = performance.now();
  document.querySelector('.nav-item[data-view="fetch"]').click();
  await frame();
  return performance.now() - t0;
})()`;

// The floor: the same markup (the renderer's output, read from the shell) placed in one step
// into an empty box of the note pane's size, under the page's own style sheet and theme, in a
// bare WebKit window (bare-webkit.c) showing nothing else. Timed as REOPEN times the shell:
// placed, styles resolved, laid out, the next frame. Like the shell's, each placing replaces
// the markup the previous one left.
const PLACE = timedNote('', 'note.innerHTML = window.__benchMarkup;');

// Reads a long text out of the page in pieces, checked as pageVariable checks what it writes.
async function readPageText(insp, expr) {
  const [length, sum] = await insp.evaluate(`(() => { const t = window.__benchOut = String(${expr}); return [t.length, ${checksum}(t)]; })()`);
  for (let attempt = 1; ; attempt++) {
    let text = '';
    for (let i = 0; i < length; i += 8000) text += await insp.evaluate(`window.__benchOut.slice(${i}, ${i + 8000})`);
    if (text.length === length && checksumOf(text) === sum) return text;
    const why = `read ${text.length} characters of the page's text, not ${length}${text.length === length ? ' (other characters)' : ''}`;
    if (attempt === 3) throw new Error(why);
    console.error(`bench: ${why}; reading it again`);
  }
}

async function startFloor(ctx, markup, style, box) {
  const home = freshHome('lumora-bench-floor-');
  const file = path.join(home, 'floor.html');
  fs.writeFileSync(file, `<!DOCTYPE html><html lang="zh-CN" data-theme="${box.theme}"><head><meta charset="UTF-8">`
    + `<style>${style}</style></head><body>`
    + `<div class="studio-scroll" style="width: ${box.width}px; height: ${box.height}px">`
    + '<div class="markdown-body" id="md-render-container"></div></div></body></html>');
  const inspectorPort = await freePort();
  const env = { ...homeEnv(ctx, home), WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` };
  if (asRoot) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const run = launch(bare, [`file://${file}`], env, home);
  const insp = await Inspector.connect(inspectorPort, { timeout: 60000 });
  await waitFor('the floor page', async () => (await withTimeout(insp.evaluate('document.readyState'), 3000,
    'inspector')) === 'complete', { timeout: 60000 });
  await pageVariable(insp, '__benchMarkup', markup);
  return {
    insp,
    async end() { insp.close(); await endSession(run.proc.pid); removeDir(home); },
  };
}

// One evaluation of `expr` recorded with WebKit's timeline (style, layout, paint, script
// records) and its sampling profiler. Returns the total time of each kind of record (a
// record's own time, its children's taken out), the area of each paint, and the sampled
// script functions by their own samples.
async function profiled(insp, expr) {
  const events = [];
  const samples = [];
  const previous = insp.ws.onmessage;
  insp.ws.onmessage = (ev) => {
    previous(ev);
    const msg = JSON.parse(ev.data);
    if (msg.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(msg.params.message);
    if (inner.method === 'Timeline.eventRecorded') events.push(inner.params.record);
    if (inner.method === 'ScriptProfiler.trackingComplete' && inner.params.samples) samples.push(...inner.params.samples.stackTraces);
  };
  try {
    await insp.send('Timeline.enable').catch(() => {});
    await insp.send('Timeline.setInstruments', { instruments: ['ScriptProfiler', 'Timeline'] });
    await insp.send('ScriptProfiler.startTracking', { includeSamples: true }).catch(() => {});
    await insp.send('Timeline.start', {});
    await insp.evaluate(expr);
    await sleep(200);
    await insp.send('Timeline.stop');
    await insp.send('ScriptProfiler.stopTracking');
    await waitFor('the profile', () => samples.length > 0 || null, { timeout: 10000 }).catch(() => {});
  } finally {
    insp.ws.onmessage = previous;
  }
  const kinds = new Map();
  const paints = [];
  const walk = (r) => {
    const children = r.children || [];
    const inner = children.reduce((t, c) => t + ((c.endTime ?? c.startTime) - c.startTime), 0);
    const own = ((r.endTime ?? r.startTime) - r.startTime - inner) * 1000;
    kinds.set(r.type, (kinds.get(r.type) || 0) + Math.max(0, own));
    if (r.type === 'Paint' && r.data) paints.push(r.data);
    for (const c of children) walk(c);
  };
  for (const e of events) walk(e);
  const functions = new Map();
  for (const s of samples) {
    const top = s.stackFrames && s.stackFrames[0];
    const at = top && (top.expressionLocation ? top.expressionLocation.line : top.line);
    const name = top ? `${top.name || '(anonymous)'}:${at}` : '(no script)';
    functions.set(name, (functions.get(name) || 0) + 1);
  }
  return { kinds: [...kinds].sort((a, b) => b[1] - a[1]), paints, functions: [...functions].sort((a, b) => b[1] - a[1]), samples: samples.length };
}

function reportProfile(label, p) {
  console.log(`\n${label}: WebKit's timeline and sampling profiler`);
  // WebKit 2.50 leaves the records' times at 0 unless the inspector's Page domain is on, which
  // makes every paint repaint the whole window; the areas painted still tell what ran.
  const timed = p.kinds.filter(([, ms]) => ms >= 0.5);
  for (const [k, ms] of timed) console.log(`  ${k.padEnd(28)}${`${ms.toFixed(1)} ms`.padStart(10)}`);
  const areas = new Map();
  for (const d of p.paints) {
    const c = d.clip || [];
    const key = c.length === 8 ? `${c[2] - c[0]}x${c[5] - c[1]} at ${c[0]},${c[1]}` : JSON.stringify(d);
    areas.set(key, (areas.get(key) || 0) + 1);
  }
  console.log(`  areas painted (width x height at x,y: times): ${[...areas].map(([k, n]) => `${k}: ${n}`).join('; ') || 'none'}`);
  console.log(`  sampled script (${p.samples} samples), own samples of the top functions (name:line):`);
  for (const [name, n] of p.functions.slice(0, 16)) console.log(`    ${name.padEnd(40)}${String(n).padStart(6)}`);
}

async function renderBench(ctx) {
  const c = await startOurs(ctx);
  let floor = null;
  try {
    const insp = await openPage(c);
    const markdown = longNote({ lines: 5000 });
    const lines = markdown.split('\n');
    const entry = { title: '长笔记', bvid: 'BV1xx411c7mD', path: '/notes/long.md', markdown, meta: {}, frames: [], time: '' };
    await pageVariable(insp, '__benchHistory', JSON.stringify([entry]));
    await insp.evaluate(`(localStorage.setItem('lumora-history', window.__benchHistory), 1)`);
    // The warm-up (JIT, fonts) keeps the markup the renderer places, byte for byte: the
    // note's container hands what is assigned to it on to the element's own setter.
    await insp.evaluate(`(() => {
      const note = document.getElementById('md-render-container');
      const own = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
      Object.defineProperty(note, 'innerHTML', { configurable: true, get() { return own.get.call(this); },
        set(v) { window.__benchPlaced = String(v); own.set.call(this, v); } });
      return 1;
    })()`);
    await insp.evaluate(REOPEN);
    await insp.evaluate(`(delete document.getElementById('md-render-container').innerHTML, 1)`);
    // That markup, in a box of the size the shell gives the note's scrolling area.
    const markup = await readPageText(insp, 'window.__benchPlaced');
    const style = await readPageText(insp, "document.querySelector('style').textContent");
    const box = JSON.parse(await insp.evaluate(`JSON.stringify((() => {
      const pane = document.getElementById('studio-scroll');
      return { width: pane.offsetWidth, height: pane.offsetHeight, theme: document.documentElement.getAttribute('data-theme') };
    })())`));
    floor = await startFloor(ctx, markup, style, box);
    await floor.insp.evaluate(PLACE); // warm-up
    const times = { script: [], style: [], layout: [], frame: [], switchOnly: [] };
    const floorTimes = { script: [], style: [], layout: [], frame: [] };
    // Taking turns, so that both see the same load of the machine; the ratio is per pair. A
    // pair the inspector fails (now and then on a loaded machine it loses the promise it
    // awaits) is measured again, up to RENDERS times in all.
    let failures = 0;
    for (let i = 0; i < RENDERS; i++) {
      let t, f, s;
      try {
        t = await insp.evaluate(REOPEN);
        f = await floor.insp.evaluate(PLACE);
        s = await insp.evaluate(SWITCH_ONLY);
        for (const r of [t, f]) if (!r || typeof r.frame !== 'number') throw new Error(`page answered ${JSON.stringify(r)}`);
      } catch (e) {
        if (++failures > RENDERS) throw e;
        console.error(`bench: render pair ${i + 1} failed (${e.message}); measuring it again`);
        i--;
        continue;
      }
      for (const k of ['script', 'style', 'layout', 'frame']) times[k].push(t[k]);
      for (const k of ['script', 'style', 'layout', 'frame']) floorTimes[k].push(f[k]);
      times.switchOnly.push(s);
    }
    times.failures = failures;
    const profiles = PROFILE ? { shell: await profiled(insp, REOPEN), floor: await profiled(floor.insp, PLACE) } : null;
    insp.close();
    return { profiles, times, floorTimes, box, markupLength: markup.length, lines: lines.length, images: lines.filter((l) => l.startsWith('![')).length };
  } finally {
    if (floor) await floor.end();
    await c.end();
  }
}

// ---- the shell with WebKit's compositing off and on -------------------------------------
// The share of one core the shell's tree (backend left out) uses over `ms`.
async function cpuShare(c, ms) {
  const pids = sessionWithout(c.run.proc.pid, c.exclude);
  const c0 = cpuMs(pids);
  const t0 = performance.now();
  await sleep(ms);
  return (cpuMs(pids) - c0) / (performance.now() - t0);
}

// One start-up of the shell with WEBKIT_DISABLE_COMPOSITING_MODE set to `value` (the shell
// keeps a value it is given): time to the first frame, peak memory until SETTLE_MS after
// it, then the CPU share while the title bar's dot pulses and while every animation is
// stopped, and whether the window shows the page at all.
async function compositingRun(ctx, value, cpuMs) {
  const screen = await watchScreen(ctx);
  const c = await startOurs(ctx, { WEBKIT_DISABLE_COMPOSITING_MODE: value });
  const mem = memorySampler(c.run.proc.pid, c.exclude);
  try {
    const gone = c.run.exited.then((why) => { throw new Error(why); });
    const frame = await Promise.race([screen.painted.then((t) => t - c.t0),
      sleep(30000).then(() => null), gone]);
    await sleep(SETTLE_MS);
    const peak = mem.stop();
    const insp = await Inspector.connect(c.inspectorPort, { timeout: 60000 });
    await pageReady({ evaluate: (e) => withTimeout(insp.evaluate(e), 3000, 'inspector') }, { timeout: 60000 });
    const pulse = await cpuShare(c, cpuMs);
    await insp.evaluate(`(() => { const s = document.createElement('style');
      s.textContent = '*, *::before, *::after { animation: none !important; }';
      document.head.appendChild(s); return 0; })()`);
    await sleep(500);
    const idle = await cpuShare(c, cpuMs);
    insp.close();
    return { frameMs: frame, pssMiB: peak.pss / 1024, rssMiB: peak.rss / 1024, pulse, idle };
  } finally {
    mem.stop();
    await screen.end();
    await c.end();
  }
}

// ---- a large relay answer: the shell's memory -----------------------------------------------
// One GET whose answer is LARGE_MB megabytes of JSON-like ASCII text (quotes and escapes
// included, as a note's JSON has them), relayed to the page, which keeps only its length. The
// figure is each process's peak resident memory during the call over its resident memory
// just before: the peak is reset through /proc/PID/clear_refs and read as VmHWM.
const LARGE_CHUNK = (() => {
  const piece = '{"t":"a line of a note, with \\"quotes\\" and a\\nbreak","n":12345},';
  return piece.repeat(Math.ceil(1000 / piece.length)).slice(0, 999) + '\n';
})();

function statusKiB(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

async function largeAnswerBench(ctx) {
  const c = await startOurs(ctx);
  try {
    const insp = await openPage(c);
    const port = await backendPort(c);
    const repeat = Math.round((LARGE_MB * 1e6) / LARGE_CHUNK.length);
    const bytes = repeat * LARGE_CHUNK.length;
    const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, {
      method: 'POST',
      body: JSON.stringify({ 'GET /api/large': { body: LARGE_CHUNK, repeat, contentType: 'text/plain' } }),
    });
    if (!res.ok) throw new Error(`the stand-in refused the script: ${await res.text()}`);
    const shellPid = c.run.proc.pid;
    const webPids = () => sessionMembers(shellPid).map((m) => m.pid)
      .filter((pid) => cmdline(pid).includes('WebKitWebProcess'));
    const rounds = [];
    for (let r = 0; r < 3; r++) {
      await sleep(1000);
      const pids = [shellPid, ...webPids()];
      const before = new Map(pids.map((pid) => [pid, statusKiB(pid, 'VmRSS')]));
      for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
      const t = performance.now();
      const length = await insp.evaluate(`window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/large' })
        .then((text) => text.length)`);
      const ms = performance.now() - t;
      if (length !== bytes) throw new Error(`the page got ${JSON.stringify(length)} characters, not ${bytes}`);
      const growth = (pid) => (statusKiB(pid, 'VmHWM') - before.get(pid)) * 1024;
      rounds.push({ ms, shell: growth(shellPid), web: pids.slice(1).reduce((sum, pid) => sum + growth(pid), 0) });
    }
    insp.close();
    return { bytes, rounds };
  } finally {
    await c.end();
  }
}

function reportBridge(bridge) {
  const rounds = bridge.bridge.length;
  console.log(`\nA no-op command's round trip (get_server_port): ${rounds} rounds of ${CALLS} calls one after another`);
  console.log('per way, the two ways taking turns; time per call = round time / calls; median (and range) over the rounds');
  console.log(`${''.padEnd(56)}${'per call'.padStart(10)}${'range'.padStart(18)}`);
  for (const [k, label] of [['bridge', "shell page invoke('get_server_port')"],
    ['floor', 'floor: bare WebKit page, script message answered at once']]) {
    const t = bridge[k];
    const range = `${Math.min(...t).toFixed(3)}-${Math.max(...t).toFixed(3)} ms`;
    console.log(`${label.padEnd(56)}${`${median(t).toFixed(3)} ms`.padStart(10)}${range.padStart(18)}`);
  }
  const ratios = bridge.bridge.map((t, i) => t / bridge.floor[i]);
  console.log(`bridge / floor: ${median(ratios).toFixed(2)} (median of the ${rounds} pairs of rounds; `
    + `${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})${times.failures ? `; ${times.failures} failed pairs measured again` : ''}`);
  if (profiles) {
    reportProfile('one reopen in the shell', profiles.shell);
    reportProfile('one placing of the floor', profiles.floor);
  }
}

function reportLargeAnswer(large) {
  const mb = (b) => `${(b / 1e6).toFixed(0)} MB`;
  console.log(`\nA relayed answer of ${mb(large.bytes)} (${large.bytes} bytes of ASCII text): peak resident memory during the call`);
  console.log('over resident memory just before it, per call');
  console.log(`${'call'.padEnd(6)}${'time'.padStart(10)}${'shell process'.padStart(16)}${'x answer'.padStart(10)}${'web process'.padStart(14)}${'x answer'.padStart(10)}`);
  large.rounds.forEach((r, i) => {
    console.log(`${String(i + 1).padEnd(6)}${`${r.ms.toFixed(0)} ms`.padStart(10)}${mb(r.shell).padStart(16)}${(r.shell / large.bytes).toFixed(2).padStart(10)}${mb(r.web).padStart(14)}${(r.web / large.bytes).toFixed(2).padStart(10)}`);
  });
}

async function compositingBench(ctx, runs) {
  const modes = { off: '1', on: '0' };
  const results = { off: [], on: [] };
  for (let i = 0; i < runs; i++) {
    for (const [k, value] of Object.entries(modes)) {
      const r = await compositingRun(ctx, value, 5000);
      results[k].push(r);
      console.error(`compositing ${k} run ${i + 1}/${runs}: frame ${r.frameMs === null ? 'none' : `${r.frameMs.toFixed(0)} ms`}  PSS ${r.pssMiB.toFixed(1)} MiB  RSS ${r.rssMiB.toFixed(1)} MiB  CPU pulse ${(r.pulse * 100).toFixed(1)} %  idle ${(r.idle * 100).toFixed(1)} %`);
    }
  }
  return results;
}

function reportCompositing(results) {
  const m = (k, f) => median(results[k].map((r) => r[f]));
  console.log(`\nthe shell with WebKit's compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1) and on (=0): median of ${results.off.length} runs`);
  console.log(`${''.padEnd(40)}${'off'.padStart(12)}${'on'.padStart(12)}`);
  const painted = (k) => results[k].filter((r) => r.frameMs !== null).length;
  const row = (label, f, fmt) => console.log(`${label.padEnd(40)}${fmt(m('off', f)).padStart(12)}${fmt(m('on', f)).padStart(12)}`);
  console.log(`${'window painted (runs)'.padEnd(40)}${`${painted('off')}/${results.off.length}`.padStart(12)}${`${painted('on')}/${results.on.length}`.padStart(12)}`);
  const ms = (v) => (v === null ? 'none' : `${v.toFixed(0)} ms`);
  const framed = (k) => results[k].filter((r) => r.frameMs !== null).map((r) => r.frameMs);
  console.log(`${'exec -> first frame on screen'.padEnd(40)}${ms(framed('off').length ? median(framed('off')) : null).padStart(12)}${ms(framed('on').length ? median(framed('on')) : null).padStart(12)}`);
  row('peak PSS, process tree', 'pssMiB', (v) => `${v.toFixed(1)} MiB`);
  row('peak RSS, process tree', 'rssMiB', (v) => `${v.toFixed(1)} MiB`);
  row('CPU, title-bar dot pulsing (one core)', 'pulse', (v) => `${(v * 100).toFixed(1)} %`);
  row('CPU, all animations stopped', 'idle', (v) => `${(v * 100).toFixed(1)} %`);
}

// ---- CPU of the idle window with the pill's pulsing dot ------------------------------------
// Three ways of showing the dot, switched in the running page by a style sheet of the bench:
// the page as it is; the same pulse as an animation that runs every frame (what the page did
// before it stepped the pulse); no animation at all.
const PULSE_WAYS = {
  page: '',
  'every frame': '@keyframes bench-pulse { 0%, 100% { opacity: 1; transform: scale(1); } 50% { opacity: 0.5; transform: scale(0.85); } }'
    + ' .tray-dot { animation: bench-pulse 2s ease-in-out infinite !important; }',
  off: '.tray-dot { animation: none !important; }',
};

// With compositing off (the shell's own choice when nothing is set) and on.
async function idleBench(ctx) {
  const out = {};
  for (const [mode, value] of [['off', '1'], ['on', '0']]) {
    const c = await startOurs(ctx, { WEBKIT_DISABLE_COMPOSITING_MODE: value });
    try {
      const insp = await openPage(c);
      await insp.evaluate(`(() => { const s = document.createElement('style'); s.id = 'bench-pulse'; document.head.appendChild(s); return 1; })()`);
      out[mode] = {};
      for (let r = 0; r < ROUNDS; r++) {
        for (const [way, css] of Object.entries(PULSE_WAYS)) {
          await insp.evaluate(`(document.getElementById('bench-pulse').textContent = ${JSON.stringify(css)}, 1)`);
          await sleep(1000);
          (out[mode][way] = out[mode][way] || []).push((await cpuShare(c, IDLE_MS)) * 100);
        }
      }
      insp.close();
    } finally {
      await c.end();
    }
  }
  return out;
}

// ---- main ----------------------------------------------------------------------------------
async function main() {
  for (const f of [binary, CHROMIUM]) if (!fs.existsSync(f)) throw new Error(`missing ${f} (build first / scripts/install-deps)`);
  fs.mkdirSync(buildDir, { recursive: true });
  const cflags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  execFileSync('cc', ['-O2', '-o', bare, path.join(repo, 'bench', 'bare-webkit.c'), ...cflags.trim().split(/\s+/)],
    { stdio: 'inherit' });

  const x = await startDisplay();
  cleanups.push(() => x.stop());
  const busDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-bus-'));
  tempDirs.add(busDir);
  const bus = await startSessionBus(busDir);
  cleanups.push(() => bus.stop());

  // The page in web mode, for the bare window and Chromium.
  const port = await freePort();
  const server = launch('node', [path.join(standIn, 'server.js'), 'serve-ui', '--port', String(port)],
    { ...process.env, LUMORA_UI_TOKEN: 'bench-token' });
  const pageUrl = `http://127.0.0.1:${port}/#token=bench-token`;
  const pageOrigin = `http://127.0.0.1:${port}/`;
  await waitFor('the stand-in', async () => (await fetch(`${pageOrigin}api/health`)).ok);
  const ctx = { x, bus, pageUrl, pageOrigin };

  const kinds = { shell: startOurs, bare: startBare, chromium: startChromium };
  const results = { shell: [], bare: [], chromium: [] };
  // Interleaved, so that drift of the machine spreads over all three.
  for (let i = 0; SECTIONS.has('startup') && i < RUNS; i++) {
    for (const [k, start] of Object.entries(kinds)) {
      const r = await startUp(ctx, start);
      results[k].push(r);
      console.error(`run ${i + 1}/${RUNS} ${k.padEnd(8)} frame ${r.frameMs.toFixed(0)} ms  FCP ${r.fcpMs.toFixed(0)} ms${r.healthMs === null ? '' : ` (backend healthy at ${r.healthMs.toFixed(0)} ms)`}  RSS ${r.rssMiB.toFixed(1)} MiB  PSS ${r.pssMiB.toFixed(1)} MiB  dirty ${r.dirtyMiB.toFixed(1)} MiB  ${r.procs} processes`);
    }
  }
  const relay = SECTIONS.has('relay') ? await relayBench(ctx) : null;
  const wait = SECTIONS.has('wait') ? await waitBench(ctx) : null;
  const bridge = SECTIONS.has('bridge') ? await bridgeBench(ctx) : null;
  const large = SECTIONS.has('large') ? await largeAnswerBench(ctx) : null;
  const render = SECTIONS.has('render') ? await renderBench(ctx) : null;
  const idle = SECTIONS.has('idle') ? await idleBench(ctx) : null;
  const compositing = SECTIONS.has('compositing') ? await compositingBench(ctx, COMPOSITING_RUNS) : null;
  header();
  if (SECTIONS.has('startup')) report(results);
  if (relay) reportRelay(relay);
  if (wait) reportWait(wait);
  if (bridge) reportBridge(bridge);
  if (large) reportLargeAnswer(large);
  if (render) reportRender(render);
  if (idle) reportIdle(idle);
  if (compositing) reportCompositing(compositing);
}

function header() {
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  console.log(`\nlumora bench, ${new Date().toISOString()}, ${cores} CPUs, load average ${os.loadavg()[0].toFixed(1)}, WebKitGTK ${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim()}, ${execFileSync(CHROMIUM, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()}`);
}

function report(results) {
  const m = (k, f) => median(results[k].map((r) => r[f]));
  const row = (label, f, digits, unit) => {
    const [a, b, c] = ['shell', 'bare', 'chromium'].map((k) => m(k, f));
    const cell = (v) => `${v.toFixed(digits)} ${unit}`.padStart(14);
    return `${label.padEnd(38)}${cell(a)}${cell(b)}${cell(c)}${(a / b).toFixed(2).padStart(12)}${(a / c).toFixed(2).padStart(15)}`;
  };
  console.log(`start-up and memory: median of ${RUNS} runs each; memory peak polled every ${POLL_MS} ms until ${SETTLE_MS} ms after the first paint\n`);
  console.log(`${''.padEnd(38)}${'(a) shell'.padStart(14)}${'(b) bare'.padStart(14)}${'(c) chromium'.padStart(14)}${'shell/bare'.padStart(12)}${'shell/chromium'.padStart(15)}`);
  console.log(row('exec -> first frame on screen', 'frameMs', 0, 'ms'));
  console.log(row('exec -> first-contentful-paint entry', 'fcpMs', 0, 'ms'));
  console.log(row('peak RSS, process tree', 'rssMiB', 1, 'MiB'));
  console.log(row('peak PSS, process tree', 'pssMiB', 1, 'MiB'));
  console.log(row('peak private dirty, process tree', 'dirtyMiB', 1, 'MiB'));
  console.log(row('processes (at the RSS peak)', 'procs', 0, ''));
  console.log(`(a) includes spawning its backend and waiting for its health check: its first health request reached the`);
  console.log(`    backend ${m('shell', 'healthMs').toFixed(0)} ms after exec (median). The backend's own processes are not in (a)'s memory.`);

}

function reportRelay(relay) {
  console.log(`\nGET /api/health on the shell's backend: ${ROUNDS} rounds of ${CALLS} calls one after another per way;`);
  console.log('time per call = round time / calls; median (and range) over the rounds');
  console.log(`${''.padEnd(44)}${'per call'.padStart(10)}${'range'.padStart(18)}${'vs raw'.padStart(8)}`);
  const raw = median(relay.raw);
  for (const [k, label] of [['relay', "page invoke('backend_api') (relay)"], ['raw', 'raw TCP exchange from Node, same bytes'],
    ['fetch', 'page fetch() to the backend']]) {
    const t = relay[k];
    const range = `${Math.min(...t).toFixed(3)}-${Math.max(...t).toFixed(3)} ms`;
    console.log(`${label.padEnd(44)}${`${median(t).toFixed(3)} ms`.padStart(10)}${range.padStart(18)}${(median(t) / raw).toFixed(2).padStart(8)}`);
  }
}

function reportRender({ profiles, times, floorTimes, box, markupLength, lines, images }) {
  const range = (t) => `${Math.min(...t).toFixed(0)}-${Math.max(...t).toFixed(0)} ms`;
  console.log(`\nreopening a ${lines}-line note (${images} image lines) from the history, in the shell, against the floor:`);
  console.log(`the same ${markupLength}-character markup placed in one step into a ${box.width}x${box.height} box under the page's style`);
  console.log(`sheet in a bare WebKit window; taking turns, median (and range) of ${RENDERS}; ratio per pair`);
  console.log(`${''.padEnd(44)}${'shell'.padStart(10)}${'range'.padStart(14)}${'floor'.padStart(10)}${'range'.padStart(14)}${'ratio'.padStart(8)}`);
  for (const [k, label] of [['script', 'press handled (markup built and placed)'], ['style', '... and styles resolved'],
    ['layout', '... and laid out (forced layout)'], ['frame', '... and the next frame']]) {
    const ratios = times[k].map((t, i) => t / floorTimes[k][i]);
    console.log(`${label.padEnd(44)}${`${median(times[k]).toFixed(0)} ms`.padStart(10)}${range(times[k]).padStart(14)}`
      + `${`${median(floorTimes[k]).toFixed(0)} ms`.padStart(10)}${range(floorTimes[k]).padStart(14)}${median(ratios).toFixed(2).padStart(8)}`);
  }
  const t = times.switchOnly;
  console.log(`${'view switch alone, to its next frame'.padEnd(44)}${`${median(t).toFixed(0)} ms`.padStart(10)}${range(t).padStart(14)}`);
  const ratios = times.frame.map((x, i) => x / floorTimes.frame[i]);
  console.log(`reopen / floor, to the next frame: ${median(ratios).toFixed(2)} (median of the ${ratios.length} pairs; `
    + `${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})${times.failures ? `; ${times.failures} failed pairs measured again` : ''}`);
  if (profiles) {
    reportProfile('one reopen in the shell', profiles.shell);
    reportProfile('one placing of the floor', profiles.floor);
  }
}

function reportIdle(idle) {
  console.log(`\nCPU of the shell's processes (less the backend), window idle, pill dot showing: % of one core over ${IDLE_MS} ms;`);
  console.log(`median of ${ROUNDS} rounds`);
  console.log(`${''.padEnd(44)}${'compositing off'.padStart(16)}${'compositing on'.padStart(16)}`);
  for (const [way, label] of [['page', 'the page as it is (stepped pulse)'], ['every frame', 'the pulse as an every-frame animation'],
    ['off', 'no animation']]) {
    console.log(`${label.padEnd(44)}${`${median(idle.off[way]).toFixed(1)} %`.padStart(16)}${`${median(idle.on[way]).toFixed(1)} %`.padStart(16)}`);
  }
}

try {
  await main();
} catch (e) {
  console.error(`bench failed: ${e.stack || e}`);
  process.exitCode = 1;
} finally {
  await cleanupAll();
  // A paint wait that lost its race may still be polling; nothing of it is wanted any more.
  process.exit();
}
