// The tray of the real lumora.exe under Wine (stand-in loader beside it): Wine docks the
// notification-area icon into trayer as a window of its explorer.exe. The menu's rows are
// read from Wine's own trace of the menu calls (menu handles do not cross processes there).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, findWindow, waitMapped, waitFor, sleep } from '../desktop/harness.mjs';
import { makePrefix, startExe, standInLoader, StandIn, freePort } from './wine.mjs';

let display, prefix, shell, standIn, wid, icon;

// The icon: the explorer.exe window embedded in trayer's panel.
async function trayIcon() {
  const { stdout } = await display.x('xwininfo', ['-root', '-tree']);
  const panel = stdout.indexOf('("panel" "trayer")');
  if (panel < 0) return null;
  const m = /(0x[0-9a-f]+) \(has no name\): \("explorer\.exe" "explorer\.exe"\)\s+\d+x\d+/.exec(stdout.slice(panel));
  return m ? m[1] : null;
}

const click = (button) => display.x('xdotool', ['mousemove', '--window', icon, '8', '8', 'click', String(button)]);

// Opens the menu with a right click and clicks its n-th row (counting the rows that are not
// separators, from 1). Wine's menu: a 3-pixel border, rows of equal height, separators of 9.
// The mouse, not the keyboard: with the window hidden no window of the shell has the X focus.
async function pick(n) {
  await click(3);
  const popup = await waitFor('the tray menu', async () => {
    const { stdout } = await display.x('xwininfo', ['-root', '-tree']);
    const m = /(0x[0-9a-f]+) \(has no name\): \("lumora\.exe" "lumora\.exe"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/g;
    for (const row of stdout.matchAll(m)) {
      const [w, h] = [Number(row[2]), Number(row[3])];
      if (w > 1 && h > 1 && !(w === 1220 && h === 820)) return { x: Number(row[4]), y: Number(row[5]), w, h };
    }
    return null;
  });
  const kinds = ['item', 'item', 'sep', 'item', 'item', 'sep', 'item', 'item'];
  const itemHeight = (popup.h - 6 - 2 * 9) / 6;
  let y = popup.y + 3, seen = 0;
  for (const kind of kinds) {
    const h = kind === 'sep' ? 9 : itemHeight;
    if (kind === 'item' && ++seen === n) break;
    y += h;
  }
  await display.x('xdotool', ['mousemove', String(popup.x + 40), String(Math.round(y + itemHeight / 2)), 'click', '1']);
}

// "L\"\\5173\\4e8e lumora\"" as Wine's trace writes a wide string.
const unescape = (s) => s.replace(/\\([0-9a-f]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));

before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  const port = await freePort();
  shell = startExe(prefix, standInLoader, { LUMORA_STANDIN_PORT: String(port), WINEDEBUG: '-all,+menu' });
  standIn = await StandIn.connect(port);
  wid = await findWindow(display, 'lumora', { timeout: 90000 });
  icon = await waitFor('the tray icon', trayIcon, { timeout: 60000 });
});

after(async () => {
  standIn?.close();
  shell?.child.kill();
  await prefix?.stop();
  await display?.stop();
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

test('quit ends the shell with exit status 0', async () => {
  await pick(6);  // 退出 lumora
  const code = await Promise.race([shell.exited, sleep(60000).then(() => 'still running')]);
  assert.equal(code, 0);
});
