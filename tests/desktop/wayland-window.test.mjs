// The window as a native Wayland client of weston (nested on the X display): it shows, moves
// by its title bar with a real drag, and maximizes and restores. Where it first appears is
// weston's choice: Wayland lets no client place its windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

// Room for weston's output, and on it room for the window to move whatever place it got.
const x = h.useDisplay({ tray: false, width: 2400, height: 1600 });
let dir;
let bus;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-weston-'));
  bus = await h.startSessionBus(path.join(dir, 'bus'));
});
after(async () => {
  await bus?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// weston draws its own pointer on its output. Until the pointer first moves there it may
// stand at the output's corner, or not be drawn at all; the tests put it there on purpose,
// and this much of the corner is not counted.
const pointerCorner = 48;

// The box of everything on weston's output that is not its plain background, in output
// coordinates: the shell's window, when it is the only one.
async function windowBox(weston, out) {
  const shot = await h.screenshot(x, path.join(dir, 'output.png'));
  const { stdout } = await x.x('convert', [shot, '-crop', `${weston.width}x${weston.height}+${out.x}+${out.y}`, '+repage',
    '-fill', '#ff00ff', '-draw', `rectangle 0,0 ${pointerCorner - 1},${pointerCorner - 1}`,
    '-fuzz', '2%', '-format', '%@', 'info:']);
  const m = /(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(stdout);
  return { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) };
}

test('on weston the window shows, moves by its title bar and maximizes and restores', async () => {
  const weston = await h.startWeston(x, path.join(dir, 'weston'), { width: 2200, height: 1400 });
  const home = x.newHome('lumora-weston-');
  const shell = await h.startShell(x, home, { env: { ...weston.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  let insp;
  try {
    insp = await h.Inspector.connect(shell.inspectorPort);
    await h.pageReady(insp);
    const out = await h.waitFor('weston\'s output window', () => weston.outputOnX());
    await x.x('xdotool', ['mousemove', String(out.x), String(out.y)]);
    let seen;
    const box = await h.waitFor('the window on the output', async () => {
      seen = await windowBox(weston, out);
      return seen.width === 1220 && seen.height === 820 ? seen : null;
    }).catch((e) => { throw new Error(`${e.message}; the box seen last: ${JSON.stringify(seen)}`); });

    // A press on an element that itself carries the drag-region mark, then a real drag.
    const spot = await insp.evaluate(`(() => {
      for (const el of document.querySelectorAll('[data-lumora-drag-region]')) {
        const r = el.getBoundingClientRect();
        // Clear of the resize grips along the window's edges.
        for (let dx = 16; dx < r.width; dx += 8) {
          const p = { x: Math.round(r.left + dx), y: Math.round(r.top + r.height / 2) };
          const hit = document.elementFromPoint(p.x, p.y);
          if (hit && hit.hasAttribute('data-lumora-drag-region')) return p;
        }
      }
      return null;
    })()`);
    assert.ok(spot, 'the title bar has a marked point');
    const at = { x: out.x + box.x + spot.x, y: out.y + box.y + spot.y };
    // Towards the middle of the output, so that the window stays whole on it.
    const dx = box.x > (weston.width - box.width) / 2 ? -15 : 15;
    const dy = box.y > (weston.height - box.height) / 2 ? -8 : 8;
    await x.x('xdotool', ['mousemove', String(at.x), String(at.y)]);
    await h.sleep(200);
    await x.x('xdotool', ['mousedown', '1']);
    await h.sleep(300);
    for (let i = 1; i <= 10; i++) {
      await x.x('xdotool', ['mousemove', String(at.x + i * dx), String(at.y + i * dy)]);
      await h.sleep(30);
    }
    await x.x('xdotool', ['mouseup', '1']);
    const moved = await h.waitFor('the move', async () => {
      const b = await windowBox(weston, out);
      return b.x !== box.x ? b : null;
    });
    assert.deepEqual([moved.x - box.x, moved.y - box.y, moved.width, moved.height], [dx * 10, dy * 10, 1220, 820]);

    const invoke = (cmd) => h.invoke(insp, cmd);
    const size = () => insp.evaluate('[innerWidth, innerHeight]');
    assert.equal(await invoke('toggle_maximize_window'), true);
    await h.waitFor('the maximize', async () => JSON.stringify(await size()) === JSON.stringify([weston.width, weston.height]));
    assert.equal(await invoke('is_window_maximized'), true);
    assert.equal(await invoke('toggle_maximize_window'), false);
    await h.waitFor('the restore', async () => JSON.stringify(await size()) === JSON.stringify([1220, 820]));
    assert.equal(await invoke('is_window_maximized'), false);
  } finally {
    insp?.close();
    await shell.stop();
    h.killStrays(home);
    await weston.stop();
  }
});
