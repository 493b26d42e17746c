// The real lumora.exe under Wine with the tests' stand-in WebView2 loader beside it: the
// window, the webview's set-up, the origin's answers, the bridge, navigation rules, close
// handling and the window commands. The stand-in plays the page; no web engine runs here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, geometry, frameExtents, waitMapped, waitFor, sleep, repo } from '../desktop/harness.mjs';
import { makePrefix, startWithStandIn, recordBrowser, endRun } from './wine.mjs';

const ORIGIN = 'http://lumora.localhost';
const page = fs.readFileSync(path.join(repo, 'src/lumora/ui/index.html'), 'utf8');
let display, prefix, shell, standIn, key, wid, browserLog;

before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  browserLog = await recordBrowser(prefix);
  ({ shell, standIn, key, wid } = await startWithStandIn(display, prefix));
});

after(() => endRun({ standIn, shell, prefix, display }));

test('the window opens centred at 1220x820 without a frame, the webview inside its resize borders', async () => {
  assert.deepEqual(await geometry(display, wid), { x: 190, y: 90, width: 1220, height: 820, mapped: true });
  const extents = await frameExtents(display, wid);
  assert.ok(extents === null || extents.every((n) => n === 0), `no frame: ${extents}`);
  const state = await standIn.state();
  assert.deepEqual(state.bounds, [5, 5, 1215, 815]);
  assert.equal(state.visible, true);
});

test('the webview keeps its data under LocalAppData and loads the app page from its origin', async () => {
  const state = await standIn.state();
  assert.match(state.user_data_folder, /\\AppData\\Local\\com\.hollowfen\.lumora$/);
  assert.ok(fs.statSync(path.join(prefix.localAppData, 'com.hollowfen.lumora')).isDirectory());
  assert.equal(state.browser_folder, false, 'the installed runtime, not a fixed one');
  assert.deepEqual(state.navigations, [`${ORIGIN}/index.html`]);
  assert.equal(state.source, `${ORIGIN}/index.html`);
  assert.deepEqual(state.filters, [`${ORIGIN}/*`]);
  assert.equal(state.scripts.length, 1, 'one page-API script, at document creation');
  assert.match(state.scripts[0], /location\.origin !== 'http:\/\/lumora\.localhost'/);
  assert.equal(state.settings.zoom_control, false, 'zoom hot keys off');
  assert.equal(state.settings.script, true);
});

test('a release build turns the developer tools off and leaves the other settings at their defaults', async () => {
  // Off, F12, Ctrl+Shift+I and the context menu's "Inspect" open nothing.
  const { settings } = await standIn.state();
  assert.deepEqual(settings, { script: true, zoom_control: false, web_message: true, dev_tools: false });
});

test('at 96 DPI the page is told scale_factor 1', async () => {
  const factor = await standIn.call({ key, cmd: 'plugin:window|scale_factor', args: { label: 'main' } });
  assert.deepEqual(factor, { ok: true, value: 1 });
});

test('every path of the origin is answered with the page as HTML', async () => {
  for (const p of ['/', '/index.html', '/index.html/', '/api/health', '/api/job?id=1', '/a/b/c.js', '/%2e%2e/x']) {
    const r = await standIn.request({ op: 'resource', uri: ORIGIN + p });
    assert.equal(r.answered, true, p);
    assert.equal(r.status, 200, p);
    assert.match(r.headers, /^Content-Type: text\/html; charset=utf-8\r\nContent-Length: \d+$/, p);
    assert.equal(r.body, page, p);
  }
  const other = await standIn.request({ op: 'resource', uri: 'http://127.0.0.1:18233/api/health' });
  assert.equal(other.answered, false, 'other origins are not the shell\'s to answer');
});

test('the bridge answers the page and refuses calls without the key or from another origin', async () => {
  const info = await standIn.call({ key, cmd: 'get_app_info', args: {} });
  assert.deepEqual(info.value, { name: 'lumora', version: '0.4.7', platform: 'windows', shell: true });
  assert.equal(info.ok, true);
  const listened = await standIn.call({ key, cmd: 'plugin:event|listen', args: { event: 'tray-quick-grab', handler: 7 } });
  assert.deepEqual([listened.ok, listened.value], [true, 7], 'a granted built-in');
  const denied = await standIn.call({ key, cmd: 'plugin:window|set_title', args: { label: 'main', value: 'x' } });
  assert.equal(denied.ok, false, 'a built-in the capability does not grant');
  const foreign = "command get_server_token refused: the call did not come from the app's own page";
  const refusals = [
    [{ key: 'not-the-key', cmd: 'get_server_token', args: {} }, `${ORIGIN}/index.html`,
      "command get_server_token refused: `key` is not the run's: the call did not come from the app's own page"],
    [{ cmd: 'get_server_token', args: {} }, `${ORIGIN}/index.html`, 'command get_server_token refused: `key` is missing'],
    [{ key, cmd: 'get_server_token', args: {} }, 'https://example.com/', foreign],
    [{ key, cmd: 'get_server_token', args: {} }, 'http://lumora.localhost.example.com/', foreign],
  ];
  for (const [message, source, text] of refusals) {
    const answer = await standIn.call(message, source);
    assert.equal(answer.ok, false, `${JSON.stringify(message)} from ${source}`);
    assert.equal(answer.error, text);
  }
  const unknown = await standIn.call({ key, cmd: 'no_such_command', args: {} });
  assert.equal(unknown.ok, false);
});

