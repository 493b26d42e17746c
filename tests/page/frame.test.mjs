// The page's frame in a real browser: its head, its one private scope, how it recognises
// where it runs, the UI token from the address or session storage, and the shell's token
// and port requests.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor,
  probePageFile, waitFor, sleep, PAGE_FILE_URL,
} from './support.mjs';

let browser;
let realStandIn; // serves the page itself
let standIn; // serves the probe copy
let shellOrigin;
before(async () => {
  browser = await launchBrowser();
  shellOrigin = await startShellOrigin({ page: probePageFile() });
  realStandIn = await startStandIn();
  standIn = await startStandIn({ corsOrigins: [shellOrigin.origin], page: probePageFile() });
});
after(async () => {
  await browser?.close();
  await realStandIn?.stop();
  await standIn?.stop();
  await shellOrigin?.stop();
});

const state = (page) => page.evaluate(() => window.__probe.state());

describe('document', () => {
  test('head: language, theme, character set, viewport, referrer policy and title', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(realStandIn.webUrl());
      const head = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        theme: document.documentElement.dataset.theme,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        referrer: document.querySelector('meta[name="referrer"]')?.content,
        title: document.title,
      }));
      assert.deepEqual(head, {
        lang: 'zh-CN',
        theme: 'dark',
        charset: 'UTF-8',
        viewport: 'width=device-width, initial-scale=1',
        referrer: 'no-referrer',
        title: 'lumora v0.4.7',
      });
    } finally {
      await context.close();
    }
  });

  test('loads nothing but itself: one inline style, one inline script, no outside file', async () => {
    const { page, context, pageErrors } = await newPage(browser);
    const requested = [];
    page.on('request', (r) => requested.push(r.url()));
    try {
      await page.goto(realStandIn.webUrl());
      await sleep(500); // past the load timers
      const doc = await page.evaluate(() => ({
        scripts: [...document.scripts].map((s) => s.src),
        styles: document.querySelectorAll('style').length,
        links: document.querySelectorAll('link').length,
        imports: [...document.styleSheets].flatMap((sh) => [...sh.cssRules].filter((r) => r.type === CSSRule.IMPORT_RULE || /url\(/.test(r.cssText)).map((r) => r.cssText)),
        lastScriptInBody: document.body.lastElementChild.tagName,
      }));
      assert.deepEqual(doc, { scripts: [''], styles: 1, links: 0, imports: [], lastScriptInBody: 'SCRIPT' });
      // Chromium asks for a favicon on its own; the page asks for nothing.
      const others = requested.filter((u) => !u.endsWith('/favicon.ico'));
      assert.deepEqual(others, [`${realStandIn.base}/`]);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test('the script adds only __zoomImage to the global object and wraps fetch', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(realStandIn.webUrl());
      const globals = await page.evaluate(() => {
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const blank = frame.contentWindow;
        const base = new Set(Object.getOwnPropertyNames(blank));
        return {
          // (the frame itself shows up as the index property "0")
          added: Object.getOwnPropertyNames(window).filter((n) => !base.has(n) && !/^\d+$/.test(n)),
          fetchWrapped: !/\[native code\]/.test(Function.prototype.toString.call(window.fetch)),
          blankFetchNative: /\[native code\]/.test(Function.prototype.toString.call(blank.fetch)),
          zoom: typeof window.__zoomImage,
        };
      });
      assert.deepEqual(globals, { added: ['__zoomImage'], fetchWrapped: true, blankFetchNative: true, zoom: 'function' });
    } finally {
      await context.close();
    }
  });
});

