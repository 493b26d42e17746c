// Wine has no WebView2 runtime: the real lumora.exe with the SDK's own loader must say so in
// a dialog that points to the runtime's download page, and end with 101 once it is dismissed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay } from '../desktop/harness.mjs';
import { makePrefix, startExe, readMessageBox, realLoader } from './wine.mjs';

let display, prefix;
before(async () => {
  display = await startDisplay();
  prefix = await makePrefix(display);
});
after(async () => {
  await prefix?.stop();
  await display?.stop();
});

test('without a WebView2 runtime a dialog names it and its download page, then the exit is 101', async () => {
  const shell = startExe(prefix, realLoader);
  try {
    // The dialog comes after the backend's health wait (no backend here: about 15 s).
    const text = await readMessageBox(prefix, 'lumora', 120);
    assert.match(text, /WebView2 运行时/);
    assert.match(text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
    assert.match(text, /重新启动 lumora/);
    assert.equal(await shell.exited, 101);
    assert.match(shell.stderr(), /error while running pellor application: the WebView2 runtime is not available/);
  } finally {
    shell.child.kill();
  }
});
