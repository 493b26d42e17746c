// The page's road to the backend, against the stand-in over real HTTP: the request wrapper's
// token header, `api` in web mode and in shell mode (relay first, then direct), the
// key-frame image addresses of `getFrameUrl`, and the video site's scheme-relative image
// addresses on a page whose origin is no http origin.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor,
  probePageFile, waitFor, freePort, OTHER_HOST,
} from './support.mjs';
import { pathToFileURL } from 'node:url';

let browser;
let standIn; // the backend of every test here; serves the probe copy of the page
let second; // another backend on another port
let shellOrigin;
before(async () => {
  browser = await launchBrowser();
  shellOrigin = await startShellOrigin({ page: probePageFile() });
  const port = await freePort();
  const secondPort = await freePort();
  const origins = [
    `http://127.0.0.1:${port}`, `http://localhost:${port}`, `http://${OTHER_HOST}:${port}`, shellOrigin.origin,
  ];
  standIn = await startStandIn({ port, token: 'web-token', corsOrigins: origins, page: probePageFile() });
  second = await startStandIn({ port: secondPort, corsOrigins: origins });
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
  await second?.stop();
  await shellOrigin?.stop();
});

// Sends `request` with the page's global fetch and answers the headers with which it reached
// the backend (the real request, after any preflight), or null when none arrived.
async function sentHeaders(page, backend, { url, kind = 'string', headers }) {
  const marker = `m${Math.random().toString(36).slice(2)}`;
  const full = url.replace('MARK', marker);
  await page.evaluate(async ({ full, kind, headers }) => {
    const init = headers ? { headers } : undefined;
    let input = full;
    if (kind === 'url') input = new URL(full, location.href);
    if (kind === 'request') input = new Request(full, init);
    try {
      await (kind === 'request' ? fetch(input) : fetch(input, init));
    } catch (_) { /* a cross-origin answer may be unreadable; what was sent is in the log */ }
  }, { full, kind, headers });
  const entries = (await backend.log()).filter((e) => e.path.includes(marker) && e.method !== 'OPTIONS');
  return entries.length ? entries[0].headers : null;
}

describe('the request wrapper', () => {
  test('adds x-pellor-token exactly to "/api/" requests on 127.0.0.1 or localhost', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl('/#token=web-token'));
      const P = standIn.port;
      const Q = second.port;
      const cases = [
        { name: 'relative /api/ on a page from 127.0.0.1', url: '/api/ping?MARK', token: true },
        { name: 'absolute 127.0.0.1', url: `http://127.0.0.1:${P}/api/ping?MARK`, token: true },
        { name: 'localhost, another origin', url: `http://localhost:${P}/api/ping?MARK`, token: true },
        { name: 'another port', url: `http://127.0.0.1:${Q}/api/ping?MARK`, token: true, backend: second },
        { name: 'a URL object', url: '/api/ping?MARK', kind: 'url', token: true },
        { name: 'a Request keeps its own headers', url: '/api/ping?MARK', kind: 'request', headers: { 'x-extra': 'kept' }, token: true, extra: 'kept' },
        { name: 'caller headers are copied', url: '/api/ping?MARK', headers: { 'x-extra': 'also', 'x-pellor-token': 'forged' }, token: true, extra: 'also' },
        { name: 'path outside /api/', url: '/index.html?MARK', token: false },
        { name: '"/api" without its slash', url: '/api?MARK', token: false },
        { name: '"/apix/"', url: '/apix/ping?MARK', token: false },
        { name: 'another host name', url: `http://${OTHER_HOST}:${P}/api/ping?MARK`, token: false },
      ];
      for (const c of cases) {
        const h = await sentHeaders(page, c.backend || standIn, c);
        assert.ok(h, `${c.name}: the request arrived`);
        assert.equal(h['x-pellor-token'], c.token ? 'web-token' : undefined, c.name);
        if (c.extra) assert.equal(h['x-extra'], c.extra, c.name);
      }
    } finally {
      await context.close();
    }
  });

  test('a page from another host name sends relative "/api/" requests without the token, absolute local ones with it', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(`http://${OTHER_HOST}:${standIn.port}/#token=web-token`);
      assert.equal((await sentHeaders(page, standIn, { url: '/api/ping?MARK' }))['x-pellor-token'], undefined);
      assert.equal((await sentHeaders(page, standIn, { url: `http://127.0.0.1:${standIn.port}/api/ping?MARK` }))['x-pellor-token'], 'web-token');
    } finally {
      await context.close();
    }
  });

  test('without a token the wrapper sends local requests unchanged', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.base + '/');
      const h = await sentHeaders(page, standIn, { url: '/api/ping?MARK', headers: { 'x-extra': '1' } });
      assert.equal(h['x-pellor-token'], undefined);
      assert.equal(h['x-extra'], '1');
    } finally {
      await context.close();
    }
  });
});