test('calls are read as on Linux: every field checked, answers as JSON text in their order, strings as text', async () => {
  const info = await standIn.reply({ key, cmd: 'get_app_info', args: {} });
  assert.equal(info.ok, true);
  assert.equal(info.json, '{"name":"lumora","version":"0.4.7","platform":"windows","shell":true}', 'keys in order');
  const size = await standIn.reply({ key, cmd: 'plugin:window|outer_size', args: { label: 'main' } });
  assert.match(size.json, /^\{"width":\d+,"height":\d+\}$/, 'a built-in\'s keys in order too');
  const token = await standIn.reply({ key, cmd: 'get_server_token', args: {} });
  assert.equal(token.ok, true);
  assert.equal(typeof token.text, 'string', 'a string answer comes as the text itself');
  const malformed = [
    [{ key, cmd: 'get_app_info', args: {}, raw: 'no' }, 'command get_app_info refused: `raw` must be a boolean, got a string'],
    [{ key, cmd: 'get_app_info', raw: false }, 'command get_app_info refused: `args` is missing'],
    [{ key, args: {}, raw: false }, 'the call is refused: `cmd` is missing'],
    [{ key, cmd: 'plugin:event|listen', args: { event: 'a' } }, 'plugin:event|listen: `handler` is missing'],
    [{ key, cmd: 'plugin:window|outer_size', args: { label: 7 } }, 'plugin:window|outer_size: `label` must be a string, got a number'],
  ];
  for (const [message, text] of malformed) {
    const answer = await standIn.call(message);
    assert.deepEqual(answer, { ok: false, error: text }, JSON.stringify(message));
  }
  const deep = await standIn.call({ key, cmd: 'get_app_info', args: JSON.parse('['.repeat(70) + ']'.repeat(70)) });
  assert.deepEqual(deep, { ok: false, error: '`args` is nested more than 64 levels deep' });
});

test('a text answer of several MiB is posted as an address of the origin, whose body is served once', async () => {
  const name = '中文 "q" \u{1F600}\u0000 '.repeat(300000);
  const reply = await standIn.reply({ key, cmd: 'plugin:path|basename', args: { path: `/notes/${name}` } });
  assert.deepEqual(Object.keys(reply), ['id', 'ok', 'fetch'], 'no text in the message');
  assert.equal(reply.ok, true);
  assert.match(reply.fetch, /^http:\/\/lumora\.localhost\/__lumora\/answer\/[0-9a-f]{32}$/);
  // Only a GET takes the slot: any other method gets 404 and leaves it for the page's fetch.
  for (const method of ['HEAD', 'POST', 'OPTIONS']) {
    const other = await standIn.request({ op: 'resource', uri: reply.fetch, method });
    assert.deepEqual([other.status, other.body], [404, 'no such answer'], method);
  }
  const first = await standIn.request({ op: 'resource', uri: reply.fetch });
  assert.equal(first.status, 200);
  assert.equal(first.headers, `Content-Type: text/plain; charset=utf-8\r\nContent-Length: ${Buffer.byteLength(name)}\r\nCache-Control: no-store`);
  assert.ok(first.body === name, 'the body is the text as it was answered');
  const second = await standIn.request({ op: 'resource', uri: reply.fetch });
  assert.deepEqual([second.status, second.body], [404, 'no such answer']);
  const small = await standIn.reply({ key, cmd: 'plugin:path|basename', args: { path: '/notes/a.md' } });
  assert.deepEqual([small.ok, small.text], [true, 'a.md'], 'a short text still comes in the message');
});

