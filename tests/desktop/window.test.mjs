// The real binary on a virtual display: the window, the page it shows, what the app's own
// origin answers, storage across runs, and the guard rails around the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import * as h from './harness.mjs';

const x = h.useDisplay({ width: 1600, height: 1000 });

test('window "main" opens centred at 1220x820 without a frame, titled lumora, showing the page', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ wid, insp }) => {
    const g = await h.waitFor('the window to settle', async () => {
      const now = await h.geometry(x, wid);
      return now.mapped && now.width === 1220 ? now : null;
    });
    assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, { x: 190, y: 90, width: 1220, height: 820 });
    assert.deepEqual(await h.frameExtents(x, wid), [0, 0, 0, 0], 'the window manager draws no frame');
    const { stdout: name } = await x.x('xprop', ['-id', wid, '_NET_WM_NAME']);
    assert.match(name, /= "lumora"/);
    assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
    assert.equal(await insp.evaluate('document.title'), 'lumora v0.4.7');
    // The page is drawn: the window area of a screenshot is not one flat colour.
    const shot = await h.screenshot(x, path.join(home.home, 'window.png'));
    assert.ok((await h.colourCount(x, shot, g)) > 16, 'the window shows more than a blank fill');
    // The backend was found beside the binary and its health check answered.
    const log = h.standInLog(home);
    assert.ok(log.some((r) => r.path === '/api/health'));
  });
});

test('the window cannot be made smaller than 940x620 and can be maximized to the whole screen', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ wid }) => {
    await h.waitFor('the window to be mapped', async () => (await h.geometry(x, wid)).mapped);
    await x.x('xdotool', ['windowsize', wid, '500', '300']);
    const small = await h.waitFor('the resize', async () => {
      const g = await h.geometry(x, wid);
      return g.width !== 1220 ? g : null;
    });
    assert.deepEqual([small.width, small.height], [940, 620]);
    await x.x('wmctrl', ['-i', '-r', wid, '-b', 'add,maximized_vert,maximized_horz']);
    const big = await h.waitFor('the maximize', async () => {
      const g = await h.geometry(x, wid);
      return g.width === 1600 ? g : null;
    });
    assert.deepEqual([big.x, big.y, big.width, big.height], [0, 0, 1600, 1000]);
  });
});

test('every path of the app origin answers the page as HTML and never reaches the backend', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp }) => {
    const paths = ['/', '/index.html', '/index.html/', '/api/health', '/api/job?id=1', '/no/such/file.js'];
    const answers = await insp.evaluate(`Promise.all(${JSON.stringify(paths)}.map((p) =>
      fetch(p).then(async (r) => ({ p, status: r.status, type: r.headers.get('content-type'), text: await r.text() }))))`);
    for (const a of answers) {
      assert.equal(a.status, 200, a.p);
      assert.match(a.type, /^text\/html/, a.p);
      assert.match(a.text, /^<!DOCTYPE html>/, a.p);
      assert.match(a.text, /<title>lumora v0\.4\.7<\/title>/, a.p);
    }
    const seen = h.standInLog(home).map((r) => r.path);
    assert.ok(!seen.includes('/api/job?id=1'), 'the request stayed inside the shell');
    assert.ok(!seen.includes('/no/such/file.js'));
  });
});

test('command-line arguments are ignored', async () => {
  const home = x.newHome();
  await h.withShell(x, home, { args: ['--port', '1', 'serve-ui', '--help', '-m'] }, async ({ insp }) => {
    assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
  });
});

test('localStorage written by the page survives a restart', async () => {
  const home = x.newHome();
  const value = `kept-${Date.now()}`;
  await h.withShell(x, home, {}, async ({ insp }) => {
    await insp.evaluate(`localStorage.setItem('lumora-test-key', ${JSON.stringify(value)})`);
    // Give the storage process a moment to write, as a user would before quitting.
    await h.sleep(1500);
  });
  await h.withShell(x, home, {}, async ({ insp }) => {
    assert.equal(await insp.evaluate(`localStorage.getItem('lumora-test-key')`), value);
  });
});