// Runs api(path, options) in the page and answers ['ok', value] or ['err', message].
const callApi = (page, path, options) => page.evaluate(
  ([p, o]) => window.__probe.api(p, o).then((v) => ['ok', v], (e) => ['err', e.message]),
  [path, options],
);

describe('api in web mode', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await newPage(browser));
    await page.goto(standIn.webUrl('/#token=web-token'));
  });
  after(() => context.close());

  test('answers, failures and their texts', async () => {
    const cases = [
      { name: 'JSON object', answer: { body: { job: 'j1' } }, expect: ['ok', { job: 'j1' }] },
      { name: 'JSON array', answer: { body: [{ bvid: 'BV1' }] }, expect: ['ok', [{ bvid: 'BV1' }]] },
      { name: '200 with a body that is not JSON', answer: { body: '<html>oops</html>', contentType: 'text/html' }, expect: ['ok', {}] },
      { name: '200 with an empty body', answer: { body: '' }, expect: ['ok', {}] },
      { name: '500 with a body that is not JSON', answer: { status: 500, body: 'Internal Server Error', contentType: 'text/plain' }, expect: ['err', '请求失败 (HTTP 500)'] },
      { name: '404 with JSON but no error', answer: { status: 404, body: { detail: 'x' } }, expect: ['err', '请求失败 (HTTP 404)'] },
      { name: 'failure status with an error text', answer: { status: 400, body: { error: '视频不存在' } }, expect: ['err', '视频不存在'] },
      { name: 'success status with an error text', answer: { body: { error: '需要登录' } }, expect: ['err', '需要登录'] },
      { name: 'an empty error is no error', answer: { body: { error: '', ok: 1 } }, expect: ['ok', { error: '', ok: 1 }] },
      { name: '204 No Content', answer: { status: 204, body: '' }, expect: ['ok', {}] },
    ];
    for (const [i, c] of cases.entries()) {
      await standIn.script({ [`/api/case${i}`]: c.answer });
      assert.deepEqual(await callApi(page, `/api/case${i}`), c.expect, c.name);
    }
  });

  test('the job poll gets a failed job as its state; other requests fail on it', async () => {
    const failedJob = { status: 'error', error: '下载失败', phase: '抽帧' };
    await standIn.script({
      '/api/job': { body: failedJob },
      '/api/search': { body: failedJob },
      '/api/deps': { status: 500, body: failedJob },
    });
    assert.deepEqual(await callApi(page, '/api/job?id=abc'), ['ok', failedJob]);
    assert.deepEqual(await callApi(page, '/api/search?q=x'), ['err', '下载失败']);
    await standIn.script({ '/api/job': { status: 500, body: failedJob } });
    assert.deepEqual(await callApi(page, '/api/job?id=abc'), ['err', '下载失败'], 'only with a success status');
    await standIn.script({ '/api/job': { body: { error: 'unknown job' } } });
    assert.deepEqual(await callApi(page, '/api/job?id=zzz'), ['err', 'unknown job'], 'an error without status "error" still fails');
  });

  test('sends relative to the page with the caller\'s method, headers and body, and the token', async () => {
    await standIn.clearLog();
    await standIn.script({ 'POST /api/fetch': { body: { job: 'j9' } } });
    const body = JSON.stringify({ target: 'BV1xx411c7mD', page: 1 });
    assert.deepEqual(await callApi(page, '/api/fetch', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }), ['ok', { job: 'j9' }]);
    const [sent] = requestsFor(await standIn.log(), '/api/fetch', 'POST');
    assert.equal(sent.body, body);
    assert.equal(sent.headers['content-type'], 'application/json');
    assert.equal(sent.headers['x-pellor-token'], 'web-token');
    assert.equal(sent.headers.host, `127.0.0.1:${standIn.port}`);
  });

  test('a request that cannot be sent rejects with the browser\'s own error', async () => {
    await standIn.script({ '/api/login/qr': { close: true } });
    const [kind, message] = await callApi(page, '/api/login/qr');
    assert.equal(kind, 'err');
    assert.equal(message, 'Failed to fetch');
  });
});

