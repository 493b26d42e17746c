// Folders through the real lumora.exe under Wine (stand-in loader beside it), the test playing
// the page over the stand-in's connection: the folder dialog, which a probe in the same Wine
// session finds by its title, reads the owner of and answers as a user would; and the folder
// windows of Wine's Explorer that open_folder and reveal_path open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, findWindow, waitFor } from '../desktop/harness.mjs';
import { makePrefix, startExe, standInLoader, StandIn, freePort, answerFolderDialog, endRun } from './wine.mjs';

const TITLE = '选择笔记保存目录';
let display, prefix, shell, standIn, key;

before(async () => {
  display = await startDisplay({ tray: true });
  prefix = await makePrefix(display);
  const port = await freePort();
  shell = startExe(prefix, standInLoader, { LUMORA_STANDIN_PORT: String(port) });
  standIn = await StandIn.connect(port);
  await waitFor('the webview', async () => (await standIn.state()).ready, { timeout: 90000 });
  key = await standIn.key();
});

after(() => endRun({ standIn, shell, prefix, display }));

// The page's call and the user's answer to the dialog it opens, side by side.
async function pick(action, folder) {
  const [answer, seen] = await Promise.all([
    standIn.call({ key, cmd: 'pick_folder', args: {} }),
    answerFolderDialog(prefix, TITLE, action, folder),
  ]);
  return { answer, seen };
}

test('the folder dialog has its title and no owner; cancelled, the page gets null', async () => {
  const { answer, seen } = await pick('cancel');
  assert.equal(seen.owner, 'none', 'modal to no window');
  assert.equal(seen.visible, 'yes');
  assert.equal(seen.closed, 'yes');
  assert.deepEqual(answer, { ok: true, value: null });
});

test('a folder chosen in the dialog comes back as its full path', async () => {
  // Beside the system's own folders, with a blank and Chinese letters in its name.
  const name = '笔记 输出';
  fs.mkdirSync(path.join(prefix.env.WINEPREFIX, 'drive_c', name));
  const folder = `C:\\${name}`;
  const { answer, seen } = await pick('choose', folder);
  assert.equal(seen.owner, 'none');
  assert.equal(seen.typed, folder);
  assert.equal(seen.closed, 'yes');
  assert.deepEqual(answer, { ok: true, value: folder });
  // The shell is still there to answer the next call.
  const info = await standIn.call({ key, cmd: 'get_app_info', args: {} });
  assert.equal(info.ok, true);
});

// A folder of drive C: holding the note file "a b.md".
function noteIn(name) {
  const dir = path.join(prefix.env.WINEPREFIX, 'drive_c', name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'a b.md'), '# 笔记\n');
}

// Waits for the window of Wine's Explorer titled with the folder's name, then closes it.
async function explorerShows(name) {
  const wid = await findWindow(display, name, { timeout: 90000 });
  const { stdout } = await display.x('xprop', ['-id', wid, 'WM_CLASS']);
  assert.match(stdout, /"explorer\.exe"/, `${name} is shown by Explorer`);
  await display.x('wmctrl', ['-i', '-c', wid]);
}

test('open_folder with a note file, written with "/", opens Explorer on the folder that holds it', async () => {
  noteIn('notes-open');
  const answer = await standIn.call({ key, cmd: 'open_folder', args: { path: 'C:/notes-open/a b.md' } });
  assert.deepEqual(answer, { ok: true, value: null });
  await explorerShows('notes-open');
});

test('reveal_path with a note file opens Explorer on its folder', async () => {
  noteIn('notes-reveal');
  const answer = await standIn.call({ key, cmd: 'reveal_path', args: { path: 'C:\\notes-reveal\\a b.md' } });
  assert.deepEqual(answer, { ok: true, value: null });
  await explorerShows('notes-reveal');
});
