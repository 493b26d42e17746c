// The StatusNotifierItem tray at the bus level: the real binary on an X display without any
// XEmbed tray, a private session bus, and a bare watcher of the tests' own (sni-watcher.py)
// standing in for the panel: it registers the item, reads it and calls it as hosts do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: false });
const ITEM = 'org.kde.StatusNotifierItem';
const MENU = 'com.canonical.dbusmenu';
const TOOLTIP = 'lumora v0.4.7 - B站视频带时间戳笔记';
const ROWS = [
  ['standard', '显示主窗口'], ['standard', '最小化到托盘'], ['separator', null],
  ['standard', '从剪贴板抓取'], ['standard', '打开笔记输出目录'], ['separator', null],
  ['standard', '关于 lumora v0.4.7'], ['standard', '退出 lumora'],
];
const ROW_OF = { show: 1, hide: 2, grab: 4, folder: 5, about: 7, quit: 8 };

let bus;
let busDir;
before(async () => {
  busDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-sni-bus-'));
  bus = await h.startSessionBus(busDir);
});
after(async () => {
  await bus?.stop();
  fs.rmSync(busDir, { recursive: true, force: true });
});

// A shell on the private bus whose page records the tray events it hears.
async function launch() {
  const s = await h.launch(x, x.newHome(), { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await s.insp.evaluate(`(async () => {
    window.__heard = [];
    for (const name of ['tray-quick-grab', 'tray-open-folder', 'tray-open-about'])
      await window.__LUMORA__.event.listen(name, (e) => window.__heard.push(e.event));
    return true;
  })()`);
  return s;
}

// The registration of this shell's item, as the watcher got it.
async function itemOf(watcher, s) {
  const reg = await h.waitFor('the item to register', () => watcher.items.find((i) => i.service === `${ITEM}-${s.shell.proc.pid}-1`));
  return reg.service;
}

const netState = async (wid) => (await x.x('xprop', ['-id', wid, '_NET_WM_STATE'])).stdout;
const minimized = async (wid) => /HIDDEN/.test(await netState(wid));

test('the item registers with the full property set and the eight-row menu', async () => {
  const watcher = await h.startWatcher(bus.address);
  await watcher.own();
  const s = await launch();
  try {
    const service = await itemOf(watcher, s);
    const [pid] = await watcher.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
      'GetConnectionUnixProcessID', '(s)', [service]);
    assert.equal(pid, s.shell.proc.pid, 'the item is the shell itself');

    const props = await watcher.props(service, '/StatusNotifierItem', ITEM);
    const expected = {
      Category: 'ApplicationStatus', Id: 'main-tray', Title: TOOLTIP, Status: 'Active', WindowId: 0,
      IconName: '', ToolTip: ['', [], TOOLTIP, ''], ItemIsMenu: false, Menu: '/MenuBar',
      IconThemePath: '', OverlayIconName: '', OverlayIconPixmap: [], AttentionIconName: '',
      AttentionIconPixmap: [], AttentionMovieName: '',
    };
    for (const [name, want] of Object.entries(expected)) assert.deepEqual(props[name], want, name);

    // Every size of the window icon, smallest first, each as ARGB32 in network byte order,
    // so that a host on a HiDPI screen or a tall panel need not scale up the 32-pixel one.
    assert.deepEqual(props.IconPixmap.map(([w, hgt]) => [w, hgt]), [16, 24, 32, 48, 64, 256].map((n) => [n, n]));
    for (const [width, , argb] of props.IconPixmap) {
      const { stdout: rgba } = await x.x('convert', [path.join(h.repo, `desktop/icons/window/${width}x${width}.png`),
        '-depth', '8', 'rgba:-'], { encoding: 'buffer', maxBuffer: 1 << 20 });
      const want = [];
      for (let i = 0; i < rgba.length; i += 4) want.push(rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]);
      assert.deepEqual(argb, want, `the ${width}-pixel image`);
    }

    const menuProps = await watcher.props(service, '/MenuBar', MENU);
    assert.deepEqual([menuProps.Version, menuProps.Status], [3, 'normal']);
    const [revision, [rootId, rootProps, children]] = await watcher.call(service, '/MenuBar', MENU, 'GetLayout',
      '(iias)', [0, -1, []]);
    assert.equal(typeof revision, 'number');
    assert.deepEqual([rootId, rootProps['children-display']], [0, 'submenu']);
    assert.deepEqual(children.map(([id, p, kids]) => [id, p.type, p.label ?? null, kids.length]),
      ROWS.map(([type, label], i) => [i + 1, type, label, 0]));
    for (const [id, p] of children) if (p.type === 'standard') assert.equal(p.enabled, true, `row ${id} is enabled`);
    // Hosts ask for one level, or for some properties only, too.
    const [, [, , flat]] = await watcher.call(service, '/MenuBar', MENU, 'GetLayout', '(iias)', [0, 0, []]);
    assert.deepEqual(flat, []);
    const [group] = await watcher.call(service, '/MenuBar', MENU, 'GetGroupProperties', '(aias)', [[1, 3], ['label']]);
    assert.deepEqual(group, [[1, { label: '显示主窗口' }], [3, {}]]);
    assert.deepEqual(await watcher.call(service, '/MenuBar', MENU, 'AboutToShow', '(i)', [0]), [false]);
  } finally {
    await s.stop();
    await watcher.stop();
  }
});

