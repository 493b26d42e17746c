// The stand-in backend itself, over real sockets: the contract's defaults, CORS for the
// shell's origin, the request log, scripted answers and the token demand. Other suites
// (desktop, page) rely on exactly this behaviour.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { PAGE_FILE, STAND_IN, startStandIn, freePort, tempDir, waitFor, sleep, requestsFor } from './support.mjs';
import { firstLine } from '../common.mjs';

const SHELL_ORIGIN = 'lumora://localhost';

// One raw HTTP/1.1 exchange, read to the end of the stream: the status, the headers and the
// body as the shell's relay would see them, plus whether the server closed the connection.
function rawRequest(port, { method = 'GET', target, headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => {
      const lines = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1:${port}`];
      for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
      lines.push(`Content-Length: ${Buffer.byteLength(body)}`, '', '');
      socket.write(lines.join('\r\n') + body);
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => {
      const raw = Buffer.concat(chunks);
      const text = raw.toString('latin1');
      const at = text.indexOf('\r\n\r\n');
      if (at < 0) return resolve({ raw, status: null, headers: {}, body: text });
      const [statusLine, ...headerLines] = text.slice(0, at).split('\r\n');
      const hs = {};
      for (const l of headerLines) {
        const i = l.indexOf(':');
        hs[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
      }
      resolve({ raw, status: Number(statusLine.split(' ')[1]), headers: hs, body: raw.subarray(Buffer.byteLength(text.slice(0, at + 4), 'latin1')).toString('utf8') });
    });
    socket.on('error', reject);
    socket.setTimeout(10000, () => reject(new Error('no answer in 10 s')));
  });
}

function spawnServer(command, args, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const line = firstLine(child, { ended: (code) => `ended with ${code} before printing` });
  line.catch(() => {}); // a start that is meant to fail never prints
  return { child, exited, line };
}

describe('start-up and defaults', () => {
  let s;
  before(async () => { s = await startStandIn({ token: 'T0k3n' }); });
  after(() => s.stop());

  test('prints the web-mode address with the token in the fragment', () => {
    assert.equal(s.line, `lumora stand-in backend: http://127.0.0.1:${s.port}/#token=T0k3n`);
  });

  test('health and ping answer {"ok":true} and close the connection', async () => {
    for (const target of ['/api/health', '/api/ping']) {
      const r = await rawRequest(s.port, { target, headers: { Connection: 'keep-alive' } });
      assert.equal(r.status, 200, target);
      assert.equal(r.headers.connection, 'close', target);
      assert.match(r.headers['content-type'], /^application\/json/);
      assert.equal(r.headers['transfer-encoding'], undefined, 'unchunked');
      assert.deepEqual(JSON.parse(r.body), { ok: true });
    }
  });

  test('serves the page at / and /index.html as HTML', async () => {
    const page = fs.readFileSync(PAGE_FILE, 'utf8');
    for (const target of ['/', '/index.html', '/?token=x']) {
      const r = await rawRequest(s.port, { target });
      assert.equal(r.status, 200, target);
      assert.match(r.headers['content-type'], /^text\/html/);
      assert.equal(r.body, page, target);
    }
  });

  test('unknown paths answer 404 with a JSON error', async () => {
    for (const target of ['/api/nothing-here', '/api/fetch', '/elsewhere']) {
      const r = await rawRequest(s.port, { target });
      assert.equal(r.status, 404, target);
      assert.equal(typeof JSON.parse(r.body).error, 'string', target);
    }
  });

  test('ends on SIGTERM, also with a connection that is never answered', async () => {
    const t = await startStandIn();
    await t.script({ '/api/slow': { hang: true } });
    const hanging = rawRequest(t.port, { target: '/api/slow' }).catch(() => 'closed');
    await waitFor('the hanging request to arrive', async () => requestsFor(await t.log(), '/api/slow').length === 1);
    t.child.kill('SIGTERM');
    const ended = await Promise.race([t.exited, sleep(5000).then(() => 'still running')]);
    assert.deepEqual(ended, { code: 0, signal: null });
    await hanging;
  });
});

