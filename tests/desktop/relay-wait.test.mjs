// While a relayed call waits on a slow or hung backend, the shell stays alive to its user:
// the page takes clicks, the system's close and the tray are served, quit ends the process at
// once, and the commands the page sends meanwhile are still answered after the relayed one,
// in the order they came. One folder dialog at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: true, width: 1600, height: 1000 });

async function launch(script) {
  const s = await h.launch(x, x.newHome(), {}, { tray: true });
  const port = await h.invoke(s.insp, 'get_server_port');
  const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, { method: 'POST', body: JSON.stringify(script) });
  assert.equal(res.status, 200);
  return s;
}

// Starts a relayed call from the page and waits until the backend holds it. The page then
// records every answer in window.__answers, in the order they come.
async function startRelayedCall(s, path) {
  await s.insp.evaluate(`(() => {
    window.__answers = [];
    const note = (what) => (v) => window.__answers.push(what + ' ' + JSON.stringify(v));
    window.__LUMORA_IPC__.invoke('backend_api', { path: ${JSON.stringify(path)} }).then(note('relayed'), note('relay failed'));
    return 0;
  })()`);
  await h.waitFor('the backend to hold the call', () => h.standInLog(s.home).some((r) => r.path === path));
}

const answers = (s) => s.insp.evaluate('window.__answers');

test('while the backend holds its answer, clicks reach the page, a system close hides the window, and later commands wait their turn', async () => {
  const s = await launch({ 'GET /api/held': { delay: 8000, body: { held: true } } });
  try {
    await s.insp.evaluate(`(() => {
      window.__clicks = 0;
      const b = document.createElement('button');
      b.id = 'probe';
      b.textContent = 'probe';
      b.style = 'position:fixed;left:400px;top:300px;width:120px;height:60px;z-index:99999';
      b.addEventListener('click', () => window.__clicks++);
      document.body.appendChild(b);
      return 0;
    })()`);
    await startRelayedCall(s, '/api/held');
    await s.insp.evaluate(`(window.__LUMORA_IPC__.invoke('get_server_port').then((p) => window.__answers.push('port ' + typeof p)), 0)`);

    await h.clickElement(x, s, '#probe');
    await h.waitFor('the click to reach the page', () => s.insp.evaluate('window.__clicks === 1'));
    assert.deepEqual(await answers(s), [], 'the click came while the call still waited');

    await x.x('wmctrl', ['-i', '-c', s.wid]);
    await h.waitMapped(x, s.wid, false);
    assert.deepEqual(await answers(s), [], 'the close took effect while the call still waited');

    // The command sent during the wait is answered after the relayed call.
    await h.waitFor('both answers', async () => (await answers(s)).length === 2);
    assert.deepEqual(await answers(s), ['relayed "{\\"held\\":true}"', 'port number']);
  } finally {
    await s.stop();
  }
});

test('quit from the tray while the backend never answers ends the shell with 0 at once, the backend left running', async () => {
  const s = await launch({ 'GET /api/hung': { hang: true } });
  try {
    await startRelayedCall(s, '/api/hung');
    await h.trayMenu(x, s.tray, 6);
    assert.equal(await h.exitCodeOf(s.shell), 0);
    assert.equal(await h.backendAnswers(s.home), true);
  } finally {
    await s.stop();
  }
});

test('a second pick_folder while the dialog is open fails with a clear text and opens nothing', async () => {
  const s = await launch({});
  try {
    await s.insp.evaluate(`(() => {
      window.__answers = [];
      const note = (what) => (v) => window.__answers.push(what + ' ' + JSON.stringify(v));
      window.__LUMORA_IPC__.invoke('pick_folder', {}).then(note('first'), note('first failed'));
      return 0;
    })()`);
    const dialog = await h.findWindow(x, '选择笔记保存目录', { pid: s.shell.proc.pid });
    const second = await s.insp.evaluate(`window.__LUMORA_IPC__.invoke('pick_folder', {}).then((v) => ({ resolved: v }), (e) => ({ rejected: e }))`);
    assert.deepEqual(second, { rejected: '选择目录的对话框已经打开' });
    const { stdout } = await x.x('xdotool', ['search', '--onlyvisible', '--name', '^选择笔记保存目录$']);
    assert.equal(stdout.split('\n').filter(Boolean).length, 1, 'one dialog');

    // Cancelled, the first answers null; after it the picker opens again.
    // Keys go to the focused window: the dialog is given time to take the focus first.
    await h.waitFor('the dialog to have the focus', async () => (await x.x('xdotool', ['getwindowfocus'])).stdout.trim() === dialog);
    await x.x('xdotool', ['key', 'Escape']);
    await h.waitFor('the first answer', async () => (await answers(s)).length === 1);
    assert.deepEqual(await answers(s), ['first null']);
    await s.insp.evaluate(`(window.__LUMORA_IPC__.invoke('pick_folder', {}), 0)`);
    await h.findWindow(x, '选择笔记保存目录', { pid: s.shell.proc.pid });
  } finally {
    await s.stop();
  }
});