describe('run modes', () => {
  const pill = (page) => page.evaluate(() => {
    const dot = document.querySelector('#tray-pill .tray-dot');
    const cs = getComputedStyle(dot);
    return {
      text: document.getElementById('tray-pill').textContent.trim(),
      dot: cs.backgroundColor,
      glow: cs.boxShadow,
      pulsing: cs.animationName !== 'none' && cs.animationIterationCount === 'infinite',
      trayButtonShown: getComputedStyle(document.getElementById('btn-minimize-tray')).display !== 'none',
    };
  });

  test('web mode: amber dot with its glow, "Web 核心模式运行中", no tray button', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      const p = await pill(page);
      assert.equal(p.text, 'Web 核心模式运行中');
      assert.equal(p.dot, 'rgb(245, 158, 11)');
      assert.match(p.glow, /rgb\(245, 158, 11\) 0px 0px 6px/);
      assert.equal(p.trayButtonShown, false);
    } finally {
      await context.close();
    }
  });

  test('static mode (file:) shows the web indications too', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(PAGE_FILE_URL);
      const p = await pill(page);
      assert.equal(p.text, 'Web 核心模式运行中');
      assert.equal(p.trayButtonShown, false);
    } finally {
      await context.close();
    }
  });

  // Either injected global alone makes the page a shell page; a page API without an invoke
  // function in its core part does not.
  const shellCases = [
    { name: 'invoke bridge and page API', globals: ['ipc', 'api'], shell: true },
    { name: 'invoke bridge alone', globals: ['ipc'], shell: true },
    { name: 'page API alone', globals: ['api'], shell: true },
  ];
  for (const c of shellCases) {
    test(`shell mode with the ${c.name}: green pulsing dot, tray ready, tray button shown, commands reach the shell`, async () => {
      const { page, context, calls } = await openShellPage(browser, { standIn, origin: shellOrigin, globals: c.globals });
      try {
        const p = await pill(page);
        assert.notEqual(p.text, 'Web 核心模式运行中');
        assert.match(p.text, /托盘/);
        assert.equal(p.dot, 'rgb(16, 185, 129)');
        assert.equal(p.pulsing, true);
        assert.equal(p.trayButtonShown, true);
        const s = await state(page);
        assert.equal(s.isShell, c.shell);
        assert.equal(s.shellMode, c.shell);
        await waitFor('the port request', () => callsOf(calls, 'get_server_port').length === 1);
      } finally {
        await context.close();
      }
    });
  }

  test('a page API without core.invoke is no shell', async () => {
    const { page, context } = await newPage(browser);
    try {
      await context.addInitScript({ content: 'window.__LUMORA__ = { event: { listen: () => Promise.resolve(() => {}) } };' });
      await page.goto(`http://127.0.0.1:${shellOrigin.port}/`);
      const s = await state(page);
      assert.deepEqual([s.isShell, s.shellMode], [false, false]);
      assert.equal((await pill(page)).text, 'Web 核心模式运行中');
    } finally {
      await context.close();
    }
  });
});

describe('the UI token from the address', () => {
  // Every local "/api/" request made through fetch carries the token the page holds, so the
  // header that reaches the backend shows which token the page took.
  async function tokenSent(page, marker) {
    await page.evaluate((m) => fetch(`/api/ping?m=${m}`).then((r) => r.text()), marker);
    const entry = (await standIn.log()).find((e) => e.path === `/api/ping?m=${marker}`);
    return entry.headers['x-pellor-token'];
  }

  const cases = [
    { name: 'fragment and query: the fragment wins', address: '/?token=fromQuery&keep=1#token=fromFragment&x=2', token: 'fromFragment' },
    { name: 'query only (the older form)', address: '/?a=1&token=fromQuery', token: 'fromQuery' },
    { name: 'empty fragment token falls back to the query', address: '/?token=fromQuery#token=', token: 'fromQuery' },
    { name: 'on /index.html', address: '/index.html?x=y#token=t3', token: 't3', bare: '/index.html' },
  ];
  for (const c of cases) {
    test(`${c.name}; the address becomes its bare path and session storage keeps the token`, async () => {
      const { page, context } = await newPage(browser);
      try {
        const historyBefore = await page.evaluate(() => history.length);
        await page.goto(standIn.base + c.address);
        const after = await page.evaluate(() => ({ href: location.href, stored: sessionStorage.getItem('lumora:token'), length: history.length }));
        assert.equal(after.href, standIn.base + (c.bare || '/'));
        assert.equal(after.stored, c.token);
        assert.equal(after.length, historyBefore + 1, 'the address is replaced, no history entry is added');
        assert.equal(await tokenSent(page, c.name.length), c.token);
        assert.equal((await state(page)).LM_TOKEN, c.token);
      } finally {
        await context.close();
      }
    });
  }

  test('no token in the address: the stored one is used and the address stays as it is', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.base + '/#token=first');
      await page.evaluate(() => sessionStorage.setItem('lumora:token', 'stored-one'));
      await page.goto(standIn.base + '/?view=1#section');
      assert.equal(await page.evaluate(() => location.href), standIn.base + '/?view=1#section');
      assert.equal(await tokenSent(page, 'stored'), 'stored-one');
    } finally {
      await context.close();
    }
  });

  test('a reload keeps the token from session storage, with the address now bare', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.base + '/#token=reloaded');
      await page.reload();
      assert.equal(await page.evaluate(() => location.href), standIn.base + '/');
      assert.equal(await tokenSent(page, 'reload'), 'reloaded');
    } finally {
      await context.close();
    }
  });

  test('session storage that refuses reads and writes leaves the token in memory', async () => {
    const { page, context } = await newPage(browser);
    try {
      await context.addInitScript({
        content: `Object.defineProperty(window, 'sessionStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });`,
      });
      await page.goto(standIn.base + '/#token=memory-only');
      assert.equal(await page.evaluate(() => location.href), standIn.base + '/');
      assert.equal(await tokenSent(page, 'nostorage'), 'memory-only');
    } finally {
      await context.close();
    }
  });
});

