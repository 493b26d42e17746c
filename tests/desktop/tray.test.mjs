// The tray icon and its menu, closing from the system, the window commands and the window
// drag, on the real binary with a real XEmbed tray (trayer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: true, width: 1600, height: 1000 });

// One shell with its tray icon, recording every tray event its page hears, in order.
async function launch() {
  const s = await h.launch(x, x.newHome(), {}, { tray: true });
  await s.insp.evaluate(`(async () => {
    window.__heard = [];
    for (const name of ['tray-quick-grab', 'tray-open-folder', 'tray-open-about'])
      await window.__LUMORA__.event.listen(name, (e) => window.__heard.push([e.event, e.payload]));
    return true;
  })()`);
  return s;
}

const mapped = (wid) => h.isMapped(x, wid);
const waitMapped = (wid, want) => h.waitMapped(x, wid, want);

async function netState(wid) {
  const { stdout } = await x.x('xprop', ['-id', wid, '_NET_WM_STATE']);
  return stdout;
}

const clickTray = (tray, button) => h.clickTray(x, tray, button);
const menu = (tray, n) => h.trayMenu(x, tray, n);

test('a left click hides a shown or minimized window and the next one brings it back', async () => {
  const s = await launch();
  try {
    await clickTray(s.tray, 1);
    await waitMapped(s.wid, false);
    await clickTray(s.tray, 1);
    await waitMapped(s.wid, true);

    await x.x('xdotool', ['windowminimize', s.wid]);
    await h.waitFor('the minimize', async () => /HIDDEN/.test(await netState(s.wid)));
    await clickTray(s.tray, 1);
    // A minimized window counts as visible: the click hides it.
    await h.waitFor('the window to be withdrawn', async () => {
      const { stdout } = await x.x('xprop', ['-id', s.wid, 'WM_STATE']);
      return /Withdrawn/.test(stdout) || !/window state/.test(stdout);
    });
    await clickTray(s.tray, 1);
    await waitMapped(s.wid, true);
    await h.waitFor('the window to be restored', async () => !/HIDDEN/.test(await netState(s.wid)));
    // The page is the same document all along and heard no tray event.
    assert.deepEqual(await s.insp.evaluate('window.__heard'), []);
  } finally {
    await s.stop();
  }
});

test('the menu hides and shows the window, and grab and about show it before telling the page', async () => {
  const s = await launch();
  try {
    await menu(s.tray, 2); // hide
    await waitMapped(s.wid, false);
    await menu(s.tray, 1); // show
    await waitMapped(s.wid, true);
    assert.deepEqual(await s.insp.evaluate('window.__heard'), [], 'show and hide send no event');

    await menu(s.tray, 2);
    await waitMapped(s.wid, false);
    await menu(s.tray, 3); // grab
    await waitMapped(s.wid, true);
    await h.waitFor('the grab event', async () => (await s.insp.evaluate('window.__heard.length')) === 1);

    await menu(s.tray, 2);
    await waitMapped(s.wid, false);
    await menu(s.tray, 5); // about
    await waitMapped(s.wid, true);
    await h.waitFor('the about event', async () => (await s.insp.evaluate('window.__heard.length')) === 2);
    assert.deepEqual(await s.insp.evaluate('window.__heard'), [['tray-quick-grab', null], ['tray-open-about', null]]);
  } finally {
    await s.stop();
  }
});

test('"open the note folder" tells the page without showing the window', async () => {
  const s = await launch();
  try {
    await menu(s.tray, 2);
    await waitMapped(s.wid, false);
    await menu(s.tray, 4); // folder
    await h.waitFor('the folder event', async () => (await s.insp.evaluate('window.__heard.length')) === 1);
    assert.deepEqual(await s.insp.evaluate('window.__heard'), [['tray-open-folder', null]]);
    await h.sleep(300);
    assert.equal(await mapped(s.wid), false);
  } finally {
    await s.stop();
  }
});

test('a close request from the system only hides the window; the page keeps its state', async () => {
  const s = await launch();
  try {
    await s.insp.evaluate(`(window.__marker = 'kept', 0)`);
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    await waitMapped(s.wid, false);
    await x.x('wmctrl', ['-i', '-c', s.wid]); // again, while hidden
    await h.sleep(300);
    assert.equal(s.shell.proc.exitCode, null, 'the shell is still running');
    await clickTray(s.tray, 1);
    await waitMapped(s.wid, true);
    assert.equal(await s.insp.evaluate('window.__marker'), 'kept');
  } finally {
    await s.stop();
  }
});

