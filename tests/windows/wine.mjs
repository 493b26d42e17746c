// Runs the Windows build under Wine on the desktop tests' virtual display: a fresh Wine
// prefix per test file, the executable copied into a folder of its own with the loader the
// test chooses beside it, and a connection to the stand-in loader.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { repo, waitFor, freePort, findWindow } from '../desktop/harness.mjs';

const run = promisify(execFile);
export const buildDir = process.env.LUMORA_WINDOWS_BUILD || path.join(repo, 'build-windows');
export const exe = path.join(buildDir, 'lumora.exe');
export const realLoader = path.join(buildDir, 'WebView2Loader.dll');
export const standInLoader = path.join(buildDir, 'tests/windows/stand-in/WebView2Loader.dll');
export const probe = path.join(buildDir, 'tests/windows/dialog_probe.exe');
export const folderProbe = path.join(buildDir, 'tests/windows/folder_probe.exe');
// The C++ suites' fake backend: records its start (argv, token, ...) and, in the mode
// "serve", answers every HTTP request on its --port with 200.
export const fakeBackend = path.join(buildDir, 'desktop/tests/helpers/fake_backend.exe');
const wine = fs.existsSync('/usr/lib/wine/wine64') ? '/usr/lib/wine/wine64' : 'wine64';