test('the page never navigates away; new windows hand web links to the default browser', async () => {
  for (const uri of ['https://example.com/', 'file:///C:/windows/win.ini', 'http://lumora.localhost.evil/']) {
    assert.equal((await standIn.request({ op: 'navigate', uri })).cancelled, true, uri);
  }
  assert.equal((await standIn.request({ op: 'navigate', uri: `${ORIGIN}/index.html` })).cancelled, false);
  assert.equal((await standIn.request({ op: 'new-window', uri: 'file:///C:/windows/win.ini' })).handled, true);
  assert.equal((await standIn.request({ op: 'new-window', uri: 'https://example.com/video?t=42' })).handled, true);
  await waitFor('the hand-over to the browser', () => fs.existsSync(browserLog) && fs.readFileSync(browserLog, 'utf8').includes('https://example.com/video?t=42'), { timeout: 60000 });
  await sleep(1000);
  assert.deepEqual(fs.readFileSync(browserLog, 'utf8').trim().split('\n'), ['https://example.com/video?t=42'], 'only the web link');
});

test('a close request hides the window and the shell lives on; show_window brings it back', async () => {
  await display.x('wmctrl', ['-i', '-c', wid]);
  await waitMapped(display, wid, false);
  const running = await Promise.race([shell.exited.then(() => false), sleep(1500).then(() => true)]);
  assert.equal(running, true, 'the process did not end');
  // Hidden, the webview is told so and stops rendering the page.
  assert.equal((await standIn.state()).visible, false, 'the webview knows it is hidden');
  const shown = await standIn.call({ key, cmd: 'show_window', args: {} });
  assert.equal(shown.ok, true);
  await waitMapped(display, wid, true);
  assert.equal((await standIn.state()).visible, true, 'and shown again');
});

test('the window commands maximize and restore the window and answer its state', async () => {
  const call = async (cmd) => (await standIn.call({ key, cmd, args: {} })).value;
  assert.equal(await call('is_window_maximized'), false);
  assert.equal(await call('toggle_maximize_window'), true);
  await waitFor('the maximized window', async () => (await geometry(display, wid)).width === 1600);
  assert.equal(await call('is_window_maximized'), true);
  assert.deepEqual((await standIn.state()).bounds, [0, 0, 1600, 1000], 'a maximized window has no resize borders');
  assert.equal(await call('toggle_maximize_window'), false);
  await waitFor('the restored window', async () => (await geometry(display, wid)).width === 1220);
  assert.equal(await call('hide_to_tray'), null);
  await waitMapped(display, wid, false);
  assert.equal((await standIn.state()).visible, false, 'hidden to the tray, the webview is hidden too');
  assert.equal(await call('show_window'), null);
  await waitMapped(display, wid, true);
  assert.equal((await standIn.state()).visible, true);
});

// Wine hands a resize from outside to the window, whose minimum track size holds it at
// 940x620 on the Windows side; Wine does not size its X window back, so the size is read
// through the page's own query (GetWindowRect) and the webview's bounds.
test('the window cannot be made smaller than 940x620', async () => {
  try {
    await display.x('xdotool', ['windowsize', wid, '300', '200']);
    await waitFor('the resize to arrive', async () => (await geometry(display, wid)).width === 300);
    await waitFor('the clamped size', async () => {
      const size = await standIn.call({ key, cmd: 'plugin:window|outer_size', args: { label: 'main' } });
      return size.value.width === 940 && size.value.height === 620;
    });
    assert.deepEqual((await standIn.state()).bounds, [5, 5, 935, 615]);
  } finally {
    await display.x('xdotool', ['windowsize', wid, '1220', '820']);
    await waitFor('the old size', async () => (await geometry(display, wid)).width === 1220);
  }
});

test('a drag started by the page while the button is held moves the window', async () => {
  const before = await geometry(display, wid);
  const refused = await standIn.call({ key, cmd: 'plugin:window|start_dragging', args: { label: 'main' } });
  assert.deepEqual([refused.ok, refused.error], [false, 'the mouse button is no longer pressed'], 'no press, no move');
  const pointerAt = (dx, dy) => display.x('xdotool', ['mousemove', String(before.x + 400 + dx), String(before.y + 20 + dy)]);
  await pointerAt(0, 0);
  await display.x('xdotool', ['mousedown', '1']);
  // The press reaches the shell through Wine when it does: until then the call is refused
  // as above.
  let started;
  await waitFor('the press to reach the shell', async () => {
    started = await standIn.call({ key, cmd: 'plugin:window|start_dragging', args: { label: 'main' } });
    return started.ok;
  }, { timeout: 60000 });
  assert.equal(started.ok, true, started.error);
  for (let i = 1; i <= 10; i++) {
    await pointerAt(i * 10, i * 5);
    await sleep(50);
  }
  await display.x('xdotool', ['mouseup', '1']);
  await waitFor('the moved window', async () => {
    const g = await geometry(display, wid);
    return g.x === before.x + 100 && g.y === before.y + 50;
  });
});
