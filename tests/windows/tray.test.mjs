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
  makePrefix, startExe, standInLoader, StandIn, freePort, fakeBackend, windowsPath, tellTray, backendPid, endRun,
} from './wine.mjs';
import { trayIcon as trayIconOf, clickIcon, pickRow, chooseRow } from './tray-menu.mjs';

let display, prefix, shell, standIn, wid, icon, record, notifyRecord;

const trayIcon = () => trayIconOf(display);
const click = (button) => clickIcon(display, icon, button);
const pick = (n) => pickRow(display, icon, n);
const choose = (n) => chooseRow(display, n);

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
  notifyRecord = path.join(prefix.dir, 'notify-icon.record');
  shell = startExe(prefix, standInLoader, {
    LUMORA_STANDIN_PORT: String(port), WINEDEBUG: '-all,+menu,+tooltips',
    FAKE_BACKEND_MODE: 'serve', FAKE_BACKEND_RECORD: windowsPath(record),
    LUMORA_STANDIN_NOTIFY_RECORD: windowsPath(notifyRecord),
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

// Every Shell_NotifyIconW call of the shell so far, as the stand-in's hook recorded it.
const NIM = { ADD: 0, MODIFY: 1, DELETE: 2, SETVERSION: 4 };
const NIF = { MESSAGE: 0x1, ICON: 0x2, TIP: 0x4, SHOWTIP: 0x80 };
function notifyCalls() {
  const text = fs.existsSync(notifyRecord) ? fs.readFileSync(notifyRecord, 'utf8') : '';
  return text.split(/\r?\n/).filter(Boolean).map((l) => {
    const [message, flags, ok] = l.split(' ');
    return { message: parseInt(message, 16), flags: parseInt(flags, 16), ok: ok === '1' };
  });
}

test('the icon is handed over with its callback, image and tooltip, the tooltip asked to show, as version 4', () => {
  const calls = notifyCalls();
  assert.deepEqual(calls.slice(0, 2).map((c) => [c.message, c.ok]), [[NIM.ADD, true], [NIM.SETVERSION, true]]);
  const all = NIF.MESSAGE | NIF.ICON | NIF.TIP | NIF.SHOWTIP;
  // A version-4 icon gets the standard tooltip only with NIF_SHOWTIP, whatever Wine draws.
  assert.equal(calls[0].flags & all, all, `flags 0x${calls[0].flags.toString(16)}`);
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

// What a version-4 icon gets from the keyboard: NIN_KEYSELECT (Enter, Space), NIN_SELECT,
// WM_CONTEXTMENU (Shift+F10, the menu key), posted to the shell's tray window.
test('the keyboard on the icon: Enter and Space toggle the window, the menu key opens the menu', async () => {
  await waitMapped(display, wid, true);
  for (const [event, name] of [['401', 'NIN_KEYSELECT'], ['400', 'NIN_SELECT']]) {
    await tellTray(prefix, 'post', event);
    await waitMapped(display, wid, false).catch(() => assert.fail(`${name} hides the window`));
    await tellTray(prefix, 'post', event);
    await waitMapped(display, wid, true).catch(() => assert.fail(`${name} shows it again`));
  }
  await tellTray(prefix, 'post', '7b');
  await choose(2);  // 最小化到托盘
  await waitMapped(display, wid, false);
  await pick(1);  // 显示主窗口
  await waitMapped(display, wid, true);
});

// The close request only hides the window while the shell counts its icon as shown.
async function closeHides() {
  await display.x('wmctrl', ['-i', '-c', wid]);
  await waitMapped(display, wid, false);
  await sleep(500);
  assert.equal(shell.child.exitCode, null, 'the shell is still running');
  await click(1);
  await waitMapped(display, wid, true);
}

test('a TaskbarCreated from anyone while the icon is docked keeps it shown: a close still hides', async () => {
  const before = notifyCalls().length;
  await tellTray(prefix, 'broadcast');
  // The icon is still there: modified in place, with every flag it was added with.
  const again = notifyCalls().slice(before);
  assert.equal(again[0]?.message, NIM.MODIFY);
  assert.equal(again[0].ok, true);
  assert.equal(again[0].flags, notifyCalls()[0].flags);
  assert.equal(await trayIcon(), icon, 'the same icon, still docked');
  await closeHides();
});

test('after the notification area lost the icon, TaskbarCreated adds it again', async () => {
  await tellTray(prefix, 'delete');
  await waitFor('the icon to leave the tray', async () => (await trayIcon()) === null, { timeout: 30000 });
  const before = notifyCalls().length;
  await tellTray(prefix, 'broadcast');
  // Nothing to modify: added again.
  assert.deepEqual(notifyCalls().slice(before).map((c) => [c.message, c.ok]),
    [[NIM.MODIFY, false], [NIM.ADD, true], [NIM.SETVERSION, true]]);
  icon = await waitFor('the icon to be docked again', trayIcon, { timeout: 60000 });
  await closeHides();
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
