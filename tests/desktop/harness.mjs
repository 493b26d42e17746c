// Runs the real lumora binary on a virtual X display with a window manager (and, when asked,
// a tray host), and drives its page through WebKit's remote inspector.
import { before, after } from 'node:test';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, freePort, firstLine, waitFor as waitWithin } from '../common.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const binary = process.env.LUMORA_BINARY || path.join(repo, 'build/desktop/lumora');
export const standIn = path.join(repo, 'tests/stand-in-backend');

export { sleep, freePort };

// A real display and a real shell are slow to come, the more so on a loaded machine: 60 s
// unless told otherwise. Only a test that fails waits that long.
export function waitFor(what, fn, { timeout = 60000, interval = 100 } = {}) {
  return waitWithin(what, fn, { timeout, interval });
}

// One X display with openbox (and trayer when `tray`), for the life of a test file.
export async function startDisplay({ tray = false, width = 1600, height = 1000 } = {}) {
  // A key the tests press is not repeated (not within a minute): on a loaded machine its
  // release can come later than the usual repeat delay, and a repeated Down in a menu picks
  // the row below.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
    '-ardelay', '65000'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = (await firstLine(xvfb, { stream: xvfb.stdio[3], ended: (code) => `Xvfb ended with ${code}` })).trim();
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory' };
  const children = [xvfb];
  try {
    await startDesktop(env, children, tray);
  } catch (e) {
    // Nothing is left running: a child still going would keep the test file from ending.
    for (const c of children.reverse()) await ended(c);
    throw new Error(`${e.message} (on ${display})`);
  }
  return {
    display,
    env,
    x: (cmd, args, opts = {}) => run(cmd, args, { env, ...opts }),
    // Each one is waited for: an X server still going away could be taken for the next
    // file's, which may be given the same display number.
    async stop() {
      for (const c of children.reverse()) await ended(c);
    },
  };
}

// The window manager, and the tray host when asked, on the display of `env`; each child
// started goes into `children`.
async function startDesktop(env, children, tray) {
  // Seldom, on a loaded machine, openbox never takes the display; a second one started then
  // does. A wait that ran out says what each one printed.
  const said = [];
  for (let attempt = 1; ; attempt++) {
    const wm = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    children.push(wm);
    let wmSaid = '';
    wm.stderr.on('data', (d) => { wmSaid += d; });
    try {
      await waitFor('the window manager', async () => {
        if (wm.exitCode !== null || wm.signalCode !== null) {
          throw new Error(`openbox ended with ${wm.exitCode ?? wm.signalCode}`);
        }
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
        return stdout.includes('window id');
      }, { timeout: 20000 });
      break;
    } catch (e) {
      said.push(`${e.message}; it said ${JSON.stringify(wmSaid.trim())}`);
      await ended(children.pop());
      if (attempt === 3) throw new Error(`no window manager: ${said.join(' / ')}`);
    }
  }
  if (tray) {
    const host = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
      '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true', '--expand', 'false'], { env, stdio: 'ignore' });
    children.push(host);
    // A shell started before the host took the tray would begin without one.
    await waitFor('the tray host', async () => {
      const { stdout } = await run('python3', [path.join(here, 'selection-owner.py'), '_NET_SYSTEM_TRAY_S0'], { env });
      return stdout.trim() !== '0';
    });
  }
}

// Ends a child and waits until it has: SIGTERM, then SIGKILL after 10 s.
async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await gone;
  clearTimeout(killer);
}

// The display of one test file: started before its first test, stopped after its last, when
// every home listed in `homes` is also cleared away with whatever still runs for it.
// `newHome` makes a home (see makeHome), with the stand-in backend unless `backend` is false,
// and lists it there.
export function useDisplay(options = {}) {
  const display = {
    homes: [],
    newHome(prefix, { backend = true } = {}) {
      const home = makeHome(prefix);
      display.homes.push(home);
      return backend ? withStandIn(home) : home;
    },
  };
  before(async () => {
    Object.assign(display, await startDisplay(options));
  });
  after(async () => {
    await display.stop?.();
    for (const home of display.homes) {
      killStrays(home);
      fs.rmSync(home.home, { recursive: true, force: true });
    }
  });
  return display;
}

