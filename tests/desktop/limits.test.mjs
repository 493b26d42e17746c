// What a backend or a page can make the real binary hold: a relayed answer has a size cap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as h from './harness.mjs';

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
