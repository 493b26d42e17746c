// The shell as a native Wayland client of sway, nested on the X display: with waybar as the
// tray (a real StatusNotifierItem host, clicked for real), and with no tray at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: false });
// One bar at the top of sway's output holding only the tray, icons 20 px from the left edge.
const WAYBAR_CONFIG = { layer: 'top', position: 'top', height: 30, 'modules-left': ['tray'], tray: { 'icon-size': 20, spacing: 4 } };
const WAYBAR_STYLE = '* { border: none; border-radius: 0; min-height: 0; } window#waybar { background: #102030; }';
const ICON = { x: 10, y: 15 }; // the first icon's centre, in output coordinates

let dir;
let bus;
let sway;
let sessions = [];
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-wayland-'));
  fs.chmodSync(dir, 0o755);
  bus = await h.startSessionBus(path.join(dir, 'bus'));
  fs.chmodSync(path.join(dir, 'bus'), 0o755);
});
after(async () => {
  for (const s of sessions) await s.stop();
  await sway?.stop();
  await bus?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function startSway() {
  sway = await h.startSway(x, path.join(dir, 'sway'));
  sessions = [];
  return sway;
}

// The shell started with sway's Wayland socket; resolves once its window is in sway's tree.
async function launch() {
  const home = x.newHome('lumora-wayland-');
  const shell = await h.startShell(x, home, { env: { ...sway.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const s = {
    home, shell,
    shown: async () => (await sway.windows()).some((w) => w.pid === shell.proc.pid),
    async stop() {
      s.insp?.close();
      await shell.stop();
      h.killStrays(home);
    },
  };
  sessions.push(s);
  s.window = await h.waitFor('the window inside sway', async () => (await sway.windows()).find((w) => w.pid === shell.proc.pid), { timeout: 30000 });
  s.insp = await h.Inspector.connect(shell.inspectorPort);
  await h.pageReady(s.insp);
  return s;
}

const waitShown = (s, want) => h.waitFor(`the window to be ${want ? 'shown' : 'hidden'}`, async () => (await s.shown()) === want);

test('with waybar: a native window, a real click on the icon toggles it and the menu quits', async () => {
  await startSway();
  const config = path.join(dir, 'waybar.json');
  const style = path.join(dir, 'waybar.css');
  fs.writeFileSync(config, JSON.stringify(WAYBAR_CONFIG));
  fs.writeFileSync(style, WAYBAR_STYLE);
  sway.spawnAs('waybar', ['-c', config, '-s', style], { ...sway.clientEnv, DBUS_SESSION_BUS_ADDRESS: bus.address });
  const watcher = await h.startWatcher(bus.address); // only to ask waybar's watcher
  const registered = async () => {
    const [items] = await watcher.call('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
      'org.freedesktop.DBus.Properties', 'Get', '(ss)', ['org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
    return items;
  };
  try {
    await h.waitFor('waybar\'s StatusNotifierWatcher', async () => Array.isArray(await registered()));
    const s = await launch();
    // A Wayland toplevel of its own (no Xwayland runs), with the window's title.
    assert.equal(s.window.shell, 'xdg_shell');
    assert.equal(s.window.name, 'lumora');
    await h.waitFor('the item in waybar', async () => (await registered()).some((i) => i.includes(`-${s.shell.proc.pid}-`)));
    assert.doesNotMatch(s.shell.stderr(), /no system tray runs/);

    const out = await sway.outputOnX();
    const shot = path.join(dir, 'bar.png');
    await h.waitFor('the icon drawn in the bar', async () =>
      (await h.colourCount(x, await h.screenshot(x, shot), { x: out.x, y: out.y, width: 30, height: 30 })) > 4);
    const click = async (button) => {
      await x.x('xdotool', ['mousemove', String(out.x + ICON.x), String(out.y + ICON.y)]);
      await h.sleep(100);
      await x.x('xdotool', ['click', String(button)]);
    };
    // Clicks far enough apart for waybar not to see a double click, which it sends as
    // further Activate calls.
    await click(1);
    await waitShown(s, false);
    await h.sleep(1000);
    await click(1);
    await waitShown(s, true);
    await h.sleep(1000);

    // waybar draws the item's menu; the last row quits.
    // The menu opens below the pointer, a light box on the dark screen; its last row lies
    // just above its bottom edge. The column looked at runs down the menu's left margin.
    await click(3);
    const column = out.x + ICON.x + 6;
    const bottom = await h.waitFor('the menu', async () => {
      await h.screenshot(x, shot);
      const { stdout } = await x.x('convert', [shot, '-crop', `1x400+${column}+${out.y + ICON.y}`, '+repage', 'txt:-']);
      let top = -1;
      for (const m of stdout.matchAll(/^0,(\d+): \((\d+),(\d+),(\d+)/gm)) {
        const light = Number(m[2]) + Number(m[3]) + Number(m[4]) > 600;
        if (light && top < 0) top = Number(m[1]);
        if (!light && top >= 0) return Number(m[1]) - top > 100 ? out.y + ICON.y + Number(m[1]) : null;
      }
      return null;
    });
    await x.x('xdotool', ['mousemove', String(column), String(bottom - 14)]);
    await h.sleep(300);
    await x.x('xdotool', ['click', '1']);
    assert.equal(await h.exitCodeOf(s.shell), 0);
  } finally {
    await watcher.stop();
    await sway.stop();
  }
});

test('on Wayland without a tray the window is never lost and a close ends the shell with 0', async () => {
  await startSway();
  try {
    const s = await launch();
    await h.waitFor('the tray failure', () => /no system tray runs: no StatusNotifierWatcher/.test(s.shell.stderr()));
    // Nothing would show a hidden window again: the close button minimizes (sway keeps a
    // tiled window on screen), never hides.
    assert.equal(await h.invoke(s.insp, 'close_window'), null);
    await h.sleep(300);
    assert.equal(await h.invoke(s.insp, 'hide_to_tray'), null);
    await h.sleep(300);
    assert.equal(await s.shown(), true);

    // A close from the compositor ends the program as the tray's quit would.
    await sway.swaymsg(`[pid=${s.shell.proc.pid}]`, 'kill');
    assert.equal(await h.exitCodeOf(s.shell), 0);
    assert.ok(await h.backendAnswers(s.home), 'the backend outlives the shell');
  } finally {
    await sway.stop();
  }
});
