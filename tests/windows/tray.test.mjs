// The tray of the real lumora.exe under Wine (stand-in loader beside it, the fake backend
// beside it as lumora-server.exe): Wine docks the notification-area icon into trayer as a
// window of its explorer.exe. The menu's rows are read from Wine's own trace of the menu
// calls (menu handles do not cross processes there), the tooltip from the trace of the
// tooltip that explorer.exe shows (it inherits the shell's error stream and WINEDEBUG).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, findWindow, waitMapped, waitFor, sleep, alive } from '../desktop/harness.mjs';
import {
  makePrefix, startExe, standInLoader, StandIn, freePort, fakeBackend, windowsPath, wineTrayIcon, clickTrayIcon,
  pickTrayRow, backendPid, endRun,
} from './wine.mjs';

let display, prefix, shell, standIn, wid, icon, record;

const trayIcon = () => wineTrayIcon(display);
const click = (button) => clickTrayIcon(display, icon, button);
const pick = (n) => pickTrayRow(display, icon, n);

// "L\"\\5173\\4e8e lumora\"" as Wine's trace writes a wide string.
const unescape = (s) => s.replace(/\\([0-9a-f]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));

// The fake backend's record of its start: its argv, its token and its console window.
function started() {
  const text = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
  if (!text.includes('\nend\n')) return null;
  const lines = text.split('\n').map((l) => l.replaceAll('\\\\', '\\'));
  const value = (name) => lines.find((l) => l.startsWith(`${name}=`))?.slice(name.length + 1);
  return { argv: lines.filter((l) => l.startsWith('argv=')).map((l) => l.slice(5)), token: value('token'), console: value('console-window') };
}


before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  const port = await freePort();
  record = path.join(prefix.dir, 'backend.record');
  shell = startExe(prefix, standInLoader, {
    LUMORA_STANDIN_PORT: String(port), WINEDEBUG: '-all,+menu,+tooltips',
    FAKE_BACKEND_MODE: 'serve', FAKE_BACKEND_RECORD: windowsPath(record),
  }, { beside: { 'lumora-server.exe': fakeBackend } });
  standIn = await StandIn.connect(port);
  wid = await findWindow(display, 'lumora', { timeout: 90000 });
  icon = await waitFor('the tray icon', trayIcon, { timeout: 60000 });
});

after(() => endRun({ standIn, shell, prefix, display }));

test('the shell starts the backend beside it with a port and the token, and gives the page both', async () => {
  const backend = await waitFor('the backend\'s record', started);
  const [program, ...args] = backend.argv;
  assert.equal(program, windowsPath(path.join(shell.app, 'lumora-server.exe')));
  assert.equal(args.length, 3);
  assert.deepEqual(args.slice(0, 2), ['serve-ui', '--port']);
  assert.equal(backend.console, 'no', 'started without a console window');
  await waitFor('the webview', async () => (await standIn.state()).ready, { timeout: 90000 });
  const key = await standIn.key();
  const port = await standIn.call({ key, cmd: 'get_server_port', args: {} });
  assert.deepEqual(port, { ok: true, value: Number(args[2]) });
  const token = await standIn.call({ key, cmd: 'get_server_token', args: {} });
  assert.match(backend.token, /^.{16,}$/);
  assert.deepEqual(token, { ok: true, value: backend.token });
  assert.equal((await fetch(`http://127.0.0.1:${args[2]}/api/health`)).status, 200);
});

test('hovering the icon shows its tooltip', async () => {
  const shown = /TOOLTIPS_Show Show tooltip \d+, L"(.*)", size/;
  const before = shell.stderr().length;
  const tip = () => shown.exec(shell.stderr().slice(before))?.[1];
  try {
    // A move onto the icon starts the tooltip's delay; it shows once the mouse rests there.
    // Moved again if it did not show, in case a move was lost.
    for (let attempt = 1; !tip(); attempt++) {
      await display.x('xdotool', ['mousemove', '--window', icon, '8', '8']);
      await display.x('xdotool', ['mousemove', '--window', icon, '9', '9']);
      try {
        await waitFor('the tooltip', tip, { timeout: 20000 });
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
    assert.equal(unescape(tip()), 'lumora v0.4.7 - B站视频带时间戳笔记');
  } finally {
    await display.x('xdotool', ['mousemove', '800', '500']);
  }
});

test('the tray menu holds the eight rows in order', () => {
  const rows = new Map();
  for (const m of shell.stderr().matchAll(/InsertMenuW hMenu (\w+), pos -1, flags (\w+), id \w+, str (L"(.*)"|\S+ \(not a string\))/g)) {
    const list = rows.get(m[1]) ?? [];
    list.push(m[4] === undefined ? '-' : unescape(m[4]));
    rows.set(m[1], list);
  }
  const menus = [...rows.values()].filter((r) => r.includes('显示主窗口'));
  assert.deepEqual(menus, [['显示主窗口', '最小化到托盘', '-', '从剪贴板抓取', '打开笔记输出目录', '-', '关于 lumora v0.4.7', '退出 lumora']]);
});

test('a left click on the icon hides the window and the next one shows it again', async () => {
  await waitMapped(display, wid, true);
  await click(1);
  await waitMapped(display, wid, false);
  await click(1);
  await waitMapped(display, wid, true);
});

test('a right click opens the menu and leaves the window alone; its rows act', async () => {
  await pick(2);  // 最小化到托盘
  await waitMapped(display, wid, false);
  await pick(1);  // 显示主窗口
  await waitMapped(display, wid, true);
  const before = (await standIn.state()).executed.length;
  await pick(4);  // 打开笔记输出目录: only the event, the window stays as it is
  await waitFor('the tray-open-folder event', async () =>
    (await standIn.state()).executed.slice(before).some((s) => s.includes('dispatch("tray-open-folder", null)')));
  await waitMapped(display, wid, true);
});

test('quit ends the shell with exit status 0 and the backend keeps running on its port', async () => {
  const port = Number(started().argv[3]);
  const backend = backendPid(shell);
  assert.ok(backend, 'the backend runs before the quit');
  await pick(6);  // 退出 lumora
  const code = await Promise.race([shell.exited, sleep(60000).then(() => 'still running')]);
  assert.equal(code, 0);
  await waitFor('the tray icon to be gone', async () => (await trayIcon()) === null, { timeout: 30000 });
  assert.ok(alive(backend), 'the backend process is still there');
  assert.equal((await fetch(`http://127.0.0.1:${port}/api/health`)).status, 200);
});
