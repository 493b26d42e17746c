// The page bridge of the real binary as a hostile script in the page sees it: it can read the
// run's key by wrapping postMessage, then post anything. Every malformed call is refused with
// a text naming the faulty field, and the shell lives on. Answers keep their keys' order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';
import { CAPTURE_KEY } from './page-key.mjs';

const x = h.useDisplay({ width: 1600, height: 1000 });

const nested = (depth) => `(() => { let v = 0; for (let i = 0; i < ${depth}; i++) v = [v]; return v; })()`;
const call = (fields) => `(key) => ({ key, cmd: 'get_app_info', args: {}, raw: false, ...${fields} })`;
const builtin = (cmd, args) => `(key) => ({ key, cmd: ${JSON.stringify(cmd)}, args: ${args}, raw: false })`;

// [what, message builder (page source, given the key), the rejection must match]
const CASES = [
  ['raw as a string', call(`{ raw: 'x' }`), /`raw` must be a boolean, got a string/],
  ['raw as a number', call(`{ raw: 1 }`), /`raw` must be a boolean, got a number/],
  ['raw as null', call(`{ raw: null }`), /`raw` must be a boolean, got null/],
  ['raw as an object', call(`{ raw: {} }`), /`raw` must be a boolean, got an object/],
  ['raw missing', `(key) => ({ key, cmd: 'get_app_info', args: {} })`, /`raw` is missing/],
  ['args missing', `(key) => ({ key, cmd: 'get_app_info', raw: false })`, /`args` is missing/],
  ['cmd as a number', call(`{ cmd: 5 }`), /`cmd` must be a string, got a number/],
  ['cmd as an array', call(`{ cmd: ['get_app_info'] }`), /`cmd` must be a string, got an array/],
  ['cmd missing', `(key) => ({ key, args: {}, raw: false })`, /`cmd` is missing/],
  ['cmd of 300 bytes', call(`{ cmd: 'x'.repeat(300) }`), /`cmd` is 300 bytes long/],
  ['key as a number', call(`{ key: 5 }`), /`key` must be a string, got a number/],
  ['key of 10000 bytes', call(`{ key: 'k'.repeat(10000) }`), /`key` is 10000 bytes long/],
  ['the call as a string', `() => 'get_app_info'`, /the call.* must be an object/],
  ['the call as an array', `(key) => [key, 'get_app_info']`, /the call.* must be an object/],
  ['the call as null', `() => null`, /the call.* must be an object/],
  ['raw bytes as a string', call(`{ raw: true, args: 'abc' }`), /`args` must be an array of bytes/],
  ['raw byte above 255', call(`{ raw: true, args: [1, 300] }`), /^command get_app_info refused: `args` item 1 must be a byte/],
  ['raw byte below 0', call(`{ raw: true, args: [-1] }`), /`args` item 0 must be a byte/],
  ['raw byte not whole', call(`{ raw: true, args: [1.5] }`), /`args` item 0 must be a byte/],
  ['raw byte as text', call(`{ raw: true, args: ['a'] }`), /`args` item 0 must be a byte/],
  ['args nested 1000 deep', call(`{ args: { deep: ${nested(1000)} } }`), /`args` is nested more than 64 levels/],
  ['args of 9 MiB', call(`{ args: { pad: 'x'.repeat(9 * 1024 * 1024) } }`), /the call is \d+ bytes long, more than the 8388608/],
  ['a command argument of the wrong type', builtin('open_file', '{ path: 5 }'), /`path`.*expected a string, got a number/],
  ['event args not an object', builtin('plugin:event|emit', `'tray-quick-grab'`), /`args` must be an object, got a string/],
  ['listen: event as a number', builtin('plugin:event|listen', '{ event: 5, handler: 1 }'), /`event` must be a string, got a number/],
  ['listen: event missing', builtin('plugin:event|listen', '{ handler: 1 }'), /`event` is missing/],
  ['listen: event with a blank', builtin('plugin:event|listen', `{ event: 'a b', handler: 1 }`), /`event` is no valid event name/],
  ['listen: event of 300 bytes', builtin('plugin:event|listen', `{ event: 'e'.repeat(300), handler: 1 }`), /`event` is no valid event name/],
  ['listen: handler missing', builtin('plugin:event|listen', `{ event: 'a' }`), /`handler` is missing/],
  ['listen: handler as text', builtin('plugin:event|listen', `{ event: 'a', handler: 'h' }`), /`handler` must be a whole number, got a string/],
  ['listen: handler as an object', builtin('plugin:event|listen', `{ event: 'a', handler: { deep: 1 } }`), /`handler` must be a whole number, got an object/],
  ['unlisten: eventId missing', builtin('plugin:event|unlisten', `{ event: 'a' }`), /`eventId` is missing/],
  ['unlisten: eventId as null', builtin('plugin:event|unlisten', `{ event: 'a', eventId: null }`), /`eventId` must be a whole number, got null/],
  ['emit: event as null', builtin('plugin:event|emit', '{ event: null, payload: 1 }'), /`event` must be a string, got null/],
  ['emit: payload nested 1000 deep', builtin('plugin:event|emit', `{ event: 'a', payload: ${nested(1000)} }`), /`args` is nested more than 64 levels/],
  ['emit_to: target missing', builtin('plugin:event|emit_to', `{ event: 'a' }`), /`target` is missing/],
  ['emit_to: target as a number', builtin('plugin:event|emit_to', `{ target: 5, event: 'a' }`), /`target` must be a window label/],
  ['emit_to: target label as a number', builtin('plugin:event|emit_to', `{ target: { label: 5 }, event: 'a' }`), /`target`: `label` must be a string/],
  ['emit_to: target label missing', builtin('plugin:event|emit_to', `{ target: {}, event: 'a' }`), /`target`: `label` is missing/],
  ['window: label as a number', builtin('plugin:window|is_visible', '{ label: 5 }'), /`label` must be a string, got a number/],
  ['path: path as a number', builtin('plugin:path|basename', '{ path: 5 }'), /`path` must be a string, got a number/],
];

