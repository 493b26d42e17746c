// XEmbed trays that come and go under the real binary, on a display that starts without one:
// a bare tray of the tests' own (desktop/tests/helpers/x11/xembed_host.cpp) that reports
// every dock request it gets, and trayer, killed and started again while the shell runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: false });
const hostBinary = process.env.LUMORA_XEMBED_HOST || path.join(h.repo, 'build/desktop/tests/helpers/xembed_host');

// The tests' own tray; `lines` collects what it reports, in order.
async function startHost(size = 24) {
  const proc = spawn(hostBinary, [String(size)], { env: x.env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let buffered = '';
  proc.stdout.on('data', (d) => {
    buffered += d;
    for (let nl = buffered.indexOf('\n'); nl >= 0; nl = buffered.indexOf('\n')) {
      lines.push(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
    }
  });
  await h.waitFor('the tray to start', () => lines.some((l) => l.startsWith('ready')));
  return { proc, lines, stop: () => end(proc) };
}

function startTrayer() {
  return spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
    '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true', '--expand', 'false'], { env: x.env, stdio: 'ignore' });
}

async function end(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.on('exit', r));
  proc.kill('SIGTERM');
  await gone;
}

const netState = async (wid) => (await x.x('xprop', ['-id', wid, '_NET_WM_STATE'])).stdout;
// Back with the window manager (not withdrawn) and minimized: on the desktop, out of the way.
async function backMinimized(wid) {
  const { stdout } = await x.x('xprop', ['-id', wid, 'WM_STATE']);
  return /window state: (Normal|Iconic)/.test(stdout) && /HIDDEN/.test(await netState(wid));
}

// Once a tray shows the icon, the page's close button hides the window instead of minimizing
// it. Tried again until it does: the shell learns of the tray a moment after it docks.
async function hidesToTray(s) {
  await h.waitFor('the window to hide to the tray', async () => {
    await h.invoke(s.insp, 'close_window');
    if (!(await h.isMapped(x, s.wid)) && !/HIDDEN/.test(await netState(s.wid))) return true;
    await h.invoke(s.insp, 'show_window');
    return false;
  });
}

test('the XEmbed icon asks the tray to dock it once, naming a live window, and is shown there', async () => {
  const host = await startHost();
  const s = await h.launch(x, x.newHome(), {}, { tray: true });
  try {
    await h.waitFor('a dock request', () => host.lines.some((l) => l.startsWith('dock')));
    await hidesToTray(s);
    await h.clickTray(x, s.tray, 1);
    await h.waitMapped(x, s.wid, true);
    const docks = host.lines.filter((l) => l.startsWith('dock'));
    assert.deepEqual(docks, [`dock ${s.tray} live`], 'one request, for the icon the tray holds');
  } finally {
    await s.stop();
    await host.stop();
  }
});

test('trayer ending while the window is hidden brings the window back; the next trayer takes the icon', async () => {
  let trayer = startTrayer();
  const s = await h.launch(x, x.newHome(), {}, { tray: true });
  try {
    await h.clickTray(x, s.tray, 1);
    await h.waitMapped(x, s.wid, false);
    await end(trayer);
    await h.waitFor('the window to come back minimized', () => backMinimized(s.wid));
    // Without a tray nothing could show a hidden window: the close button minimizes.
    assert.equal(await h.invoke(s.insp, 'close_window'), null);
    await h.sleep(300);
    assert.ok(await backMinimized(s.wid), 'still minimized, not hidden');
    assert.equal(s.shell.proc.exitCode, null);

    // A tray that comes back picks the icon up, and the icon is the way back again.
    trayer = startTrayer();
    const icon = await h.trayIconOf(x, s.shell.proc.pid);
    await h.invoke(s.insp, 'show_window');
    await h.waitFor('the restore', async () => !/HIDDEN/.test(await netState(s.wid)));
    await hidesToTray(s);
    await h.clickTray(x, icon, 1);
    await h.waitMapped(x, s.wid, true);

    // Gone again while hidden, then a close from the window manager quits as without a tray.
    await h.clickTray(x, icon, 1);
    await h.waitMapped(x, s.wid, false);
    await end(trayer);
    await h.waitFor('the window to come back minimized', () => backMinimized(s.wid));
    await x.x('wmctrl', ['-i', '-c', s.wid]);
    assert.equal(await h.exitCodeOf(s.shell), 0);
    assert.ok(await h.backendAnswers(s.home), 'the backend outlives the shell');
  } finally {
    await end(trayer);
    await s.stop();
  }
});

// The icon window's pixels as the tray shows them, against an embedded image laid over the
// tray's background (#303030): the mean difference per channel, 0 to 255.
async function differenceFrom(wid, png) {
  const grab = async (args) => (await x.x(args[0], args.slice(1), { encoding: 'buffer', maxBuffer: 1 << 22 })).stdout;
  const shown = await grab(['import', '-window', wid, '-depth', '8', 'rgb:-']);
  const want = await grab(['convert', png, '-background', '#303030', '-flatten', '-depth', '8', 'rgb:-']);
  if (shown.length !== want.length) return Infinity;
  let sum = 0;
  for (let i = 0; i < want.length; i++) sum += Math.abs(shown[i] - want[i]);
  return sum / want.length;
}

test('at scale 2 the XEmbed icon is drawn from the image for its device pixels, not scaled up', async () => {
  const host = await startHost(48);
  const s = await h.launch(x, x.newHome(), { env: { GDK_SCALE: '2' } }, { tray: true });
  try {
    const png = (n) => path.join(h.repo, `desktop/icons/window/${n}x${n}.png`);
    // 48 device pixels are 24 logical ones: the 48-pixel image, pixel for pixel.
    let last;
    await h.waitFor('the icon to be drawn from the 48-pixel image', async () => {
      last = await differenceFrom(s.tray, png(48));
      return last < 2;
    }).catch(() => assert.fail(`the icon differs from the 48-pixel image by ${last} on average`));
  } finally {
    await s.stop();
    await host.stop();
  }
});