describe('api in shell mode', () => {
  // The shell's relay answers what the backend answers; the page falls back to a direct
  // request to 127.0.0.1 at the shell's port, with the token, only when the relay fails.
  async function shell(commands) {
    await standIn.clearLog();
    return openShellPage(browser, { standIn, origin: shellOrigin, commands });
  }

  test('a usable relay answer is the result; nothing is sent directly', async () => {
    await standIn.script({ 'POST /api/fetch': { body: { job: 'r1' } } });
    const { page, context, calls } = await shell();
    try {
      assert.deepEqual(await callApi(page, '/api/fetch', { method: 'POST', headers: { 'Content-Type': 'application/json', 'x-own': '1' }, body: '{"target":"BV1"}' }), ['ok', { job: 'r1' }]);
      const relayed = callsOf(calls, 'backend_api');
      assert.deepEqual(relayed.map((c) => c.args), [{ path: '/api/fetch', method: 'POST', body: '{"target":"BV1"}' }]);
      const sent = requestsFor(await standIn.log(), '/api/fetch');
      assert.equal(sent.length, 1, 'only the relay reached the backend');
      assert.equal(sent[0].headers['x-pellor-token'], undefined, 'the relay carries no token');
      assert.equal(sent[0].headers['x-own'], undefined, 'the caller\'s headers are not relayed');
    } finally {
      await context.close();
    }
  });

  test('relay arguments: method defaults to GET, an absent or empty body becomes null', async () => {
    await standIn.script({ '/api/deps': { body: { installed: true } } });
    const { page, context, calls } = await shell();
    try {
      await callApi(page, '/api/deps');
      await callApi(page, '/api/deps', { method: 'POST', body: '' });
      await callApi(page, '/api/login/poll?key=a%26b', { method: 'GET' });
      assert.deepEqual(callsOf(calls, 'backend_api').map((c) => c.args), [
        { path: '/api/deps', method: 'GET', body: null },
        { path: '/api/deps', method: 'POST', body: null },
        { path: '/api/login/poll?key=a%26b', method: 'GET', body: null },
      ]);
    } finally {
      await context.close();
    }
  });

  test('a relay answer with error is sent again directly, and the direct answer\'s text is used', async () => {
    await standIn.script({ '/api/search': [{ body: { error: '中转的错误' } }, { status: 502, body: { error: '直连的错误' } }] });
    const { page, context, consoleLines } = await shell();
    try {
      assert.deepEqual(await callApi(page, '/api/search?q=%E4%B8%AD&type=video&limit=12'), ['err', '直连的错误']);
      const sent = requestsFor(await standIn.log(), '/api/search');
      const direct = sent.filter((e) => e.headers.origin === shellOrigin.origin);
      const preflight = direct.find((e) => e.method === 'OPTIONS');
      const real = direct.find((e) => e.method === 'GET');
      assert.ok(preflight, 'the direct request crosses origins and is preflighted');
      assert.match(preflight.headers['access-control-request-headers'], /x-pellor-token/);
      assert.equal(real.path, '/api/search?q=%E4%B8%AD&type=video&limit=12');
      assert.equal(real.headers['x-pellor-token'], standIn.token);
      assert.ok(consoleLines.some((l) => l.type === 'warning'), 'the relay failure is a console warning');
      assert.ok(!shellOrigin.requests.some((r) => r.path.startsWith('/api/')), 'nothing went to the shell\'s own origin');
    } finally {
      await context.close();
    }
  });

  test('a relay that rejects or answers no usable JSON: the direct answer decides, never the relay\'s text', async () => {
    const fallbacks = [
      { name: 'the relay rejects', relay: () => { throw '无法连接后端服务 (127.0.0.1:1): 后端正在初始化中，请稍候重试'; } },
      { name: 'text that is not JSON', relay: () => '<html>bad gateway</html>' },
      { name: 'JSON null', relay: () => 'null' },
      { name: 'an empty text', relay: () => '' },
    ];
    let current;
    const { page, context, calls } = await shell({ backend_api: (args) => current.relay(args) });
    try {
      for (const [i, f] of fallbacks.entries()) {
        current = f;
        await standIn.script({ '/api/deps': { body: { installed: i } } });
        assert.deepEqual(await callApi(page, `/api/deps?case=${i}`), ['ok', { installed: i }], f.name);
        assert.equal(callsOf(calls, 'backend_api').length, i + 1, f.name);
        const direct = requestsFor(await standIn.log(), '/api/deps', 'GET').find((e) => e.path === `/api/deps?case=${i}`);
        assert.equal(direct.headers['x-pellor-token'], standIn.token, f.name);
      }
    } finally {
      await context.close();
    }
  });

  test('the direct fallback keeps the caller\'s options', async () => {
    await standIn.script({ 'POST /api/open-url': { body: { ok: true } } });
    const { page, context } = await shell({ backend_api: () => { throw 'down'; } });
    try {
      const body = JSON.stringify({ url: 'https://space.example/1' });
      assert.deepEqual(await callApi(page, '/api/open-url', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }), ['ok', { ok: true }]);
      const [sent] = requestsFor(await standIn.log(), '/api/open-url', 'POST');
      assert.equal(sent.body, body);
      assert.equal(sent.headers['content-type'], 'application/json');
    } finally {
      await context.close();
    }
  });

  test('a failed job from the relay is the job poll\'s answer, without a direct request', async () => {
    const failedJob = { status: 'error', error: '转写失败' };
    await standIn.script({ '/api/job': { body: failedJob } });
    const { page, context } = await shell();
    try {
      assert.deepEqual(await callApi(page, '/api/job?id=j1'), ['ok', failedJob]);
      assert.equal(requestsFor(await standIn.log(), '/api/job').length, 1);
    } finally {
      await context.close();
    }
  });

  test('when neither road works, the browser\'s own error is the message', async () => {
    await standIn.script({ '/api/ping': { close: true } });
    const { page, context } = await shell({ backend_api: () => { throw 'relay down'; } });
    try {
      assert.deepEqual(await callApi(page, '/api/ping'), ['err', 'Failed to fetch']);
    } finally {
      await context.close();
    }
  });
});

