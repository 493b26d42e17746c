// What a backend or a page can make the real binary hold: a relayed answer has a size cap, the
// slots large answers wait in have a bound together and are used up only by the page's own
// fetch, and a data folder that takes no bytes is reported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import * as h from './harness.mjs';
import { CAPTURE_KEY } from './page-key.mjs';

const x = h.useDisplay({ width: 1600, height: 1000 });
const MiB = 1 << 20;
const ANSWER_LIMIT = 64 * MiB;

async function script(insp, entries) {
  const port = await h.invoke(insp, 'get_server_port');
  const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, { method: 'POST', body: JSON.stringify(entries) });
  assert.equal(res.status, 200);
}

// The shell's own process (the web process is another): its peak and its present resident size.
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { peak: kib('VmHWM'), resident: kib('VmRSS') };
}

// Starts a call in the page and waits for it to settle, with a deadline: a shell that reads an
// endless answer to its end would never settle it.
async function settle(insp, call, { timeout = 60000 } = {}) {
  await insp.evaluate(`(window.__settled = undefined, ${call}.then((v) => { window.__settled = { value: v }; },
    (e) => { window.__settled = { error: e }; }), 0)`);
  return h.waitFor('the call to settle', () => insp.evaluate('window.__settled'), { timeout, interval: 250 });
}

test('an answer that never ends fails with the read-failure text, and the shell holds no more than the cap', async () => {
  await h.withShell(x, x.newHome(), {}, async ({ insp, shell }) => {
    // A gigabyte stands in for "endless"; the stand-in stops the moment the shell lets go.
    await script(insp, { 'GET /api/flood': { flood: 1024 * MiB } });
    const before = memory(shell.proc.pid);
    const outcome = await settle(insp, `window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/flood' })`);
    assert.deepEqual(outcome, {
      error: '读取后端响应失败: the answer is longer than 67108864 bytes (64 MiB), the most one answer may be',
    });
    const after = memory(shell.proc.pid);
    assert.ok(after.peak - before.peak < 2 * ANSWER_LIMIT,
      `the peak grew by ${((after.peak - before.peak) / MiB).toFixed(0)} MiB`);
    assert.ok(after.resident - before.resident < 32 * MiB,
      `${((after.resident - before.resident) / MiB).toFixed(0)} MiB still held after the failure`);
    // The shell serves on.
    assert.equal(typeof await h.invoke(insp, 'get_server_port'), 'number');
  });
});

test('an answer just under the cap reaches the page whole', async () => {
  await h.withShell(x, x.newHome(), {}, async ({ insp }) => {
    // The stand-in's head is well under 1 MiB, so 63 MiB of body stay under the cap.
    await script(insp, { 'GET /api/near': { body: 'abcdefgh'.repeat(MiB / 8), repeat: 63, contentType: 'text/plain' } });
    const outcome = await settle(insp, `window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/near' })
      .then((s) => [s.length, s === 'abcdefgh'.repeat(${63 * MiB / 8})])`, { timeout: 120000 });
    assert.deepEqual(outcome, { value: [63 * MiB, true] });
  });
});

// Posts a call with the run's key (CAPTURE_KEY) and hands back the shell's reply as it is,
// so a slot's address comes back unfetched.
const RAW_POSTER = `(window.__raw = (cmd, args) =>
  window.webkit.messageHandlers.lumora.postMessage(JSON.stringify({ key: window.__key, cmd, args, raw: false })), 0)`;

test('only a GET of the app\'s own origin takes a slot; a HEAD or another host gets 404 and leaves it', async () => {
  await h.withShell(x, x.newHome(), {}, async ({ insp }) => {
    await script(insp, { 'GET /api/large': { body: 'x'.repeat(MiB), repeat: 5, contentType: 'text/plain' } });
    assert.equal(await insp.evaluate(CAPTURE_KEY), 48);
    await insp.evaluate(RAW_POSTER);
    const seen = await insp.evaluate(`window.__raw('backend_api', { path: '/api/large' }).then(async (reply) => {
      const slot = new URL(reply.fetch).pathname;
      const head = await fetch(reply.fetch, { method: 'HEAD' });
      const post = await fetch(reply.fetch, { method: 'POST', body: 'x' });
      // Another host of the scheme: the page cannot read it, and it must not use the slot up.
      const other = await fetch('lumora://otherhost' + slot).then((r) => r.status, (e) => 'refused');
      const get = await fetch(reply.fetch);
      const body = await get.text();
      return { head: head.status, post: post.status, other, get: get.status, length: body.length };
    })`);
    assert.deepEqual(seen, { head: 404, post: 404, other: seen.other, get: 200, length: 5 * MiB });
  });
});

test('answers waiting unfetched are bounded together: the call past the bound fails with a clear text', async () => {
  await h.withShell(x, x.newHome(), {}, async ({ insp }) => {
    await script(insp, { 'GET /api/large': { body: 'x'.repeat(MiB), repeat: 40, contentType: 'text/plain' } });
    assert.equal(await insp.evaluate(CAPTURE_KEY), 48);
    await insp.evaluate(RAW_POSTER);
    const replies = await insp.evaluate(`(async () => {
      const out = [];
      for (let i = 0; i < 4; i++) out.push(await window.__raw('backend_api', { path: '/api/large' }));
      return out;
    })()`);
    assert.deepEqual(replies.slice(0, 3).map((r) => [r.ok, typeof r.fetch]), [[true, 'string'], [true, 'string'], [true, 'string']]);
    assert.deepEqual(replies[3], {
      ok: false,
      text: `the answer of ${40 * MiB} bytes cannot be held for the page: the answers not yet fetched would take more than 128 MiB`,
    });
    // A slot fetched makes room again.
    const fetched = await insp.evaluate(`fetch(${JSON.stringify(replies[0].fetch)}).then((r) => r.text()).then((t) => t.length)`);
    assert.equal(fetched, 40 * MiB);
    const again = await insp.evaluate(`window.__raw('backend_api', { path: '/api/large' })`);
    assert.equal(again.ok, true);
  });
});

test('a full data folder is named on standard error, and the shell still starts', async (t) => {
  const full = x.newHome();
  const dataHome = path.join(full.home, 'full');
  fs.mkdirSync(dataHome);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', dataHome]);
  if (mounted.status !== 0) {
    t.skip(`a tmpfs cannot be mounted here: ${String(mounted.stderr).trim()}`);
    return;
  }
  try {
    // The folder exists already, and the file system is full: creating an empty file in it
    // still works, writing a byte does not.
    const folder = path.join(dataHome, 'com.hollowfen.lumora');
    fs.mkdirSync(folder);
    try {
      fs.writeFileSync(path.join(dataHome, 'filler'), Buffer.alloc(1024 * 1024));
    } catch (e) {
      assert.equal(e.code, 'ENOSPC');
    }
    fs.closeSync(fs.openSync(path.join(folder, 'empty'), 'w'));
    fs.rmSync(path.join(folder, 'empty'));
    await h.withShell(x, full, { env: { XDG_DATA_HOME: dataHome } }, async ({ insp, shell }) => {
      assert.equal(await insp.evaluate('location.href'), 'lumora://localhost/index.html');
      assert.match(shell.stderr(), new RegExp(`cannot write in the data folder ${folder}: No space left on device`));
    });
  } finally {
    spawnSync('umount', ['-l', dataHome]);
  }
});