test('quit from the menu ends the shell with code 0 and leaves the backend running', async () => {
  const s = await launch();
  try {
    await menu(s.tray, 6);
    const { code } = await s.shell.exited;
    assert.equal(code, 0);
    // The backend the shell started outlives it and still answers.
    const log = h.standInLog(s.home);
    const port = Number(new URL(`http://${log.find((r) => r.path === '/api/health').headers.host}`).port);
    const res = await fetch(`http://127.0.0.1:${port}/api/health`);
    assert.equal(res.status, 200);
  } finally {
    await s.stop();
  }
});

test('the window commands act on the window and answer its new state', async () => {
  const s = await launch();
  try {
    const invoke = (cmd) => s.insp.evaluate(`window.__LUMORA_IPC__.invoke(${JSON.stringify(cmd)}, {})`);
    assert.equal(await invoke('is_window_maximized'), false);
    assert.equal(await invoke('toggle_maximize_window'), true);
    // Asked right after the toggle, before the window manager has answered.
    assert.equal(await invoke('is_window_maximized'), true);
    await h.waitFor('the maximize', async () => (await h.geometry(x, s.wid)).width === 1600);
    assert.equal(await invoke('toggle_maximize_window'), false);
    await h.waitFor('the restore', async () => (await h.geometry(x, s.wid)).width === 1220);
    assert.equal(await invoke('is_window_maximized'), false);

    assert.equal(await invoke('minimize_window'), null);
    await h.waitFor('the minimize', async () => /HIDDEN/.test(await netState(s.wid)));
    assert.equal(await invoke('show_window'), null);
    await h.waitFor('the restore', async () => !/HIDDEN/.test(await netState(s.wid)));

    assert.equal(await invoke('close_window'), null);
    await waitMapped(s.wid, false);
    assert.equal(await invoke('hide_to_tray'), null, 'hiding a hidden window succeeds');
    assert.equal(await invoke('show_window'), null);
    await waitMapped(s.wid, true);
  } finally {
    await s.stop();
  }
});

test('built-in page commands: queries are granted, changes to the window or the app are refused', async () => {
  const s = await launch();
  try {
    const builtin = (cmd, args = {}) => s.insp.evaluate(`window.__LUMORA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
    assert.equal(await builtin('plugin:window|is_maximized'), false);
    assert.deepEqual(await builtin('plugin:window|inner_size'), { width: 1220, height: 820 });
    assert.equal(typeof (await builtin('plugin:window|scale_factor')), 'number');
    assert.equal(await builtin('plugin:app|version'), '0.4.7');
    assert.equal(await builtin('plugin:app|identifier'), 'com.hollowfen.lumora');
    assert.equal(await builtin('plugin:path|resolve_directory', { directory: 'app_data' }),
      `${s.home.home}/.local/share/com.hollowfen.lumora`);
    const paths = [
      ['plugin:path|join', { paths: ['notes', 'a', '..', 'b.md'] }, 'notes/b.md'],
      ['plugin:path|normalize', { path: '/x//y/./z/../w' }, '/x/y/w'],
      ['plugin:path|dirname', { path: '/notes/BV1.md' }, '/notes'],
      ['plugin:path|basename', { path: '/notes/BV1.md', ext: '.md' }, 'BV1'],
      ['plugin:path|extname', { path: '/notes/BV1.md' }, 'md'],
      ['plugin:path|is_absolute', { path: 'notes/BV1.md' }, false],
      ['plugin:path|resolve', { paths: ['/base', 'x', '../y'] }, '/base/y'],
    ];
    for (const [cmd, args, want] of paths) assert.deepEqual(await builtin(cmd, args), want, cmd);
    // Granted to the page, but not a query this shell answers: it says so.
    const unimplemented = await builtin('plugin:menu|new', {});
    assert.match(unimplemented.rejected, /not implemented/);
    for (const [cmd, args] of [['plugin:window|set_title', { title: 'changed' }], ['plugin:window|close', {}],
      ['plugin:window|hide', {}], ['plugin:window|set_size', { width: 10, height: 10 }], ['plugin:app|exit', { code: 3 }]]) {
      const r = await builtin(cmd, args);
      assert.ok(r && typeof r.rejected === 'string', `${cmd} is refused`);
      assert.match(r.rejected, new RegExp(cmd.split('|')[1]), `${cmd}'s refusal names it`);
    }
    const { stdout } = await x.x('xprop', ['-id', s.wid, '_NET_WM_NAME']);
    assert.match(stdout, /= "lumora"/);
    assert.equal(await mapped(s.wid), true);
    assert.equal(s.shell.proc.exitCode, null);
  } finally {
    await s.stop();
  }
});