describe('getFrameUrl', () => {
  const frame = (page, note, src) => page.evaluate(([n, s]) => window.__probe.getFrameUrl(n, s), [note, src]);

  test('cleans the source, passes remote and inline images unchanged, and builds the local address', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl('/#token=web-token'));
      const base = `http://127.0.0.1:${standIn.port}/api/frame`;
      const cases = [
        { note: '/notes/a.md', src: '', expect: '' },
        { note: '/notes/a.md', src: undefined, expect: '' },
        { note: '/notes/a.md', src: 'https://i0.example/x.jpg', expect: 'https://i0.example/x.jpg' },
        { note: '/notes/a.md', src: 'http://i0.example/x.jpg', expect: 'http://i0.example/x.jpg' },
        { note: '', src: 'data:image/png;base64,iVBOR', expect: 'data:image/png;base64,iVBOR' },
        { note: '', src: '<https://i0.example/x.jpg>', expect: 'https://i0.example/x.jpg' },
        { note: '', src: '  https://i0.example/y.jpg ', expect: 'https://i0.example/y.jpg' },
        { note: '/notes/a.md', src: '<frames/01 开头.jpg>', expect: `${base}?note=%2Fnotes%2Fa.md&src=frames%2F01%20%E5%BC%80%E5%A4%B4.jpg&token=web-token` },
        { note: '/notes/a.md', src: '<<x.png>>', expect: `${base}?note=%2Fnotes%2Fa.md&src=%3Cx.png%3E&token=web-token` },
        { note: '', src: ' frames/1.jpg ', expect: `${base}?note=&src=frames%2F1.jpg&token=web-token` },
        { note: undefined, src: 'a&b=c?.png', expect: `${base}?note=&src=a%26b%3Dc%3F.png&token=web-token` },
        { note: 'C:\\笔记\\a#1.md', src: 'f.png', expect: `${base}?note=C%3A%5C%E7%AC%94%E8%AE%B0%5Ca%231.md&src=f.png&token=web-token` },
        { note: '', src: 'ftp://host/x.png', expect: `${base}?note=&src=ftp%3A%2F%2Fhost%2Fx.png&token=web-token` },
      ];
      for (const c of cases) assert.equal(await frame(page, c.note, c.src), c.expect, JSON.stringify(c));
    } finally {
      await context.close();
    }
  });

  test('a page from a file uses port 18233 and, without a token, an empty one', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(`file://${probePageFile()}`);
      assert.equal(await frame(page, '', 'a.png'), 'http://127.0.0.1:18233/api/frame?note=&src=a.png&token=');
    } finally {
      await context.close();
    }
  });

  test('in the shell an address built before the token arrives has an empty token and asks for it; later ones carry it', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const { page, context, calls } = await openShellPage(browser, {
      standIn, origin: shellOrigin,
      commands: { get_server_token: async () => { await gate; return 'shell-token'; } },
    });
    try {
      await waitFor('the stored port', async () => (await page.evaluate(() => window.__probe.state())).serverPort === standIn.port);
      const base = `http://127.0.0.1:${standIn.port}/api/frame?note=n.md&src=a.png&token=`;
      assert.equal(await frame(page, 'n.md', 'a.png'), base);
      await waitFor('the token request', () => callsOf(calls, 'get_server_token').length === 1);
      assert.equal(await frame(page, 'n.md', 'a.png'), base, 'still waiting for the shell');
      release();
      await waitFor('the token', async () => (await frame(page, 'n.md', 'a.png')) === base + 'shell-token');
      assert.equal(callsOf(calls, 'get_server_token').length, 1, 'the one shared request');
    } finally {
      await context.close();
    }
  });
});