test('Activate toggles the window like a left click, SecondaryActivate and Scroll do nothing, ContextMenu pops the menu', async () => {
  const watcher = await h.startWatcher(bus.address);
  await watcher.own();
  const s = await launch();
  try {
    const service = await itemOf(watcher, s);
    const call = (method, sig, args) => watcher.call(service, '/StatusNotifierItem', ITEM, method, sig, args);
    await call('Activate', '(ii)', [10, 10]);
    await h.waitMapped(x, s.wid, false);
    await call('Activate', '(ii)', [10, 10]);
    await h.waitMapped(x, s.wid, true);
    await call('SecondaryActivate', '(ii)', [10, 10]);
    await call('Scroll', '(is)', [120, 'vertical']);
    await call('ProvideXdgActivationToken', '(s)', ['a-token']);
    await h.sleep(300);
    assert.equal(await h.isMapped(x, s.wid), true);
    assert.deepEqual(await s.insp.evaluate('window.__heard'), []);
    // A close from the system, with the item shown, only hides the window again.
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    await h.waitMapped(x, s.wid, false);
    assert.equal(s.shell.proc.exitCode, null);
    await call('Activate', '(ii)', [10, 10]);
    await h.waitMapped(x, s.wid, true);

    // A host that draws no menu asks for the shell's own where it clicked; its last row quits.
    await call('ContextMenu', '(ii)', [200, 200]);
    await h.waitFor('the menu to show', async () => (await h.shownPopupMenus(x)).length > 0);
    await x.x('xdotool', ['key', '--delay', '60', 'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    assert.equal(await h.exitCodeOf(s.shell), 0);
  } finally {
    await s.stop();
    await watcher.stop();
  }
});

// Each row's click, sent as hosts send it: Event (GNOME) or EventGroup (waybar, xfce4-panel).
for (const method of ['Event', 'EventGroup']) {
  test(`menu clicks through ${method} act on the window, tell the page, and quit with 0`, async () => {
    const watcher = await h.startWatcher(bus.address);
    await watcher.own();
    const s = await launch();
    try {
      const service = await itemOf(watcher, s);
      const click = (id) => (method === 'Event'
        ? watcher.call(service, '/MenuBar', MENU, 'Event', '(isvu)', [ROW_OF[id], 'clicked', { $v: ['s', ''] }, 0])
        : watcher.call(service, '/MenuBar', MENU, 'EventGroup', '(a(isvu))', [[[ROW_OF[id], 'clicked', { $v: ['s', ''] }, 0]]]));
      const steps = [
        // id, the window afterwards, what the page has heard by then
        ['hide', false, []],
        ['show', true, []],
        ['hide', false, []],
        ['grab', true, ['tray-quick-grab']],
        ['hide', false, ['tray-quick-grab']],
        ['folder', false, ['tray-quick-grab', 'tray-open-folder']],
        ['about', true, ['tray-quick-grab', 'tray-open-folder', 'tray-open-about']],
      ];
      for (const [id, shown, heard] of steps) {
        await click(id);
        await h.waitMapped(x, s.wid, shown);
        await h.waitFor(`the page to hear ${heard.join(', ') || 'nothing'} after ${id}`, async () =>
          JSON.stringify(await s.insp.evaluate('window.__heard')) === JSON.stringify(heard));
      }
      // Hovering and opening a row do not click it; an unknown row is an error.
      await watcher.call(service, '/MenuBar', MENU, 'Event', '(isvu)', [ROW_OF.quit, 'hovered', { $v: ['s', ''] }, 0]);
      await assert.rejects(watcher.call(service, '/MenuBar', MENU, 'Event', '(isvu)', [42, 'clicked', { $v: ['s', ''] }, 0]));
      assert.deepEqual(await watcher.call(service, '/MenuBar', MENU, 'EventGroup', '(a(isvu))', [[[42, 'clicked', { $v: ['s', ''] }, 0]]]), [[42]]);
      assert.equal(s.shell.proc.exitCode, null);

      await click('quit');
      assert.equal(await h.exitCodeOf(s.shell), 0);
      assert.ok(await h.backendAnswers(s.home), 'the backend outlives the shell');
    } finally {
      await s.stop();
      await watcher.stop();
    }
  });
}

test('without any tray the window is never lost, and a watcher that comes later gets the item', async () => {
  const watcher = await h.startWatcher(bus.address); // on the bus, but not yet the watcher
  const s = await launch();
  try {
    await h.waitFor('the tray failure', () => /no system tray runs/.test(s.shell.stderr()));
    // Nothing would show a hidden window again: the page's close button minimizes.
    assert.equal(await h.invoke(s.insp, 'close_window'), null);
    await h.waitFor('the minimize', () => minimized(s.wid));
    assert.equal(await h.invoke(s.insp, 'show_window'), null);
    await h.waitFor('the restore', async () => !(await minimized(s.wid)));
    assert.equal(await h.invoke(s.insp, 'hide_to_tray'), null);
    await h.waitFor('the minimize', () => minimized(s.wid));
    await h.invoke(s.insp, 'show_window');
    await h.waitFor('the restore', async () => !(await minimized(s.wid)));

    // A panel started late: the item registers, and hiding is hiding again.
    await watcher.own();
    const service = await itemOf(watcher, s);
    await h.waitFor('the window to hide to the tray', async () => {
      await h.invoke(s.insp, 'close_window');
      await h.sleep(200);
      if (!(await h.isMapped(x, s.wid)) && !(await minimized(s.wid))) return true;
      await h.invoke(s.insp, 'show_window');
      return false;
    });
    await watcher.call(service, '/StatusNotifierItem', ITEM, 'Activate', '(ii)', [0, 0]);
    await h.waitMapped(x, s.wid, true);
    assert.equal(s.shell.proc.exitCode, null);
  } finally {
    await s.stop();
    await watcher.stop();
  }
});

test('a watcher that goes while the window is hidden brings the window back; a system close then quits with 0', async () => {
  const watcher = await h.startWatcher(bus.address);
  await watcher.own();
  const s = await launch();
  try {
    const service = await itemOf(watcher, s);
    await watcher.call(service, '/StatusNotifierItem', ITEM, 'Activate', '(ii)', [0, 0]);
    await h.waitMapped(x, s.wid, false);
    await watcher.stop();
    await h.waitFor('the window to come back minimized', async () => {
      const { stdout } = await x.x('xprop', ['-id', s.wid, 'WM_STATE']);
      return /window state: (Normal|Iconic)/.test(stdout) && (await minimized(s.wid));
    });
    // Nothing shows the icon now: the close button minimizes, a close from the system quits.
    assert.equal(await h.invoke(s.insp, 'close_window'), null);
    await h.sleep(300);
    assert.ok(await minimized(s.wid), 'still minimized, not hidden');
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    assert.equal(await h.exitCodeOf(s.shell), 0);
  } finally {
    await s.stop();
    await watcher.stop();
  }
});

test('without any tray a close from the system ends the shell with 0 and leaves the backend', async () => {
  const s = await launch();
  try {
    await h.waitFor('the tray failure', () => /no system tray runs/.test(s.shell.stderr()));
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    assert.equal(await h.exitCodeOf(s.shell), 0);
    assert.ok(await h.backendAnswers(s.home), 'the backend outlives the shell');
  } finally {
    await s.stop();
  }
});

test('without any tray a close from the system during a hung relayed call ends the shell with 0 at once', async () => {
  const s = await launch();
  try {
    await h.waitFor('the tray failure', () => /no system tray runs/.test(s.shell.stderr()));
    const port = await h.invoke(s.insp, 'get_server_port');
    const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, { method: 'POST', body: JSON.stringify({ 'GET /api/hung': { hang: true } }) });
    assert.equal(res.status, 200);
    await s.insp.evaluate(`(window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/hung' }), 0)`);
    await h.waitFor('the backend to hold the call', () => h.standInLog(s.home).some((r) => r.path === '/api/hung'));
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    assert.equal(await h.exitCodeOf(s.shell), 0);
    assert.ok(await h.backendAnswers(s.home), 'the backend outlives the shell');
  } finally {
    await s.stop();
  }
});

test('an XEmbed tray started later takes the icon from the item, and gives it back when it goes', async () => {
  const watcher = await h.startWatcher(bus.address);
  await watcher.own();
  const s = await launch();
  let trayer;
  const itemOnBus = async (service) => (await watcher.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus', 'NameHasOwner', '(s)', [service]))[0];
  try {
    const service = await itemOf(watcher, s);
    trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
      '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true', '--expand', 'false'], { env: x.env, stdio: 'ignore' });
    // One icon, never two: embedded in trayer, the item leaves the bus.
    const icon = await h.trayIconOf(x, s.shell.proc.pid);
    await h.waitFor('the item to be withdrawn', async () => !(await itemOnBus(service)));
    await h.clickTray(x, icon, 1);
    await h.waitMapped(x, s.wid, false);
    await h.clickTray(x, icon, 1);
    await h.waitMapped(x, s.wid, true);

    // Without the XEmbed tray the watcher gets the item again.
    const gone = new Promise((r) => trayer.on('exit', r));
    trayer.kill('SIGTERM');
    await gone;
    await h.waitFor('the item to register again', () => watcher.items.filter((i) => i.service === service).length === 2);
    await watcher.call(service, '/StatusNotifierItem', ITEM, 'Activate', '(ii)', [0, 0]);
    await h.waitMapped(x, s.wid, false);
  } finally {
    if (trayer && trayer.exitCode === null && trayer.signalCode === null) trayer.kill('SIGTERM');
    await s.stop();
    await watcher.stop();
  }
});