// A fresh home for one run of the shell: its data folders, and a folder holding a copy of
// the binary with the stand-in backend beside it as the `lumora-server` candidate.
export function makeHome(name = 'lumora-desktop-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), name));
  for (const d of ['.local/share', '.cache', '.config', 'app']) fs.mkdirSync(path.join(home, d), { recursive: true });
  const appDir = path.join(home, 'app');
  fs.copyFileSync(binary, path.join(appDir, 'lumora'));
  fs.chmodSync(path.join(appDir, 'lumora'), 0o755);
  return { home, appDir, log: path.join(home, 'standin.jsonl') };
}

// The stand-in's own wrapper, linked in: through the link's target it finds server.js.
export function withStandIn(homeInfo) {
  fs.symlinkSync(path.join(standIn, 'lumora-server'), path.join(homeInfo.appDir, 'lumora-server'));
  return homeInfo;
}

// Every process running for this home, found by the home's log path in its environment.
export function homePids(homeInfo) {
  const pids = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (env.includes(`LUMORA_STANDIN_LOG=${homeInfo.log}\0`)) pids.push(Number(pid));
    } catch {
      // gone already, or not ours to read
    }
  }
  return pids;
}

// Whether a process is still running (not gone, not a zombie).
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// Ends every process still running for this home (the backend outlives the shell by
// design).
export function killStrays(homeInfo) {
  for (const pid of homePids(homeInfo)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
}

export function standInLog(homeInfo) {
  if (!fs.existsSync(homeInfo.log)) return [];
  return fs.readFileSync(homeInfo.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The home's folders as the environment names them.
export function homeFolders(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  };
}

// The environment of a shell of this home: `baseEnv` with the home's folders, the stand-in's
// log and the inspector on `inspectorPort`, then `extra` over all of them.
export function shellEnv(baseEnv, homeInfo, inspectorPort, extra = {}) {
  const env = {
    ...baseEnv,
    ...homeFolders(homeInfo.home),
    LUMORA_STANDIN_LOG: homeInfo.log,
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    ...extra,
  };
  delete env.LOCALAPPDATA;
  // WebKit's web-process sandbox cannot run as root in a container.
  if (process.getuid && process.getuid() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  return env;
}

// Starts the shell; resolves once its window exists. `args` go on its command line.
export async function startShell(x, homeInfo, { args = [], env = {}, cwd } = {}) {
  const inspectorPort = await freePort();
  const proc = spawn(path.join(homeInfo.appDir, 'lumora'), args, {
    env: shellEnv(x.env, homeInfo, inspectorPort, env),
    cwd: cwd || homeInfo.home,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const shell = {
    proc,
    exited,
    inspectorPort,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
  return shell;
}

// The first visible window with this name; with `pid`, the first of that process.
export async function findWindow(x, name = 'lumora', { timeout = 90000, pid } = {}) {
  const byPid = pid ? ['--all', '--pid', String(pid)] : [];
  return waitFor(`a window named ${name}`, async () => {
    const { stdout } = await x.x('xdotool', ['search', '--onlyvisible', ...byPid, '--name', `^${name}$`]).catch(() => ({ stdout: '' }));
    const ids = stdout.split('\n').filter(Boolean);
    return ids[0];
  }, { timeout });
}

export async function geometry(x, wid) {
  const { stdout } = await x.x('xwininfo', ['-id', wid]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State:\s+IsViewable/.test(stdout),
  };
}

// The name of the cursor shown now, as the theme names it ("e-resize"; "left_ptr" for the arrow).
export async function cursorName(x) {
  const { stdout } = await x.x('python3', [path.join(here, 'cursor-name.py')]);
  return stdout.trim();
}

export async function frameExtents(x, wid) {
  const { stdout } = await x.x('xprop', ['-id', wid, '_NET_FRAME_EXTENTS']);
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(stdout);
  return m ? m.slice(1).map(Number) : null;
}

export async function screenshot(x, file) {
  await x.x('import', ['-window', 'root', file]);
  return file;
}

// Distinct colours in a region of a screenshot: a blank window has one or two.
export async function colourCount(x, file, g) {
  const { stdout } = await x.x('convert', [file, '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', '-format', '%k', 'info:']);
  return Number(stdout.trim());
}

// The pixels of a region of a screenshot, as { width, height, at(x, y) -> [r, g, b] }.
export async function pixels(x, file, g) {
  const { stdout } = await x.x('convert', [file, '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', '-depth', '8', 'rgb:-'],
    { encoding: 'buffer', maxBuffer: 64 << 20 });
  return {
    width: g.width,
    height: g.height,
    at: (px, py) => [...stdout.subarray((py * g.width + px) * 3, (py * g.width + px) * 3 + 3)],
  };
}

// WebKit's remote inspector: evaluate expressions in the page shown by the shell.
// The page can be replaced under an evaluation: the shell's first navigation swaps the web
// process (a new target), a reload or a restarted web process makes a new script context.
// An evaluation caught by that is made again in the new page, up to its deadline.
export class Inspector {
  static async connect(port, { timeout = 30000 } = {}) {
    const list = await waitFor('the inspector', async () => {
      const res = await fetch(`http://127.0.0.1:${port}/`);
      const text = await res.text();
      const m = /\/socket\/\d+\/\d+\/WebPage/.exec(text);
      return m && m[0];
    }, { timeout });
    const ws = new WebSocket(`ws://127.0.0.1:${port}${list}`);
    const insp = new Inspector(ws);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('inspector socket failed'));
    });
    await waitFor('the inspector target', () => insp.target, { timeout });
    // The contexts that already exist are reported before the first evaluation, so that
    // none of them counts as a replacement.
    await insp.watching;
    return insp;
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.target = null;
    this.watching = null;
    this.lost = Inspector.#signal();
    ws.onmessage = (ev) => {
      const msg = JSON.parse(ev.data);
      // A provisional target is a navigation still on its way; it becomes the page only when
      // committed, and may be dropped before that.
      if (msg.method === 'Target.targetCreated' && !msg.params.targetInfo.isProvisional) this.#adopt(msg.params.targetInfo.targetId);
      if (msg.method === 'Target.didCommitProvisionalTarget') this.#adopt(msg.params.newTargetId);
      if (msg.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(msg.params.message);
        if (inner.method === 'Runtime.executionContextCreated' && msg.params.targetId === this.target
          && Inspector.#pageContext(inner.params.context)) this.#replaced();
        const p = this.pending.get(inner.id);
        if (p) {
          this.pending.delete(inner.id);
          p(inner);
        }
      }
    };
  }

  // A promise that fails once, when the page's context is replaced; never left unhandled.
  static #signal() {
    let fail;
    const promise = new Promise((_, reject) => { fail = reject; });
    promise.catch(() => {});
    return { promise, fail };
  }

  static #pageContext(c) {
    return c && (c.type !== undefined ? c.type === 'normal' : c.isPageContext !== false);
  }

  #replaced() {
    const old = this.lost;
    this.lost = Inspector.#signal();
    old.fail(new LostContext());
  }

  #adopt(target) {
    if (target === this.target) return;
    const first = this.target === null;
    this.target = target;
    if (!first) this.#replaced();
    // Reports each new script context of this target from now on.
    this.watching = this.send('Runtime.enable').catch(() => {});
  }

  send(method, params = {}) {
    const id = this.nextId++;
    const message = JSON.stringify({ id, method, params });
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`inspector: no answer to ${method}`));
      }, 60000);
      this.pending.set(id, (m) => {
        clearTimeout(timer);
        if (m.error) reject(new Error(`inspector: ${m.error.message}`));
        else resolve(m.result);
      });
      this.ws.send(JSON.stringify({ id: this.nextId++, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message } }));
    });
  }

  // The value of an expression; a Promise is awaited. A rejection comes back as
  // { rejected: value }. Made again while the page's context is replaced under it, for at
  // most `timeout` ms.
  async evaluate(expression, { timeout = 60000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        return await this.#evaluateOnce(expression);
      } catch (e) {
        if (!(e instanceof LostContext) && !/injected script|execution context|context with/i.test(e.message)) throw e;
        if (Date.now() > end) throw new Error(`inspector: the page was replaced under each evaluation for ${timeout} ms: ${e.message}`);
      }
      await sleep(100);
    }
  }

  async #evaluateOnce(expression) {
    const lost = this.lost.promise;
    const r = await Promise.race([lost,
      this.send('Runtime.evaluate', { expression: `Promise.resolve((${expression}))`, returnByValue: false })]);
    if (r.wasThrown) throw new Error(`page threw: ${r.result.description}`);
    const settled = await Promise.race([lost,
      this.send('Runtime.awaitPromise', { promiseObjectId: r.result.objectId, returnByValue: true })]);
    if (settled.wasThrown) {
      return { rejected: settled.result.value !== undefined ? settled.result.value : settled.result.description };
    }
    return settled.result.value;
  }

  close() {
    this.ws.close();
  }
}