describe('the shell gives the token and the port', () => {
  test('callers share one get_server_token request, and the token then goes with every direct request', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const { page, context, calls } = await openShellPage(browser, {
      standIn, origin: shellOrigin,
      commands: { get_server_token: async () => { await gate; return standIn.token; } },
    });
    try {
      const direct = `http://127.0.0.1:${standIn.port}/api/ping?shared=`;
      const pending = page.evaluate((u) => Promise.all([1, 2, 3].map((i) => fetch(u + i).then((r) => r.status))), direct);
      await waitFor('the token request', () => callsOf(calls, 'get_server_token').length === 1);
      const extra = page.evaluate(() => window.__probe.ensureToken());
      await sleep(100);
      release();
      assert.deepEqual(await pending, [200, 200, 200]);
      assert.equal(await extra, standIn.token);
      assert.equal(callsOf(calls, 'get_server_token').length, 1);
      const sent = requestsFor(await standIn.log(), '/api/ping', 'GET').filter((e) => e.path.includes('shared='));
      assert.deepEqual(sent.map((e) => e.headers['x-pellor-token']), [standIn.token, standIn.token, standIn.token]);
    } finally {
      await context.close();
    }
  });

  const failures = [
    { name: 'rejects', answer: () => { throw 'no token here'; } },
    { name: 'answers empty', answer: '' },
    { name: 'answers null', answer: null },
  ];
  for (const f of failures) {
    test(`get_server_token ${f.name}: the page stays without a token for its life and never asks again`, async () => {
      const { page, context, calls } = await openShellPage(browser, { standIn, origin: shellOrigin, commands: { get_server_token: f.answer } });
      try {
        const first = await page.evaluate(() => window.__probe.ensureToken());
        const later = await page.evaluate(() => Promise.all([window.__probe.ensureToken(), window.__probe.ensureToken()]));
        assert.equal(first, '');
        assert.deepEqual(later, ['', '']);
        const marker = `notoken${f.name.length}`;
        await page.evaluate((u) => fetch(u).then((r) => r.status), `http://127.0.0.1:${standIn.port}/api/ping?${marker}`);
        const entry = (await standIn.log()).find((e) => e.path === `/api/ping?${marker}`);
        assert.equal(entry.headers['x-pellor-token'], undefined);
        assert.equal(callsOf(calls, 'get_server_token').length, 1);
      } finally {
        await context.close();
      }
    });
  }

  test('outside the shell ensureToken answers empty at once and invokes nothing', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(`http://127.0.0.1:${shellOrigin.port}/`);
      assert.equal(await page.evaluate(() => window.__probe.ensureToken()), '');
    } finally {
      await context.close();
    }
  });

  test('the port request at load is stored; later calls do not ask again', async () => {
    const { page, context, calls } = await openShellPage(browser, { standIn, origin: shellOrigin });
    try {
      await waitFor('the stored port', async () => (await state(page)).serverPort === standIn.port);
      assert.deepEqual(await page.evaluate(() => Promise.all([window.__probe.getServerPort(), window.__probe.getServerPort()])), [standIn.port, standIn.port]);
      assert.equal(callsOf(calls, 'get_server_port').length, 1);
      assert.deepEqual(callsOf(calls, 'get_server_port')[0].args, {});
    } finally {
      await context.close();
    }
  });

  test('a failed port request warns, answers the fallback without storing it, and the next call asks again', async () => {
    let answers = 0;
    const { page, context, calls, consoleLines } = await openShellPage(browser, {
      standIn, origin: shellOrigin,
      commands: { get_server_port: () => { answers += 1; if (answers <= 2) throw 'not yet'; return standIn.port; } },
    });
    try {
      await waitFor('the port request at load', () => callsOf(calls, 'get_server_port').length === 1);
      // the shell's origin here has a port of its own; the shell's real origin has none (18233)
      assert.equal(await page.evaluate(() => window.__probe.getServerPort()), shellOrigin.port);
      assert.equal((await state(page)).serverPort, null);
      assert.equal(await page.evaluate(() => window.__probe.getServerPort()), standIn.port);
      assert.equal(callsOf(calls, 'get_server_port').length, 3);
      assert.ok(consoleLines.some((l) => l.type === 'warning'), 'a console warning');
    } finally {
      await context.close();
    }
  });

  test('outside the shell the port is the page\'s own, else 18233', async () => {
    const web = await newPage(browser);
    const file = await newPage(browser);
    try {
      await web.page.goto(`http://127.0.0.1:${shellOrigin.port}/`);
      assert.equal(await web.page.evaluate(() => window.__probe.getServerPort()), shellOrigin.port);
      await file.page.goto(`file://${probePageFile()}`);
      assert.equal(await file.page.evaluate(() => window.__probe.getServerPort()), 18233);
    } finally {
      await web.context.close();
      await file.context.close();
    }
  });
});