test('the page never leaves the app origin, and calls without the bridge key run nothing', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp }) => {
    const file = path.join(home.home, 'dropped.txt');
    fs.writeFileSync(file, 'a dropped file');
    // A file dropped onto the window is a navigation to its file: address; a link without a
    // target is a navigation too. Neither replaces the page.
    await insp.evaluate(`(() => { window.__marker = 'still-here'; location.href = 'file://${file}'; return 0; })()`);
    await insp.evaluate(`(() => { const a = document.createElement('a'); a.href = 'http://127.0.0.1:9/elsewhere';
      document.body.appendChild(a); a.click(); return 0; })()`);
    await h.sleep(1000);
    assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
    assert.equal(await insp.evaluate('window.__marker'), 'still-here', 'the same document is still shown');

    // The message channel itself is visible to any script of any frame; without the run's
    // key nothing runs: no request reaches the backend.
    const raw = await insp.evaluate(`window.webkit.messageHandlers.lumora.postMessage(
      { cmd: 'backend_api', args: { path: '/api/from-a-stranger', method: 'GET' } })`);
    assert.equal(raw.ok, false);
    assert.match(raw.text, /backend_api/);
    await h.sleep(500);
    assert.ok(!h.standInLog(home).some((r) => r.path === '/api/from-a-stranger'));
  });
});

test('without a display the shell says so and ends with status 101', async () => {
  const home = x.newHome();
  const shell = await h.startShell(x, home, { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  const { code } = await shell.exited;
  h.killStrays(home);
  assert.equal(code, 101);
  assert.match(shell.stderr(), /error while running pellor application: .*display/);
});

test('on Wayland without a compositor the message names the Wayland display that was tried', async () => {
  const home = x.newHome();
  // DISPLAY stays set (to the test's X display): only the Wayland backend is asked for.
  const shell = await h.startShell(x, home, { env: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: 'lumora-no-such-display' } });
  const { code } = await shell.exited;
  h.killStrays(home);
  assert.equal(code, 101);
  assert.match(shell.stderr(), /cannot open display: tried the Wayland display lumora-no-such-display \(WAYLAND_DISPLAY\)/);
  assert.doesNotMatch(shell.stderr(), /DISPLAY is not set|X display/);
});

test('a data folder that cannot be made or written is named on standard error, and the shell still starts', async (t) => {
  // Made impossible by a regular file where a folder of the path should be.
  const blocked = x.newHome();
  const file = path.join(blocked.home, 'not-a-folder');
  fs.writeFileSync(file, '');
  const dataHome = path.join(file, 'share');
  await h.withShell(x, blocked, { env: { XDG_DATA_HOME: dataHome } }, async ({ insp, shell }) => {
    assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
    assert.match(shell.stderr(), new RegExp(`cannot create the data folder ${dataHome}/com\\.hollowfen\\.lumora: Not a directory`));
  });

  // Present but not writable. The tests run as root, for whom permission bits do not count;
  // the immutable attribute stops root too, where the file system has it.
  const locked = x.newHome();
  const folder = path.join(locked.home, '.local/share/com.hollowfen.lumora');
  fs.mkdirSync(folder, { recursive: true });
  const chattr = spawnSync('chattr', ['+i', folder]);
  if (chattr.status !== 0) {
    t.skip(`chattr +i is not available here: ${String(chattr.stderr).trim()}`);
    return;
  }
  try {
    await h.withShell(x, locked, {}, async ({ insp, shell }) => {
      assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
      assert.match(shell.stderr(), new RegExp(`cannot write in the data folder ${folder}: Operation not permitted`));
    });
  } finally {
    spawnSync('chattr', ['-i', folder]);
  }
});
