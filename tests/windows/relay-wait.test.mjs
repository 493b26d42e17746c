// While a relayed call waits on a slow or hung backend, the real lumora.exe under Wine stays
// alive to its user: a system close and the tray are served, quit ends the process at once
// with 0, and calls sent meanwhile are answered after the relayed one, in the order they
// came. One folder dialog at a time. The fake backend beside it (lumora-server.exe) holds its
// answer to "/api/hold/<ms>" and never answers "/api/hang".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, findWindow, waitMapped, waitFor, sleep, alive } from '../desktop/harness.mjs';
import {
  makePrefix, startExe, standInLoader, StandIn, freePort, fakeBackend,
  answerFolderDialog, backendPid, endRun,
} from './wine.mjs';
import { trayIcon, clickIcon, pickRow } from './tray-menu.mjs';

const TITLE = '选择笔记保存目录';
let display, prefix, shell, standIn, standInPort, wid, icon, key;

before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  standInPort = await freePort();
  shell = startExe(prefix, standInLoader, { LUMORA_STANDIN_PORT: String(standInPort), FAKE_BACKEND_MODE: 'serve' },
    { beside: { 'lumora-server.exe': fakeBackend } });
  standIn = await StandIn.connect(standInPort);
  wid = await findWindow(display, 'lumora', { timeout: 90000 });
  icon = await waitFor('the tray icon', () => trayIcon(display), { timeout: 60000 });
  await waitFor('the webview', async () => (await standIn.state()).ready, { timeout: 90000 });
  key = await standIn.key();
});

after(() => endRun({ standIn, shell, prefix, display }));

const ids = (posted) => posted.map((p) => p.id);

test('while the backend holds its answer, a system close hides the window and later calls wait their turn', async () => {
  const held = await standIn.post({ key, cmd: 'backend_api', args: { path: '/api/hold/8000' } });
  const port = await standIn.post({ key, cmd: 'get_server_port', args: {} });
  assert.deepEqual([...held.posted, ...port.posted], [], 'both calls were taken without an answer yet');

  await display.x('wmctrl', ['-i', '-c', wid]);
  await waitMapped(display, wid, false);
  assert.ok(!ids(await standIn.posted()).includes(held.id), 'the close took effect while the call still waited');

  const relayed = await standIn.answerTo(held.id);
  assert.deepEqual([relayed.ok, relayed.text], [true, '{"ok":true}']);
  const answered = await standIn.answerTo(port.id);
  assert.equal(answered.ok, true);
  assert.equal(typeof JSON.parse(answered.json), 'number');
  const order = ids(await standIn.posted());
  assert.ok(order.indexOf(held.id) < order.indexOf(port.id), 'the relayed call is answered first');

  await clickIcon(display, icon, 1);
  await waitMapped(display, wid, true);
});

test('a second pick_folder while the dialog is open fails with a clear text and opens nothing', async () => {
  // The first call holds its connection until the dialog closes; the second comes on another.
  const first = standIn.call({ key, cmd: 'pick_folder', args: {} });
  await findWindow(display, TITLE, { timeout: 60000 });
  const other = await StandIn.connect(standInPort);
  try {
    assert.deepEqual(await other.call({ key, cmd: 'pick_folder', args: {} }), { ok: false, error: '选择目录的对话框已经打开' });
  } finally {
    other.close();
  }
  const { stdout } = await display.x('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]);
  assert.equal(stdout.split('\n').filter(Boolean).length, 1, 'one dialog');
  const seen = await answerFolderDialog(prefix, TITLE, 'cancel');
  assert.equal(seen.closed, 'yes');
  assert.deepEqual(await first, { ok: true, value: null });
});

test('quit from the tray while the backend never answers ends the shell with 0 at once, the backend left running', async () => {
  const hung = await standIn.post({ key, cmd: 'backend_api', args: { path: '/api/hang' } });
  assert.deepEqual(hung.posted, []);
  await pickRow(display, icon, 6);  // 退出 lumora
  const code = await Promise.race([shell.exited, sleep(60000).then(() => 'still running')]);
  assert.equal(code, 0);
  assert.ok(alive(backendPid(shell)), 'the backend process is still there');
});

