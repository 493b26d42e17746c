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
    // A maximized window has no edges to resize by: the page has the pointer up to the rim.
    await x.x('xdotool', ['mousemove', '1599', '500']);
    await h.sleep(300);
    assert.doesNotMatch(await h.cursorName(x), /resize/);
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
    // Quit once the storage process has written it, as a user would quit a moment later.
    await h.waitStored(home, value);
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
      JSON.stringify({ cmd: 'backend_api', args: { path: '/api/from-a-stranger', method: 'GET' } }))`);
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

// Every file under `dir` (symbolic links not followed) whose bytes hold `text`.
function filesHolding(dir, text, skip = []) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (!entry.isFile() || skip.includes(file)) continue;
    if (fs.readFileSync(file).includes(text)) found.push(file);
  }
  return found;
}

test('key frames answered with cache headers leave the UI token in no file, old cache records go; local storage persists', async () => {
  const home = x.newHome();
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DwHwyBNIQFpRgYAACs5Av1q4GWAQAAAABJRU5ErkJggg==';
  const script = path.join(home.home, 'script.json');
  fs.writeFileSync(script, JSON.stringify({
    '/api/frame': {
      bodyBase64: png,
      contentType: 'image/png',
      headers: { ETag: '"frame-1"', 'Last-Modified': 'Tue, 15 Dec 2026 10:00:00 GMT', 'Cache-Control': 'public, max-age=86400' },
    },
  }));
  // A record such as earlier versions left in WebKit's disk cache, with a token of their run.
  const stale = 'http://127.0.0.1:18233/api/frame?src=frames%2Fold.png&token=StaleTokenOfAnEarlierRun000000000000000000000000';
  const records = path.join(home.home, '.cache/com.hollowfen.lumora/WebKitCache/Version 17/Records/0BB98BFE18EA1134B5B8C606EEB1F4B765DD894A/Resource');
  fs.mkdirSync(records, { recursive: true });
  fs.writeFileSync(path.join(records, '1B1EC72407A872A838CB06BD255A13AB57E35254'), stale);
  let token;
  await h.withShell(x, home, { env: { LUMORA_STANDIN_SCRIPT: script } }, async ({ insp }) => {
    token = await h.invoke(insp, 'get_server_token');
    const port = await h.invoke(insp, 'get_server_port');
    // Key frames as the page addresses them: on the backend, the token in the query.
    const loaded = await insp.evaluate(`Promise.all([1, 2, 3, 4].map((n) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve(0);
      img.src = 'http://127.0.0.1:${port}/api/frame?src=' + encodeURIComponent('frames/f' + n + '.png')
        + '&token=' + encodeURIComponent(${JSON.stringify(token)});
      document.body.appendChild(img);
    })))`);
    assert.deepEqual(loaded, [2, 2, 2, 2]);
    await insp.evaluate(`localStorage.setItem('lumora-test-key', 'kept-beside-the-frames')`);
    await h.waitStored(home, 'kept-beside-the-frames');
    // Time for WebKit's cache writer to do what it does: a token it wrote later than this would
    // go unseen, never make the test fail.
    await h.sleep(2000);
  });
  assert.equal(token.length, 48);
  const frames = h.standInLog(home).filter((r) => r.path.startsWith('/api/frame'));
  assert.ok(frames.length >= 4 && frames.every((r) => r.path.includes(token)), 'the frames were asked for with the token');
  // The stand-in's own request log is the backend's business, not the shell's.
  assert.deepEqual(filesHolding(home.home, token, [home.log]), []);
  assert.deepEqual(filesHolding(home.home, 'StaleTokenOfAnEarlierRun'), []);
  await h.withShell(x, home, {}, async ({ insp }) => {
    assert.equal(await insp.evaluate(`localStorage.getItem('lumora-test-key')`), 'kept-beside-the-frames');
  });
});

// Presses the left button at (x, y) on the screen, drags window `wid` by (dx, dy) in steps and
// lets go. The rest of the way is dragged only once the window follows the first step: the
// window manager takes a drag over when the shell asks it to, and what the pointer did before
// is lost. Until then the pointer is nudged about the first step, since a pointer that stays
// put reports nothing.
async function drag(wid, at, by) {
  const step = (i) => ({ x: at.x + Math.round((by.x * i) / 10), y: at.y + Math.round((by.y * i) / 10) });
  await x.x('xdotool', ['mousemove', String(at.x), String(at.y)]);
  const before = await h.geometry(x, wid);
  await x.x('xdotool', ['mousedown', '1']);
  let nudge = 0;
  await h.waitFor('the window to follow the drag', async () => {
    nudge = 1 - nudge;
    await x.x('xdotool', ['mousemove', String(step(1).x + nudge), String(step(1).y + nudge)]);
    const g = await h.geometry(x, wid);
    return g.x !== before.x || g.y !== before.y || g.width !== before.width || g.height !== before.height;
  });
  for (let i = 2; i <= 10; i++) {
    await x.x('xdotool', ['mousemove', String(step(i).x), String(step(i).y)]);
    await h.sleep(30);
  }
  await x.x('xdotool', ['mouseup', '1']);
}

test('the frameless window is resized by dragging its edges and corners, never below 940x620', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ wid, insp }) => {
    const settled = (want) => h.waitFor('the window to settle', async () => {
      const g = await h.geometry(x, wid);
      return want(g) ? g : null;
    });
    let g = await settled((now) => now.mapped && now.width === 1220);
    // [grip, its cursor, the point pressed, the drag, the geometry expected after it as x, y, width, height]
    const cases = [
      ['right edge', 'e-resize', (w) => ({ x: w.x + w.width - 2, y: w.y + 400 }), { x: -100, y: 0 }, (w) => [w.x, w.y, w.width - 100, w.height]],
      ['bottom edge', 's-resize', (w) => ({ x: w.x + 500, y: w.y + w.height - 2 }), { x: 0, y: -60 }, (w) => [w.x, w.y, w.width, w.height - 60]],
      ['bottom-right corner', 'se-resize', (w) => ({ x: w.x + w.width - 3, y: w.y + w.height - 3 }), { x: 80, y: 50 }, (w) => [w.x, w.y, w.width + 80, w.height + 50]],
      ['top-left corner', 'nw-resize', (w) => ({ x: w.x + 3, y: w.y + 3 }), { x: 40, y: 30 }, (w) => [w.x + 40, w.y + 30, w.width - 40, w.height - 30]],
      ['left edge', 'w-resize', (w) => ({ x: w.x + 1, y: w.y + 300 }), { x: -50, y: 0 }, (w) => [w.x - 50, w.y, w.width + 50, w.height]],
      ['top edge', 'n-resize', (w) => ({ x: w.x + 600, y: w.y + 1 }), { x: 0, y: 20 }, (w) => [w.x, w.y + 20, w.width, w.height - 20]],
    ];
    for (const [grip, cursor, at, by, expect] of cases) {
      const want = expect(g);
      const { x: px, y: py } = at(g);
      await x.x('xdotool', ['mousemove', String(px), String(py)]);
      await h.waitFor(`the ${grip}'s cursor`, async () => (await h.cursorName(x)) === cursor);
      await drag(wid, at(g), by);
      g = await settled((now) => now.width === want[2] && now.height === want[3]).catch(async () => h.geometry(x, wid));
      assert.deepEqual([g.x, g.y, g.width, g.height], want, grip);
    }
    // Dragged far inwards, the window stops at its minimum size.
    await drag(wid, { x: g.x + g.width - 3, y: g.y + g.height - 3 }, { x: -700, y: -500 });
    g = await settled((now) => now.width === 940 && now.height === 620).catch(async () => h.geometry(x, wid));
    assert.deepEqual([g.width, g.height], [940, 620]);
    // Just inside the grips the page has the pointer again, and its clicks.
    await x.x('xdotool', ['mousemove', String(g.x + g.width - 8), String(g.y + 300)]);
    await h.waitFor('the page\'s cursor', async () => !/resize/.test(await h.cursorName(x)));
    await insp.evaluate(`(window.__clicks = [], document.addEventListener('mousedown', (e) => window.__clicks.push([e.clientX, e.clientY])), 0)`);
    await x.x('xdotool', ['mousemove', String(g.x + g.width - 8), String(g.y + 300), 'click', '1']);
    await h.waitFor('the page to see the click', () => insp.evaluate('window.__clicks.length === 1'));
    assert.deepEqual(await insp.evaluate('window.__clicks[0]'), [g.width - 8, 300]);
  });
});