class LostContext extends Error {
  constructor() {
    super("inspector: the page's script context was replaced");
  }
}

// The app's own page, not the blank document a webview starts with, has loaded. `wait`
// goes to waitFor.
export async function pageReady(insp, wait = {}) {
  return waitFor('the page to load', async () =>
    (await insp.evaluate(`location.href.startsWith('lumora://localhost/') && document.readyState`)) === 'complete', wait);
}

// A private D-Bus session bus for the shells of a test (and any user: sway and its bar run
// as an unprivileged one), so nothing of the machine's own
// session (or an X11-autolaunched bus) is reached. `serviceDir` holds the .service files the
// bus may start on demand; without one, no service can be activated. Pass `address` to the
// shell as DBUS_SESSION_BUS_ADDRESS.
export async function startSessionBus(dir, { serviceDir } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  ${serviceDir ? `<servicedir>${serviceDir}</servicedir>` : ''}
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const daemon = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = (await firstLine(daemon, { ended: (code) => `dbus-daemon ended with ${code}` })).trim();
  return {
    address,
    async stop() {
      if (daemon.exitCode === null && daemon.signalCode === null) {
        const gone = new Promise((r) => daemon.on('exit', r));
        daemon.kill('SIGTERM');
        await gone;
      }
    },
  };
}