describe('how it is started', () => {
  const dir = path.dirname(STAND_IN);

  test('the interpreter form ignores the arguments before "serve-ui"', async () => {
    const port = await freePort();
    const s = spawnServer(process.execPath, [STAND_IN, '-m', 'lumora.cli', 'serve-ui', '--port', String(port)], { LUMORA_UI_TOKEN: 'abc' });
    try {
      assert.equal(await s.line, `lumora stand-in backend: http://127.0.0.1:${port}/#token=abc`);
    } finally {
      s.child.kill('SIGTERM');
      await s.exited;
    }
  });

  test('the lumora-server wrapper works as a symlink and as a copy with LUMORA_STANDIN_DIR', async () => {
    const app = tempDir('lumora-app-');
    fs.symlinkSync(path.join(dir, 'lumora-server'), path.join(app, 'lumora-server'));
    const elsewhere = tempDir('lumora-copy-');
    fs.copyFileSync(path.join(dir, 'lumora-server'), path.join(elsewhere, 'lumora-server'));
    fs.chmodSync(path.join(elsewhere, 'lumora-server'), 0o755);
    const cases = [
      { exe: path.join(app, 'lumora-server'), env: {} },
      { exe: path.join(elsewhere, 'lumora-server'), env: { LUMORA_STANDIN_DIR: dir } },
    ];
    for (const c of cases) {
      const port = await freePort();
      const s = spawnServer(c.exe, ['serve-ui', '--port', String(port)], { LUMORA_UI_TOKEN: 'w', ...c.env });
      try {
        assert.equal(await s.line, `lumora stand-in backend: http://127.0.0.1:${port}/#token=w`, c.exe);
        assert.equal((await rawRequest(port, { target: '/api/health' })).status, 200);
      } finally {
        s.child.kill('SIGTERM');
        await s.exited;
      }
    }
  });

  test('refuses to start without a usable port', async () => {
    for (const args of [['serve-ui'], ['serve-ui', '--port', 'x'], ['--port', '1234']]) {
      const s = spawnServer(process.execPath, [STAND_IN, ...args]);
      const { code } = await s.exited;
      assert.equal(code, 2, args.join(' '));
    }
  });
});