describe('the video site\'s scheme-relative image addresses', () => {
  // The shell serves the page from lumora://localhost, no http origin: there "//host/x.jpg"
  // would resolve to lumora://host. A page from a file has the same fault, so it plays that
  // origin here, with the shell's globals; the same page served over http resolves the
  // addresses itself.
  const PROBE = probePageFile(['renderResult', 'saveHistory']);
  let images; // serves the page over http and the images for both pages
  before(async () => { images = await startStandIn({ page: PROBE }); });
  after(async () => { await images?.stop(); });

  const address = (key) => `//127.0.0.1:${images.port}/standin/qr?key=${key}`;
  const shownImage = (page, selector) => waitFor(`the image ${selector}`, () => page.evaluate((sel) => {
    const img = document.querySelector(sel);
    return img && img.complete && img.naturalWidth > 0 ? img.src : null;
  }, selector));

  for (const mode of ['shell on an origin that is no http origin', 'web mode over http']) {
    test(`${mode}: covers, avatars and the QR code load over http`, async () => {
      await images.script({
        'GET /api/search': [
          { body: [{ bvid: 'BV1', title: '视频', cover: address('cover') }] },
          { body: [{ mid: 1, name: '作者', avatar: address('avatar') }] },
        ],
        'GET /api/login/qr': { body: { image: address('qr') } },
      });
      const opened = mode.startsWith('shell')
        ? await openShellPage(browser, { standIn: images, origin: { url: pathToFileURL(PROBE).href } })
        : await newPage(browser);
      const { page, context } = opened;
      try {
        if (!mode.startsWith('shell')) await page.goto(images.webUrl());
        const loaded = {};
        await page.click('.nav-item[data-view="search"]');
        await page.fill('#q', '视频');
        await page.press('#q', 'Enter');
        loaded.cover = await shownImage(page, '#search-results .search-card img');
        await page.click('#search-type-author');
        loaded.avatar = await shownImage(page, '#search-results .search-card img.search-avatar');
        await page.click('.nav-item[data-view="login"]');
        await page.click('#btn-login-qr');
        loaded.qr = await shownImage(page, '#login-qr:not(.hidden)');
        await page.evaluate((cover) => window.__probe.renderResult({ markdown: '正文', meta: { title: '视频', cover } }), address('hero'));
        loaded.hero = await shownImage(page, '#hero-cover:not(.hidden)');
        await page.evaluate((cover) => window.__probe.saveHistory({ markdown: '正文', path: '/n/a.md', meta: { title: '视频', bvid: 'BV1', cover } }), address('history'));
        await page.click('.nav-item[data-view="history"]');
        loaded.history = await shownImage(page, '#history-list .history-card img.search-cover');
        const expected = Object.fromEntries(['cover', 'avatar', 'qr', 'hero', 'history'].map((k) => [k, `http:${address(k)}`]));
        assert.deepEqual(loaded, expected);
      } finally {
        await context.close();
      }
    });
  }
});