// Makes a recorder the default program of the given MIME types and URI schemes
// ("x-scheme-handler/https") for one home: a .desktop file in its XDG data folder, named in
// its XDG config folder's mimeapps.list, whose program appends the arguments of each start,
// tab-separated, as one line to a log. The home's shell must be started afterwards.
export function installRecorder(homeInfo, types) {
  const log = path.join(homeInfo.home, 'handed-over.log');
  const program = path.join(homeInfo.home, 'recorder');
  fs.writeFileSync(program, `#!/bin/sh\nIFS='\t'\nprintf '%s\\n' "$*" >> '${log}'\n`);
  fs.chmodSync(program, 0o755);
  const apps = path.join(homeInfo.home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'lumora-test-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${program} %u`, 'NoDisplay=true',
    `MimeType=${types.join(';')};`, '',
  ].join('\n'));
  fs.writeFileSync(path.join(homeInfo.home, '.config/mimeapps.list'),
    ['[Default Applications]', ...types.map((t) => `${t}=lumora-test-recorder.desktop`), ''].join('\n'));
  return {
    log,
    calls: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// One running shell seen as a user sees it: its process, its window, its page (through the
// inspector) and, on a display with a tray host, its tray icon. `stop` ends the shell and
// whatever backend it left behind.
export async function launch(x, homeInfo, options = {}, { tray = false, windowTimeout } = {}) {
  const shell = await startShell(x, homeInfo, options);
  try {
    const wid = await findWindow(x, 'lumora', { pid: shell.proc.pid, ...(windowTimeout ? { timeout: windowTimeout } : {}) });
    const insp = await Inspector.connect(shell.inspectorPort);
    await pageReady(insp);
    await waitFor('the window to be shown', async () => (await geometry(x, wid)).mapped);
    const icon = tray ? await trayIconOf(x, shell.proc.pid) : null;
    return {
      home: homeInfo, shell, wid, insp, tray: icon,
      async stop() {
        insp.close();
        await shell.stop();
        killStrays(homeInfo);
      },
    };
  } catch (e) {
    await shell.stop();
    killStrays(homeInfo);
    throw e;
  }
}

// Runs `body` with a shell launched as `launch` does, and stops it however `body` ends.
export async function withShell(x, homeInfo, options, body) {
  const s = await launch(x, homeInfo, options);
  try {
    return await body(s);
  } finally {
    await s.stop();
  }
}

// The tray icon window of the shell with this process id (each instance has its own).
export async function trayIconOf(x, pid) {
  return waitFor('the tray icon', async () => {
    const { stdout } = await x.x('xdotool', ['search', '--name', '^main-tray$']).catch(() => ({ stdout: '' }));
    for (const id of stdout.split('\n').filter(Boolean)) {
      const { stdout: prop } = await x.x('xprop', ['-id', id, '_NET_WM_PID']).catch(() => ({ stdout: '' }));
      const m = /= (\d+)/.exec(prop);
      if (m && Number(m[1]) === pid) return id;
    }
    return null;
  });
}

export async function clickTray(x, tray, button) {
  await x.x('xdotool', ['mousemove', '--window', tray, '10', '10', 'click', String(button)]);
}

// The popup menus shown on the display now: mapped windows that GTK marks as popup menus
// (override-redirect windows, children of the root), as window ids.
export async function shownPopupMenus(x) {
  const { stdout } = await x.x('xwininfo', ['-root', '-children']);
  const found = [];
  for (const m of stdout.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+-?\d+\+-?\d+\s*$/gm)) {
    if (Number(m[2]) < 8 || Number(m[3]) < 8) continue;
    const { stdout: type } = await x.x('xprop', ['-id', m[1], '_NET_WM_WINDOW_TYPE']).catch(() => ({ stdout: '' }));
    if (!type.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) continue;
    if (await isMapped(x, m[1]).catch(() => false)) found.push(m[1]);
  }
  return found;
}