describe('CORS for the shell origin', () => {
  let s;
  before(async () => { s = await startStandIn(); });
  after(() => s.stop());

  test('the preflight for x-pellor-token is allowed for lumora://localhost only', async () => {
    const cases = [
      { origin: SHELL_ORIGIN, allowed: true },
      { origin: 'http://evil.test', allowed: false },
      { origin: 'lumora://localhost.evil', allowed: false },
      { origin: null, allowed: false },
    ];
    for (const c of cases) {
      const headers = { 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,x-pellor-token' };
      if (c.origin) headers.Origin = c.origin;
      const r = await rawRequest(s.port, { method: 'OPTIONS', target: '/api/search?q=1', headers });
      assert.ok(r.status >= 200 && r.status < 300, `${c.origin}: ${r.status}`);
      if (c.allowed) {
        assert.equal(r.headers['access-control-allow-origin'], SHELL_ORIGIN);
        const methods = r.headers['access-control-allow-methods'].split(',').map((m) => m.trim());
        assert.deepEqual(methods.sort(), ['GET', 'OPTIONS', 'POST']);
        const allowed = r.headers['access-control-allow-headers'].split(',').map((h) => h.trim().toLowerCase());
        assert.ok(allowed.includes('x-pellor-token') && allowed.includes('content-type'), allowed.join());
      } else {
        assert.equal(r.headers['access-control-allow-origin'], undefined, String(c.origin));
        assert.equal(r.headers['access-control-allow-headers'], undefined, String(c.origin));
      }
    }
  });

  test('answers echo the shell origin, scripted ones and errors included', async () => {
    await s.script({ 'POST /api/fetch': { status: 500, body: { error: 'x' } } });
    const cases = [
      { method: 'GET', target: '/api/health' },
      { method: 'POST', target: '/api/fetch' },
      { method: 'GET', target: '/api/unknown' },
    ];
    for (const c of cases) {
      const mine = await rawRequest(s.port, { ...c, headers: { Origin: SHELL_ORIGIN } });
      assert.equal(mine.headers['access-control-allow-origin'], SHELL_ORIGIN, c.target);
      const other = await rawRequest(s.port, { ...c, headers: { Origin: 'http://127.0.0.1:9' } });
      assert.equal(other.headers['access-control-allow-origin'], undefined, c.target);
    }
  });
});

describe('the request log', () => {
  let s;
  before(async () => { s = await startStandIn(); });
  after(() => s.stop());

  test('every request is one JSON line with method, path and query, headers and body', async () => {
    await s.clearLog();
    const body = JSON.stringify({ target: 'BV1xx', 中文: '笔记' });
    await rawRequest(s.port, { method: 'POST', target: '/api/fetch?x=1&y=%20', headers: { 'Content-Type': 'application/json', 'X-Pellor-Token': 'abc' }, body });
    await rawRequest(s.port, { method: 'OPTIONS', target: '/api/job?id=7', headers: { Origin: SHELL_ORIGIN } });
    const fromFile = fs.readFileSync(s.logFile, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const fetched = fromFile.find((e) => e.path === '/api/fetch?x=1&y=%20');
    assert.equal(fetched.method, 'POST');
    assert.equal(fetched.body, body);
    assert.equal(fetched.headers['x-pellor-token'], 'abc');
    assert.equal(fetched.headers['content-type'], 'application/json');
    assert.ok(fromFile.some((e) => e.method === 'OPTIONS' && e.path === '/api/job?id=7'));
    const viaControl = await s.log();
    assert.deepEqual(viaControl.slice(-2), fromFile.slice(-2));
    assert.ok(!viaControl.some((e) => e.path.startsWith('/__standin/')), 'control requests are not logged');
  });

  test('a request is logged before it is answered', async () => {
    await s.script({ '/api/search': { hang: true } });
    const pending = rawRequest(s.port, { target: '/api/search?q=%E4%B8%AD' }).catch(() => null);
    await waitFor('the logged request', () => fs.readFileSync(s.logFile, 'utf8').includes('"/api/search?q=%E4%B8%AD"'));
    await s.script({});
    void pending;
  });
});

describe('scripted answers', () => {
  let s;
  before(async () => { s = await startStandIn(); });
  after(() => s.stop());

  test('status, body, content type and headers come from the scripted answer; the most specific key wins', async () => {
    await s.script({
      '/api/search': { status: 200, body: { results: [] } },
      'POST /api/search': { status: 201, body: 'not json', contentType: 'text/plain' },
      'GET /api/search?q=exact': { status: 202, body: [1, 2], headers: { 'X-Extra': 'yes' } },
      '/api/frame': { bodyBase64: Buffer.from([0x89, 0x50, 0x4e, 0x47]).toString('base64'), contentType: 'image/png' },
    });
    const cases = [
      { method: 'GET', target: '/api/search?q=other', status: 200, type: /^application\/json/, body: '{"results":[]}' },
      { method: 'POST', target: '/api/search?q=exact', status: 201, type: /^text\/plain/, body: 'not json' },
      { method: 'GET', target: '/api/search?q=exact', status: 202, type: /^application\/json/, body: '[1,2]', header: ['x-extra', 'yes'] },
    ];
    for (const c of cases) {
      const r = await rawRequest(s.port, c);
      assert.equal(r.status, c.status, `${c.method} ${c.target}`);
      assert.match(r.headers['content-type'], c.type);
      assert.equal(r.body, c.body);
      if (c.header) assert.equal(r.headers[c.header[0]], c.header[1]);
    }
    const img = await rawRequest(s.port, { target: '/api/frame?note=a&src=b&token=' });
    assert.equal(img.headers['content-type'], 'image/png');
    assert.deepEqual([...img.raw.subarray(img.raw.length - 4)], [0x89, 0x50, 0x4e, 0x47]);
  });

  test('a list is answered in turn and its last answer repeats (job phases)', async () => {
    await s.script({
      '/api/job': [
        { body: { phase: '解析元数据', total: 4, done: 1, status: 'running' } },
        { body: { phase: '抽帧', total: 4, done: 3, status: 'running' } },
        { body: { phase: '完成', total: 4, done: 4, status: 'done', result: { markdown: '# t' } } },
      ],
    });
    const phases = [];
    for (let i = 0; i < 5; i++) phases.push(JSON.parse((await rawRequest(s.port, { target: '/api/job?id=j1' })).body).phase);
    assert.deepEqual(phases, ['解析元数据', '抽帧', '完成', '完成', '完成']);
    await s.script({ '/api/job': [{ body: { phase: 'again' } }] });
    assert.equal(JSON.parse((await rawRequest(s.port, { target: '/api/job?id=j1' })).body).phase, 'again', 'a new script starts its lists afresh');
  });

  test('delay, close without answer, garbage and hang', async () => {
    await s.script({
      '/api/deps': { delay: 300, body: { installed: true } },
      '/api/login/qr': { close: true },
      '/api/login/poll': { garbage: true },
      '/api/ping': { garbage: 'HELLO' },
      '/api/search': { hang: true },
    });
    const t0 = Date.now();
    const delayed = await rawRequest(s.port, { target: '/api/deps' });
    assert.ok(Date.now() - t0 >= 280, 'answered after its delay');
    assert.deepEqual(JSON.parse(delayed.body), { installed: true });

    const closed = await rawRequest(s.port, { target: '/api/login/qr' });
    assert.equal(closed.raw.length, 0);

    const garbage = await rawRequest(s.port, { target: '/api/login/poll?key=k' });
    assert.equal(garbage.status, null);
    assert.ok(garbage.raw.length > 0 && !garbage.raw.toString('latin1').startsWith('HTTP/'));
    assert.equal((await rawRequest(s.port, { target: '/api/ping' })).raw.toString(), 'HELLO');

    const hang = rawRequest(s.port, { target: '/api/search?q=a' }).then(() => 'answered', () => 'failed');
    assert.equal(await Promise.race([hang, sleep(400).then(() => 'still waiting')]), 'still waiting');
  });

  test('a key without a method leaves preflights to the CORS answer', async () => {
    await s.script({ '/api/search': { hang: true }, 'OPTIONS /api/deps': { status: 403 } });
    const pre = await rawRequest(s.port, { method: 'OPTIONS', target: '/api/search?q=a', headers: { Origin: SHELL_ORIGIN } });
    assert.equal(pre.headers['access-control-allow-origin'], SHELL_ORIGIN);
    assert.equal((await rawRequest(s.port, { method: 'OPTIONS', target: '/api/deps' })).status, 403);
  });

  test('a script that is not an object of answers is refused and the old one stays', async () => {
    await s.script({ '/api/deps': { body: { installed: false } } });
    for (const bad of ['[1]', '{"/api/x": 5}', '{"/api/x": []}', 'not json']) {
      const res = await fetch(`${s.base}/__standin/script`, { method: 'POST', body: bad });
      assert.equal(res.status, 400, bad);
    }
    assert.deepEqual(JSON.parse((await rawRequest(s.port, { target: '/api/deps' })).body), { installed: false });
  });

  test('LUMORA_STANDIN_SCRIPT gives the script at start', async () => {
    const file = path.join(tempDir(), 'script.json');
    fs.writeFileSync(file, JSON.stringify({ 'GET /api/deps': { status: 503, body: { error: '忙' } } }));
    const t = await startStandIn({ env: { LUMORA_STANDIN_SCRIPT: file } });
    try {
      const r = await rawRequest(t.port, { target: '/api/deps' });
      assert.equal(r.status, 503);
      assert.deepEqual(JSON.parse(r.body), { error: '忙' });
    } finally {
      await t.stop();
    }
  });
});

describe('the token demand', () => {
  test('is off by default, and when on it passes only the right token', async () => {
    const open = await startStandIn({ token: 'good' });
    const strict = await startStandIn({ token: 'good', requireToken: true });
    try {
      await open.script({ '/api/deps': { body: { installed: true } } });
      await strict.script({ '/api/deps': { body: { installed: true } } });
      assert.equal((await rawRequest(open.port, { target: '/api/deps' })).status, 200);
      const cases = [
        { target: '/api/deps', headers: {}, status: 401 },
        { target: '/api/deps', headers: { 'x-pellor-token': 'bad' }, status: 401 },
        { target: '/api/deps', headers: { 'x-pellor-token': 'good' }, status: 200 },
        { target: '/api/frame?note=&src=a.png&token=good', headers: {}, status: 404 },
        { target: '/api/frame?note=&src=a.png&token=', headers: {}, status: 401 },
        { target: '/api/health', headers: {}, status: 200 },
        { target: '/api/ping', headers: {}, status: 200 },
        { target: '/', headers: {}, status: 200 },
        { method: 'OPTIONS', target: '/api/deps', headers: { Origin: SHELL_ORIGIN }, status: 204 },
      ];
      for (const c of cases) {
        const r = await rawRequest(strict.port, c);
        assert.equal(r.status, c.status, `${c.method || 'GET'} ${c.target} ${JSON.stringify(c.headers)}`);
        if (c.status === 401) assert.equal(typeof JSON.parse(r.body).error, 'string');
      }
      await strict.config({ requireToken: false });
      assert.equal((await rawRequest(strict.port, { target: '/api/deps' })).status, 200);
    } finally {
      await open.stop();
      await strict.stop();
    }
  });
});