test('every malformed bridge call is refused with a text naming its field, and the shell lives on', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp, shell }) => {
    assert.equal(await insp.evaluate(CAPTURE_KEY), 48, 'a script of the page can read the key');
    const seen = [];
    for (const [what, build, expected] of CASES) {
      const answer = await insp.evaluate(`window.__post(${build})`);
      seen.push({ what, answer });
      assert.equal(shell.proc.exitCode, null, `the shell ended after: ${what}`);
      assert.equal(answer?.ok, false, `${what}: ${JSON.stringify(answer)}`);
      assert.match(String(answer.value), expected, what);
    }
    // Still serving: a well-formed call from the same poster, and the page's own bridge.
    assert.deepEqual(await insp.evaluate(`window.__post(${call('{}')})`),
      { ok: true, value: { name: 'lumora', version: '0.4.7', platform: 'linux', shell: true } });
    assert.equal(typeof await h.invoke(insp, 'get_server_port'), 'number');
    const listened = await insp.evaluate(`window.__LUMORA__.event.listen('tray-open-about', () => {}).then((f) => typeof f)`);
    assert.equal(listened, 'function');
  });
});

test('answers reach the page with their keys in the order they were sent', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp }) => {
    const keys = await insp.evaluate(`(async () => {
      const out = [];
      for (let i = 0; i < 5; i++) out.push(Object.keys(await window.__LUMORA_IPC__.invoke('get_app_info')).join());
      const win = window.__LUMORA__.window.getCurrentWindow();
      out.push(Object.keys(await win.innerPosition()).join(), Object.keys(await win.outerPosition()).join());
      out.push(Object.keys(await win.innerSize()).join(), Object.keys(await win.outerSize()).join());
      return out;
    })()`);
    assert.deepEqual(keys, [...Array(5).fill('name,version,platform,shell'), 'x,y', 'x,y', 'width,height', 'width,height']);
    // Texts come through as they are, whatever they hold.
    const text = 'quote " backslash \\\\ newline \\n 中文 \u{1F600} \u2028';
    assert.equal(await insp.evaluate(`window.__LUMORA__.event.emit('a', null).then(() => 'emitted')`), 'emitted');
    assert.deepEqual(await h.invoke(insp, 'open_external_url', { url: 5 }),
      { rejected: 'invalid args `url` for command `open_external_url`: expected a string, got a number' });
    assert.equal(await insp.evaluate(`window.__LUMORA__.core.invoke('plugin:path|basename', { path: ${JSON.stringify(`/a/${text}`)} })`), text);
  });
});

// The length and an FNV-1a hash of a text's UTF-16 units, worked out where the text is: the
// inspector does not hand a text of megabytes back whole.
const FINGERPRINT = `(s) => {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0;
  return [s.length, h];
}`;
const fingerprint = eval(FINGERPRINT);