// Opens the tray menu with a right click and picks the n-th item (the keyboard skips the
// separators), counting from 1: show, hide, grab, folder, about, quit. The keys go out once
// the menu shows (it takes the keyboard as it does), and the click only once no menu of an
// earlier pick is still on the screen.
export async function trayMenu(x, tray, n) {
  await waitFor('no popup menu on the screen', async () => (await shownPopupMenus(x)).length === 0);
  await clickTray(x, tray, 3);
  await waitFor('the tray menu to show', async () => (await shownPopupMenus(x)).length > 0);
  const keys = [];
  for (let i = 0; i < n; i++) keys.push('Down');
  keys.push('Return');
  await x.x('xdotool', ['key', '--delay', '60', ...keys]);
}

// Waits until a file of the home's data folder holds `value`, as UTF-8 or as the UTF-16 that
// WebKit's local storage may keep text in: what the page stored has reached the disk, where
// the next run reads it.
export function waitStored(homeInfo, value) {
  const forms = [Buffer.from(value, 'utf8'), Buffer.from(value, 'utf16le')];
  const dir = path.join(homeInfo.home, '.local/share');
  const holds = (file) => {
    try {
      const bytes = fs.readFileSync(file);
      return forms.some((f) => bytes.includes(f));
    } catch {
      return false;  // a file the storage process replaced meanwhile
    }
  };
  return waitFor(`${JSON.stringify(value)} stored on disk`, () =>
    fs.readdirSync(dir, { withFileTypes: true, recursive: true })
      .some((e) => e.isFile() && holds(path.join(e.parentPath ?? e.path, e.name))), { interval: 200 });
}

export async function isMapped(x, wid) {
  return (await geometry(x, wid)).mapped;
}

export function waitMapped(x, wid, want) {
  return waitFor(`the window to be ${want ? 'shown' : 'hidden'}`, async () => (await isMapped(x, wid)) === want);
}