// The environment the shell's web process was started with.
function webProcessEnv(home) {
  const pid = h.homePids(home).find((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
  assert.ok(pid, 'the web process runs');
  return Object.fromEntries(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
}

// How much the grey levels of a region of the screen vary (0 to 1): black and white stripes
// are about 0.5, the same stripes blurred into grey close to 0.
async function greySpread(home, g, region) {
  const shot = await h.screenshot(x, path.join(home.home, 'blur.png'));
  const { stdout } = await x.x('convert', [shot, '-crop', `${region.width}x${region.height}+${g.x + region.x}+${g.y + region.y}`,
    '+repage', '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:']);
  return Number(stdout.trim());
}

// Opens the page's key-frame lightbox over black and white stripes, its dark backdrop made
// clear so that only its blur acts on them.
const OPEN_LIGHTBOX_OVER_STRIPES = `(() => {
  const stripes = document.createElement('div');
  stripes.style.cssText = 'position:fixed;inset:0;z-index:999;background:repeating-linear-gradient(90deg,#000 0 4px,#fff 4px 8px)';
  document.body.appendChild(stripes);
  const box = document.getElementById('lightbox-modal');
  box.style.background = 'transparent';
  box.style.animation = 'none';
  box.classList.remove('hidden');
  return getComputedStyle(box).backdropFilter || getComputedStyle(box).webkitBackdropFilter;
})()`;

// A GPU WebKit could render with: a DRM render node this user may open.
const gpuHere = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => {
  if (!n.startsWith('renderD')) return false;
  try {
    fs.closeSync(fs.openSync(path.join('/dev/dri', n), 'r+'));
    return true;
  } catch {
    return false;
  }
});

test('compositing: off where no GPU renders, a user\'s own switch is kept, and composited the lightbox blurs what is behind it', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async () => {
    // WebKit reads the switch in the web process too, which inherits it.
    assert.equal(webProcessEnv(home).WEBKIT_DISABLE_COMPOSITING_MODE, gpuHere ? undefined : '1');
  });
  for (const own of [{ WEBKIT_DISABLE_COMPOSITING_MODE: '0' }, { WEBKIT_FORCE_COMPOSITING_MODE: '1' }]) {
    const [name] = Object.keys(own);
    await h.withShell(x, home, { env: own }, async ({ wid, insp }) => {
      const env = webProcessEnv(home);
      assert.equal(env[name], own[name], name);
      assert.equal(env.WEBKIT_DISABLE_COMPOSITING_MODE, own.WEBKIT_DISABLE_COMPOSITING_MODE, `${name}: the other switch is left alone`);
      const g = await h.geometry(x, wid);
      // Composited on software GL, the first frame comes late.
      await h.waitFor(`${name}: the page to be drawn`, async () =>
        (await h.colourCount(x, await h.screenshot(x, path.join(home.home, 'c.png')), g)) > 16, { timeout: 40000 });
      assert.equal(await insp.evaluate(OPEN_LIGHTBOX_OVER_STRIPES), 'blur(8px)');
      // A corner of the backdrop, inside its padding and away from the picture's box.
      // Sharp, they spread 0.5; blurred, a few hundredths once the frame is complete.
      let spread;
      await h.waitFor('the blurred backdrop', async () => {
        spread = await greySpread(home, g, { x: 30, y: 30, width: 160, height: 80 });
        return spread < 0.1;
      }).catch(() => {});
      assert.ok(spread < 0.1, `${name}: the stripes behind the lightbox are blurred (grey spread ${spread})`);
    });
  }
});