test('a relayed answer of several MiB reaches the page whole, through an address of the origin served once', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp }) => {
    // Non-ASCII text, quotes and a NUL, and bytes that are no UTF-8 (a lone 0xFF, a cut-off
    // two-byte and three-byte sequence), which the relay replaces.
    const piece = Buffer.concat([Buffer.from('{"t":"中文 \\"q\\" \u{1F600}\u0000 '), Buffer.from([0xff, 0xc3, 0x20, 0xe4, 0xb8]),
      Buffer.from('"},\n')]);
    const repeat = Math.ceil((5 << 20) / piece.length);
    const expected = fingerprint(Buffer.alloc(piece.length * repeat, piece).toString('utf8'));
    const port = await h.invoke(insp, 'get_server_port');
    const res = await fetch(`http://127.0.0.1:${port}/__standin/script`, {
      method: 'POST', body: JSON.stringify({ 'GET /api/large': { bodyBase64: piece.toString('base64'), repeat, contentType: 'text/plain' } }),
    });
    assert.equal(res.status, 200);
    await insp.evaluate(`(window.__fingerprint = ${FINGERPRINT}, 0)`);

    assert.deepEqual(await insp.evaluate(`window.__LUMORA_IPC__.invoke('backend_api', { path: '/api/large' }).then(window.__fingerprint)`),
      expected, 'the page gets the same text');

    // What the channel itself carries: the address, not the text. The first fetch gets the
    // body, a second one nothing but a refusal; the rest of the origin is still the page.
    assert.equal(await insp.evaluate(CAPTURE_KEY), 48);
    const seen = await insp.evaluate(`window.webkit.messageHandlers.lumora.postMessage(JSON.stringify(
        { key: window.__key, cmd: 'backend_api', args: { path: '/api/large' }, raw: false }))
      .then(async (reply) => {
        const first = await fetch(reply.fetch);
        const body = window.__fingerprint(await first.text());
        const second = await fetch(reply.fetch);
        const unknown = await fetch('/__lumora/answer/' + '0'.repeat(32));
        const page = await fetch('/__lumora/answer');
        return { reply, first: [first.status, first.headers.get('content-type')], body,
          second: [second.status, await second.text()], unknown: unknown.status,
          page: [page.status, (await page.text()).startsWith('<!DOCTYPE html>')] };
      })`);
    assert.equal(seen.reply.ok, true);
    assert.match(seen.reply.fetch, /^lumora:\/\/localhost\/__lumora\/answer\/[0-9a-f]{32}$/);
    assert.deepEqual(Object.keys(seen.reply), ['ok', 'fetch'], 'no text in the reply');
    assert.deepEqual(seen.first, [200, 'text/plain; charset=utf-8']);
    assert.deepEqual(seen.body, expected);
    assert.deepEqual(seen.second, [404, 'no such answer']);
    assert.equal(seen.unknown, 404);
    assert.deepEqual(seen.page, [200, true]);

    // Below the size that goes by address, a text still comes in the reply itself.
    const small = await insp.evaluate(`window.webkit.messageHandlers.lumora.postMessage(JSON.stringify(
      { key: window.__key, cmd: 'plugin:path|basename', args: { path: '/a/b.txt' }, raw: false }))`);
    assert.deepEqual(small, { ok: true, text: 'b.txt' });
  });
});

test('an oversized, deeply nested or raw call is measured before it is read, and every one is answered', async () => {
  const home = x.newHome();
  await h.withShell(x, home, {}, async ({ insp, shell }) => {
    assert.equal(await insp.evaluate(CAPTURE_KEY), 48);
    // Settles with what the call answered, or says it was left unanswered.
    await insp.evaluate(`(window.__settle = (p) => Promise.race([
      p.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) })),
      new Promise((r) => setTimeout(() => r('unanswered'), 60000))]), 0)`);
    const big = `'x'.repeat(200 * 1000 * 1000)`;
    const through = (args) => insp.evaluate(`window.__settle(window.__LUMORA_IPC__.invoke('backend_api', ${args}))`);

    // Through the page API: refused before it leaves the page, nothing reaches the backend.
    assert.deepEqual(await through(`{ path: '/api/oversized', body: ${big} }`),
      { rejected: 'the call is at least 200000035 bytes long, more than the 8388608 a call may carry' });
    // Posted past the page API as a value, it is refused unconverted, naming its command;
    // as a text, it is measured first.
    assert.deepEqual(await insp.evaluate(`window.__settle(window.webkit.messageHandlers.lumora.postMessage(
        { key: window.__key, cmd: 'backend_api', args: { path: '/api/oversized', body: ${big} }, raw: false }))`),
      { resolved: { ok: false, text: 'command backend_api refused: the call must come as its JSON text' } });
    const text = await insp.evaluate(`window.__settle(window.webkit.messageHandlers.lumora.postMessage(
        JSON.stringify({ key: window.__key, cmd: 'backend_api', args: { path: '/api/oversized', body: ${big} }, raw: false })))`);
    assert.match(text.resolved.text, /^the call is 200000\d+ bytes long, more than the 8388608 a call may carry$/);

    // Nested 50,000 deep, or a million raw bytes: answered all the same.
    const deep = await through(`{ path: '/api/deep', body: ${nested(50000)} }`);
    assert.ok(deep.rejected, JSON.stringify(deep));
    const raw = await insp.evaluate(`window.__settle(window.__LUMORA_IPC__.invoke('backend_api', new Uint8Array(1000000)))`);
    assert.match(raw.rejected, /backend_api.*not raw bytes/);

    assert.equal(shell.proc.exitCode, null);
    assert.equal(typeof await h.invoke(insp, 'get_server_port'), 'number');
    assert.ok(!h.standInLog(home).some((r) => r.path.startsWith('/api/oversized') || r.path.startsWith('/api/deep')));
  });
});