// A real click of the pointer in the middle of the element, scrolled into view first.
export async function clickElement(x, s, selector) {
  const at = await s.insp.evaluate(`(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    e.scrollIntoView({ block: 'center' });
    const b = e.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  })()`);
  if (!at) throw new Error(`the page has no ${selector}`);
  await x.x('xdotool', ['mousemove', '--window', s.wid, String(at.x), String(at.y), 'click', '1']);
}

// Presses a navigation item with the pointer and waits for its view.
export async function openView(x, s, view) {
  await clickElement(x, s, `.nav-item[data-view="${view}"]`);
  await waitFor(`the ${view} view`, () => s.insp.evaluate(`!document.getElementById('view-${view}').classList.contains('hidden')`));
}

// Invokes a command of the shell from its page, as the page does.
export function invoke(insp, cmd, args = {}) {
  return insp.evaluate(`window.__LUMORA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
}

// A bare StatusNotifierWatcher of the tests' own (sni-watcher.py) on the bus at `address`.
// It takes the watcher's name only on `own()`, so a test can bring it up after the shell.
// `items` lists the registrations it got ({service, sender}), in order.
export async function startWatcher(address) {
  const proc = spawn('/usr/bin/python3', [path.join(here, 'sni-watcher.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const items = [];
  const answers = new Map();
  let owned = false;
  let ready = false;
  let buffered = '';
  proc.stdout.on('data', (d) => {
    buffered += d;
    for (let nl = buffered.indexOf('\n'); nl >= 0; nl = buffered.indexOf('\n')) {
      const msg = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if (msg.event === 'registered') items.push({ service: msg.service, sender: msg.sender });
      else if (msg.event === 'owned') owned = true;
      else if (msg.event === 'ready') ready = true;
      else answers.get(msg.id)?.(msg);
    }
  });
  let nextId = 1;
  const request = (req) => new Promise((resolve, reject) => {
    const id = nextId++;
    answers.set(id, (msg) => {
      answers.delete(id);
      if (msg.ok) resolve(msg.value);
      else reject(new Error(msg.error));
    });
    proc.stdin.write(`${JSON.stringify({ id, ...req })}\n`);
  });
  await waitFor('the watcher to start', () => ready);
  return {
    items,
    async own() {
      await request({ op: 'own' });
      await waitFor('the watcher name', () => owned);
    },
    call: (dest, objectPath, iface, method, sig = '', args = []) =>
      request({ op: 'call', dest, path: objectPath, iface, method, sig, args }),
    props: (dest, objectPath, iface) => request({ op: 'props', dest, path: objectPath, iface }),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise((r) => proc.on('exit', r));
        proc.kill('SIGTERM');
        await gone;
      }
    },
  };
}

// The unprivileged user that sway and its bar run as: sway refuses to run as root. As root
// the tests make it when it is missing; otherwise they already are such a user.
const WAYLAND_USER = 'lumora-test';
async function waylandUser() {
  if (process.getuid() !== 0) return { uid: process.getuid(), gid: process.getgid(), wrap: [] };
  const id = async (flag) => Number((await run('id', [flag, WAYLAND_USER])).stdout.trim());
  await run('id', [WAYLAND_USER]).catch(() =>
    run('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', WAYLAND_USER]));
  const uid = await id('-u');
  const gid = await id('-g');
  return { uid, gid, wrap: ['setpriv', `--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '--'] };
}