// A fresh prefix (about 10 s to boot), used by every process of one test file.
export async function makePrefix(display) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-wine-'));
  const env = { ...display.env, WINEPREFIX: path.join(dir, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  await run(wine, ['wineboot', '-i'], { env, timeout: 180000 });
  return {
    dir,
    env,
    // The Unix path of a folder of the prefix's user profile.
    localAppData: path.join(env.WINEPREFIX, 'drive_c/users', os.userInfo().username, 'AppData/Local'),
    reg: (...args) => run(wine, ['reg', ...args], { env, timeout: 60000 }),
    // Ends the prefix's Wine processes, its registry saved: what a program reads once at its
    // start (the display's DPI) then comes from the registry as it is now.
    async restartServer() {
      await run('wineserver', ['-k'], { env }).catch(() => {});
      await run('wineserver', ['-w'], { env, timeout: 60000 }).catch(() => {});
    },
    async stop() {
      await run('wineserver', ['-k'], { env }).catch(() => {});
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Makes the prefix's default browser a recorder, so a hand-over is seen and nothing opens;
// returns the file it writes each address it was handed to, one a line.
export async function recordBrowser(prefix) {
  const log = path.join(prefix.dir, 'browser.log');
  const recorder = path.join(prefix.dir, 'browser');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`, { mode: 0o755 });
  await prefix.reg('add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recorder, '/f');
  return log;
}

// A Unix path as Wine's programs see it (drive Z: is the Unix root).
export const windowsPath = (unix) => 'Z:' + unix.replaceAll('/', '\\');

// lumora.exe in a folder of its own with `loader` beside it, and the files of `beside`
// ({name: source}) too, started under Wine. `exited` settles with the exit status.
export function startExe(prefix, loader, env = {}, { beside = {} } = {}) {
  const app = fs.mkdtempSync(path.join(prefix.dir, 'app-'));
  fs.copyFileSync(exe, path.join(app, 'lumora.exe'));
  fs.copyFileSync(loader, path.join(app, 'WebView2Loader.dll'));
  for (const [name, source] of Object.entries(beside)) fs.copyFileSync(source, path.join(app, name));
  const child = spawn(wine, [path.join(app, 'lumora.exe')], { cwd: app, env: { ...prefix.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, app, exited, stderr: () => stderr };
}

// lumora.exe with the stand-in loader (startExe), once its webview is made and its window
// shows: the shell, the stand-in's connection, the run's bridge key and the X window's id.
// A failure on the way leaves the shell to the prefix's stop().
export async function startWithStandIn(display, prefix, env = {}) {
  const port = await freePort();
  const shell = startExe(prefix, standInLoader, { LUMORA_STANDIN_PORT: String(port), ...env });
  const standIn = await StandIn.connect(port);
  await waitFor('the webview', async () => (await standIn.state()).ready, { timeout: 90000 });
  const key = await standIn.key();
  const wid = await findWindow(display, 'lumora', { timeout: 90000 });
  return { shell, standIn, key, wid };
}

// Runs the message-box probe: the box's text, after it has pressed OK.
export async function readMessageBox(prefix, title, seconds = 120) {
  const { stdout } = await run(wine, [probe, title, String(seconds)], { env: prefix.env, timeout: (seconds + 30) * 1000 });
  return stdout;
}

// Runs the folder-dialog probe: waits for the dialog titled `title`, then presses Cancel
// (`action` "cancel") or types `folder` into its name box and presses OK ("choose"). What
// it saw, as {owner, visible, typed, closed}.
export async function answerFolderDialog(prefix, title, action, folder, seconds = 120) {
  const args = [folderProbe, title, String(seconds), action, ...(folder === undefined ? [] : [folder])];
  const { stdout } = await run(wine, args, { env: prefix.env, timeout: (2 * seconds + 30) * 1000 });
  return Object.fromEntries(stdout.trim().split(/\r?\n/).map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
}

// Runs the tray probe (tests/windows/probe/tray_probe.cpp) with `args` in the prefix's session.
export const trayProbe = path.join(buildDir, 'tests/windows/tray_probe.exe');
export async function tellTray(prefix, ...args) {
  await run(wine, [trayProbe, ...args], { env: prefix.env, timeout: 120000 });
}

// The stand-in loader's connection: one JSON request per line, one answer per line.
export class StandIn {
  static async connect(port) {
    const socket = await waitFor('the stand-in loader to listen', () => new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => resolve(s));
      s.once('error', () => resolve(null));
    }), { timeout: 90000, interval: 500 });
    return new StandIn(socket);
  }
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.waiting = [];
    socket.setEncoding('utf8');
    socket.on('data', (d) => {
      this.buffer += d;
      for (let nl = this.buffer.indexOf('\n'); nl >= 0; nl = this.buffer.indexOf('\n')) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiting.shift()?.(JSON.parse(line));
      }
    });
  }
  request(req) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.socket.write(JSON.stringify(req) + '\n');
    });
  }
  state() { return this.request({ op: 'state' }); }
  // The run's bridge key, as the shell put it into the page-API script.
  async key() {
    const { scripts } = await this.state();
    return /var key = '([0-9a-f]+)'/.exec(scripts.join('\n'))[1];
  }
  // Posts a call as the page-API script would, its id first and `raw` false unless given,
  // and returns the envelope the shell posted back for that id: {id, ok, json|text}.
  async reply(message, source) {
    const { id, posted } = await this.post(message, source);
    return posted.find((p) => p.id === id) || this.answerTo(id);
  }
  // Posts a call and comes back at once: its id, and what the shell posted while taking it
  // (an answer that waits, as a relayed one does, comes later: see answerTo).
  async post(message, source = 'http://lumora.localhost/index.html') {
    const id = Math.floor(Math.random() * 1e9);
    const call = { id, ...('raw' in message ? {} : { raw: false }), ...message };
    const { posted } = await this.request({ op: 'message', source, json: JSON.stringify(call) });
    return { id, posted: (posted || []).map((p) => JSON.parse(p)) };
  }
  // Everything the shell has posted to the page so far, in order.
  async posted() {
    return (await this.state()).posted.map((p) => JSON.parse(p));
  }
  // The answer to the call with this id, once the shell has posted it.
  answerTo(id, { timeout = 60000 } = {}) {
    return waitFor(`the answer to call ${id}`, async () => (await this.posted()).find((p) => p.id === id), { timeout });
  }
  // The same call's answer as the page-API script unwraps it: {ok, value} or {ok, error}.
  async call(message, source) {
    const reply = await this.reply(message, source);
    if (!reply) return undefined;
    const value = typeof reply.text === 'string' ? reply.text : JSON.parse(reply.json);
    return reply.ok === true ? { ok: true, value } : { ok: false, error: value };
  }
  close() { this.socket.destroy(); }
}

export { freePort };

// The process of the backend a shell started beside it, on the Unix side: Wine names it by
// its Windows path and arguments. Null when it is gone.
export function backendPid(shell) {
  const program = windowsPath(path.join(shell.app, 'lumora-server.exe')) + '\0';
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(program)) return Number(pid);
    } catch {
      // gone already, or not ours to read
    }
  }
  return null;
}

// Ends what a test file started, whichever parts of it came up: the stand-in's connection,
// the backend the shell left running beside it, the shell, the prefix and the display.
export async function endRun({ standIn, shell, prefix, display }) {
  standIn?.close();
  const backend = shell && backendPid(shell);
  if (backend) process.kill(backend, 'SIGKILL');
  shell?.child.kill();
  await prefix?.stop();
  await display?.stop();
}