test('a press on the drag region moves the window with the pointer; elsewhere it does not', async () => {
  const s = await launch();
  try {
    // A point on an element that itself carries the drag-region mark, in window coordinates.
    const spot = await s.insp.evaluate(`(() => {
      for (const el of document.querySelectorAll('[data-lumora-drag-region]')) {
        const r = el.getBoundingClientRect();
        // Clear of the window's resize grips along its edges.
        for (let dx = 16; dx < r.width; dx += 8) {
          const p = { x: Math.round(r.left + dx), y: Math.round(r.top + r.height / 2) };
          const hit = document.elementFromPoint(p.x, p.y);
          if (hit && hit.hasAttribute('data-lumora-drag-region')) return { ...p, own: true };
        }
      }
      return { own: false };
    })()`);
    assert.ok(spot.own, 'the probed point lies on the marked element itself');
    const before = await h.geometry(x, s.wid);
    const pointerAt = (dx, dy) => x.x('xdotool', ['mousemove', String(before.x + spot.x + dx), String(before.y + spot.y + dy)]);
    await pointerAt(0, 0);
    await x.x('xdotool', ['mousedown', '1']);
    for (let i = 1; i <= 10; i++) {
      await pointerAt(i * 15, i * 8);
      await h.sleep(30);
    }
    // The window manager follows the pointer from when it has taken it, which a loaded machine
    // can put after the first steps; where the window ends depends only on the pointer's last
    // place, so the pointer is nudged back to it until the window is there.
    let nudge = 0;
    await h.waitFor('the window to follow the pointer', async () => {
      const g = await h.geometry(x, s.wid);
      if (g.x - before.x === 150 && g.y - before.y === 80) return true;
      nudge = 1 - nudge;
      await pointerAt(150 - nudge, 80);
      return false;
    }, { interval: 300 });
    await x.x('xdotool', ['mouseup', '1']);
    await h.sleep(300);
    const moved = await h.geometry(x, s.wid);
    assert.deepEqual([moved.x - before.x, moved.y - before.y], [150, 80]);

    // A press in the page's content (no mark) moves nothing.
    await x.x('xdotool', ['mousemove', String(moved.x + 600), String(moved.y + 400)]);
    await x.x('xdotool', ['mousedown', '1']);
    await h.sleep(200);
    await x.x('xdotool', ['mousemove', String(moved.x + 700), String(moved.y + 450)]);
    await x.x('xdotool', ['mouseup', '1']);
    await h.sleep(300);
    const still = await h.geometry(x, s.wid);
    assert.deepEqual([still.x, still.y], [moved.x, moved.y]);
  } finally {
    await s.stop();
  }
});

test('a window moved and resized by the user comes back where it was after the tray and a system close', async () => {
  const s = await launch();
  try {
    const place = async () => {
      const g = await h.geometry(x, s.wid);
      return [g.x, g.y, g.width, g.height];
    };
    await x.x('xdotool', ['windowsize', s.wid, '1170', '800']);
    await x.x('xdotool', ['windowmove', s.wid, '100', '80']);
    await h.waitFor('the new geometry', async () => (await place()).join() === '100,80,1170,800');
    const hideAndShow = [
      ['a tray click', () => clickTray(s.tray, 1), () => clickTray(s.tray, 1)],
      ['the tray menu', () => menu(s.tray, 2), () => menu(s.tray, 1)],
      ['a system close', () => x.x('wmctrl', ['-i', '-c', s.wid]), () => clickTray(s.tray, 1)],
    ];
    for (const [how, hide, show] of hideAndShow) {
      await hide();
      await waitMapped(s.wid, false);
      await show();
      await waitMapped(s.wid, true);
      await h.waitFor(`the window back in its place after ${how}`, async () => (await place()).join() === '100,80,1170,800');
      // And it stays there: the window manager did not place it anew, as it would a window it
      // did not know.
      await h.sleep(300);
      assert.deepEqual(await place(), [100, 80, 1170, 800], `after ${how}`);
    }
  } finally {
    await s.stop();
  }
});

test('quit from the menu while the folder dialog is open ends the shell with code 0, the dialog with it', async () => {
  const s = await launch();
  try {
    await s.insp.evaluate(`(window.__LUMORA_IPC__.invoke('pick_folder', {}), 0)`);
    await h.findWindow(x, '选择笔记保存目录', { pid: s.shell.proc.pid });
    await menu(s.tray, 6);
    // Nobody closes the dialog: the quit alone must end the process.
    await h.waitFor('the shell to end', () => s.shell.proc.exitCode !== null || s.shell.proc.signalCode !== null);
    assert.deepEqual(await s.shell.exited, { code: 0, signal: null });
    const { stdout } = await x.x('xdotool', ['search', '--onlyvisible', '--name', '^(选择笔记保存目录|lumora)$'])
      .catch(() => ({ stdout: '' }));
    assert.equal(stdout.trim(), '', 'no window of the shell is left');
  } finally {
    await s.stop();
  }
});