// sway nested on the X display as a window of its own (wlroots' X11 backend, software
// rendering), run as the unprivileged user with a runtime folder of its own. `env` is what a
// Wayland client of it needs (the shell itself runs as the tests' user: the socket's path is
// absolute). `spawnAs` starts a program as sway's user (waybar). Its output is 1024x768.
export async function startSway(x, dir) {
  const user = await waylandUser();
  const runtime = path.join(dir, 'run');
  const home = path.join(dir, 'home');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  fs.mkdirSync(home, { recursive: true });
  const config = path.join(dir, 'sway.conf');
  // No Xwayland: a client that fell back to X11 must not show up inside sway.
  fs.writeFileSync(config, 'xwayland disable\noutput * bg #203040 solid_color\n');
  for (const p of [dir, runtime, home, config]) fs.chownSync(p, user.uid, user.gid);
  fs.chmodSync(runtime, 0o700);
  const base = {
    PATH: process.env.PATH, DISPLAY: x.display, HOME: home, XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'x11', WLR_RENDERER: 'pixman', WLR_X11_OUTPUTS: '1',
  };
  const children = [];
  const spawnAs = (cmd, args, env = {}) => {
    const [bin, ...rest] = [...user.wrap, cmd, ...args];
    const child = spawn(bin, rest, { env: { ...base, ...env }, stdio: 'ignore' });
    children.push(child);
    return child;
  };
  spawnAs('sway', ['-c', config]);
  const socket = await waitFor('sway\'s Wayland socket', () =>
    fs.readdirSync(runtime).filter((f) => /^wayland-\d+$/.test(f)).map((f) => path.join(runtime, f))[0]);
  const ipc = await waitFor('sway\'s IPC socket', () =>
    fs.readdirSync(runtime).filter((f) => f.startsWith('sway-ipc.')).map((f) => path.join(runtime, f))[0]);
  const swaymsg = async (...args) => JSON.parse((await run('swaymsg', ['-s', ipc, '-r', ...args])).stdout);
  await waitFor('sway to answer', () => swaymsg('-t', 'get_outputs'));
  return {
    socket,
    env: { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime },
    clientEnv: { WAYLAND_DISPLAY: path.basename(socket) },
    spawnAs,
    swaymsg,
    // Every window in sway's tree (floating ones included).
    async windows() {
      const found = [];
      const walk = (node) => {
        if (node.pid) found.push(node);
        for (const n of [...(node.nodes || []), ...(node.floating_nodes || [])]) walk(n);
      };
      walk(await swaymsg('-t', 'get_tree'));
      return found;
    },
    // Where sway's output window lies on the X display.
    async outputOnX() {
      const { stdout } = await x.x('xwininfo', ['-root', '-tree']);
      const m = /1024x768\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(stdout);
      return { x: Number(m[1]), y: Number(m[2]) };
    },
    async stop() {
      for (const c of children.reverse()) c.kill('SIGTERM');
      await sleep(200);
    },
  };
}

// weston nested on the X display (its X11 backend, software rendering), with a solid
// background and no panel, so that a screenshot tells where its windows are. `env` is what
// a Wayland client of it needs. Its output is `width`x`height`.
export async function startWeston(x, dir, { width = 1500, height = 900 } = {}) {
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  fs.chmodSync(runtime, 0o700);
  const config = path.join(dir, 'weston.ini');
  fs.writeFileSync(config, '[core]\nidle-time=0\n[shell]\nbackground-color=0xffff00ff\npanel-position=none\n');
  const proc = spawn('weston', ['--backend=x11-backend.so', '--use-pixman', `--width=${width}`, `--height=${height}`,
    '--socket=wayland-lumora', `--config=${config}`], {
    env: { ...x.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore',
  });
  const socket = path.join(runtime, 'wayland-lumora');
  await waitFor('weston\'s Wayland socket', () => fs.existsSync(socket));
  const size = `${width}x${height}`;
  return {
    env: { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime },
    width,
    height,
    // Where weston's output window lies on the X display.
    async outputOnX() {
      const { stdout } = await x.x('xwininfo', ['-root', '-tree']);
      const m = new RegExp(`${size}\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)`).exec(stdout);
      return m && { x: Number(m[1]), y: Number(m[2]) };
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise((r) => proc.on('exit', r));
        proc.kill('SIGTERM');
        await gone;
      }
    },
  };
}

// The exit code of a shell that is to end by itself (a quit, a close without a tray).
export async function exitCodeOf(shell) {
  await waitFor('the shell to end', () => shell.proc.exitCode !== null || shell.proc.signalCode !== null);
  return shell.proc.exitCode;
}

// Whether the backend a shell of this home started still answers its health check.
export async function backendAnswers(homeInfo) {
  const health = standInLog(homeInfo).find((r) => r.path === '/api/health');
  return (await fetch(`http://${health.headers.host}/api/health`)).status === 200;
}
