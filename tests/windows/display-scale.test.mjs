// The real lumora.exe under Wine at 150 % (144 DPI, the prefix's LogPixels), with the stand-in
// loader beside it: the window's size, its minimum and its resize borders are logical pixels,
// so the window has 1.5 times as many device pixels as at 100 % (see shell.test.mjs), and the
// page's scale_factor says 1.5. Wine gives every monitor the same DPI and never moves a window
// between scales, so the move to a monitor of another scale is the stand-in sending the
// window the system's WM_DPICHANGED.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, geometry, waitFor } from '../desktop/harness.mjs';
import { makePrefix, startWithStandIn, endRun } from './wine.mjs';

let display, prefix, shell, standIn, key, wid;

before(async () => {
  // Room for the window at 150 % (1830x1230) and at 200 % (2440x1640).
  display = await startDisplay({ tray: true, width: 2600, height: 1700 });
  prefix = await makePrefix(display);
  await prefix.reg('add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', '144', '/f');
  await prefix.restartServer();
  ({ shell, standIn, key, wid } = await startWithStandIn(display, prefix));
});

after(() => endRun({ standIn, shell, prefix, display }));

const outerSize = async () => (await standIn.call({ key, cmd: 'plugin:window|outer_size', args: { label: 'main' } })).value;

test('at 144 DPI the window opens centred at 1830x1230 device pixels, its resize borders 8 wide', async () => {
  assert.deepEqual(await geometry(display, wid), { x: 385, y: 235, width: 1830, height: 1230, mapped: true });
  assert.deepEqual(await outerSize(), { width: 1830, height: 1230 });
  assert.deepEqual((await standIn.state()).bounds, [8, 8, 1822, 1222], '5 logical pixels of border');
});

test('the page is told the display scale: scale_factor answers 1.5', async () => {
  const factor = await standIn.call({ key, cmd: 'plugin:window|scale_factor', args: { label: 'main' } });
  assert.deepEqual(factor, { ok: true, value: 1.5 });
});

// As at 100 %, Wine hands the resize to the window, whose minimum track size holds it; the
// size is read through the page's own query.
test('the window cannot be made smaller than 1410x930 device pixels (940x620 logical)', async () => {
  try {
    await display.x('xdotool', ['windowsize', wid, '300', '200']);
    await waitFor('the resize to arrive', async () => (await geometry(display, wid)).width === 300);
    await waitFor('the clamped size', async () => {
      const size = await outerSize();
      return size.width === 1410 && size.height === 930;
    });
  } finally {
    await display.x('xdotool', ['windowsize', wid, '1830', '1230']);
    await waitFor('the old size', async () => (await geometry(display, wid)).width === 1830);
  }
});

test('moved to a monitor of another scale, the window takes the rectangle the system suggests', async () => {
  // As to a 200 % monitor: the same logical size, 2440x1640 there. (Wine keeps the window's
  // DPI at 144, so a move to a smaller scale would meet the 150 % minimum.)
  const moved = await standIn.request({ op: 'dpi-changed', dpi: 192, rect: [80, 30, 2520, 1670] });
  assert.deepEqual(moved.window, [80, 30, 2520, 1670]);
  await waitFor('the X window to follow', async () => {
    const g = await geometry(display, wid);
    return g.x === 80 && g.y === 30 && g.width === 2440 && g.height === 1640;
  });
  await waitFor('the webview to fill it', async () => (await standIn.state()).bounds[2] === 2432);
  // And back to 150 %.
  const back = await standIn.request({ op: 'dpi-changed', dpi: 144, rect: [385, 235, 2215, 1465] });
  assert.deepEqual(back.window, [385, 235, 2215, 1465]);
  await waitFor('the webview to fill it again', async () => (await standIn.state()).bounds[2] === 1822);
});
