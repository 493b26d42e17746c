// When the WebView2 environment cannot be made: the real lumora.exe under Wine, the stand-in
// loader answering each failure the runtime can give (or the data folder itself in the way).
// Only a missing runtime asks the user to install one; every other failure names the data
// folder and the system's error. Either way the dialog is dismissed and the exit is 101.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay } from '../desktop/harness.mjs';
import { makePrefix, startExe, readMessageBox, standInLoader } from './wine.mjs';

const FOLDER = `C:\\users\\${os.userInfo().username}\\AppData\\Local\\com.hollowfen.lumora`;
const SHELL_FOLDERS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
let display, prefix;

before(async () => {
  display = await startDisplay();
  prefix = await makePrefix(display);
});
after(async () => {
  await prefix?.stop();
  await display?.stop();
});

// Runs the shell until its dialog is dismissed: the dialog's text, the exit status, stderr.
async function failedStart(env = {}) {
  const shell = startExe(prefix, standInLoader, env);
  try {
    // The dialog comes after the backend's health wait (no backend here: about 15 s).
    const text = await readMessageBox(prefix, 'lumora', 120);
    return { text, code: await shell.exited, stderr: shell.stderr() };
  } finally {
    shell.child.kill();
  }
}

function assertFolderDialog({ text, code, stderr }, folder, hresult) {
  assert.match(text, /无法使用界面的数据文件夹/);
  assert.ok(text.includes(folder), `names the folder: ${text}`);
  assert.ok(text.includes(`0x${hresult}`), `and the error's code: ${text}`);
  // The system's own text of the error, on a line of its own after the folder.
  const reason = text.split('\n')[3];
  assert.ok(reason && reason.trim().length > 0 && !reason.includes('lumora'), `the system's error: ${text}`);
  assert.doesNotMatch(text, /WebView2 运行时/, 'no runtime to install: one is there');
  assert.equal(code, 101);
  assert.ok(stderr.includes(`error while running pellor application: the WebView2 environment could not be created in ${folder}: `), stderr);
}

test('a runtime that cannot start in the data folder names the folder and the error, not a missing runtime', async () => {
  const cases = [
    // The folder cannot be written (the completion handler's code, as the runtime reports it).
    ['E_ACCESSDENIED from the runtime', '0x80070005', '80070005'],
    // Another program holds it (the call's own code).
    ['a sharing violation at once', 'now:0x80070020', '80070020'],
    // Any other failure.
    ['E_FAIL', '0x80004005', '80004005'],
  ];
  for (const [name, result, hresult] of cases) {
    const run = await failedStart({ LUMORA_STANDIN_ENVIRONMENT_RESULT: result });
    assert.doesNotThrow(() => assertFolderDialog(run, FOLDER, hresult), name);
  }
});

test('only a runtime the loader cannot find asks for one to be installed', async () => {
  for (const result of ['0x80070002', 'now:0x80070002']) {
    const { text, code, stderr } = await failedStart({ LUMORA_STANDIN_ENVIRONMENT_RESULT: result });
    assert.match(text, /WebView2 运行时/, result);
    assert.match(text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//, result);
    assert.equal(code, 101, result);
    assert.match(stderr, /the WebView2 runtime is not available/, result);
  }
});

test('a file where the data folder belongs is named, and the webview is never started', async () => {
  const inTheWay = path.join(prefix.localAppData, 'com.hollowfen.lumora');
  fs.rmSync(inTheWay, { recursive: true, force: true });  // made by the runs before
  fs.mkdirSync(prefix.localAppData, { recursive: true });
  fs.writeFileSync(inTheWay, 'not a folder');
  try {
    assertFolderDialog(await failedStart(), FOLDER, '8007010B');
  } finally {
    fs.rmSync(inTheWay, { force: true });
  }
});

test('an unknown LocalAppData is named as such, and no folder at the drive\'s root stands in for it', async () => {
  await prefix.reg('add', SHELL_FOLDERS, '/v', 'Local AppData', '/t', 'REG_EXPAND_SZ', '/d', '', '/f');
  try {
    // Before, the folder became \com.hollowfen.lumora on the working directory's drive.
    assertFolderDialog(await failedStart(), '%LOCALAPPDATA%\\com.hollowfen.lumora', '80070003');
  } finally {
    await prefix.reg('add', SHELL_FOLDERS, '/v', 'Local AppData', '/t', 'REG_EXPAND_SZ', '/d', '%USERPROFILE%\\AppData\\Local', '/f');
  }
});
