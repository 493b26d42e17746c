// Notices: `toast` and its 2.8 s display, the notices and the port request that the page
// schedules at load, and outside text that must stay text. The page's timers run on
// Playwright's fake clock, so 400 ms or 2,800 ms are stepped through, not waited for.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf,
  probePageFile, pauseClock, sleep, waitFor, PAGE_FILE_URL,
} from './support.mjs';

const TOKEN_NOTICE = '需要从桌面端或启动器打开 lumora';
const STATIC_NOTICE = '静态页面：请先运行 lumora gui，或双击桌面客户端打开';

let browser;
let standIn; // serves the page itself
let probeStandIn; // serves the probe copy
let shellOrigin;
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn();
  probeStandIn = await startStandIn({ page: probePageFile() });
  shellOrigin = await startShellOrigin();
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
  await probeStandIn?.stop();
  await shellOrigin?.stop();
});

const notice = (page) => page.evaluate(() => {
  const el = document.getElementById('toast');
  const cs = getComputedStyle(el);
  return { text: el.textContent, className: el.className, pointerEvents: cs.pointerEvents };
});

// Opens `url` with the fake clock installed before any page script runs.
async function openAtZero(url) {
  const opened = await newPage(browser);
  await pauseClock(opened.page);
  await opened.page.goto(url);
  return opened;
}

describe('toast', () => {
  test('shows plain text with the kind, "info" by default, and hides 2,800 ms later', async () => {
    const { page, context } = await openAtZero(probeStandIn.webUrl());
    try {
      await page.clock.runFor(1000); // past the load notices
      for (const [kind, cls] of [[undefined, 'info'], ['ok', 'ok'], ['err', 'err']]) {
        await page.evaluate((k) => window.__probe.toast('已保存', k), kind);
        assert.deepEqual(await notice(page), { text: '已保存', className: `toast show ${cls}`, pointerEvents: 'auto' });
        await page.clock.runFor(2799);
        assert.equal((await notice(page)).className, `toast show ${cls}`);
        await page.clock.runFor(1);
        assert.deepEqual(await notice(page), { text: '已保存', className: `toast ${cls}`, pointerEvents: 'none' });
      }
    } finally {
      await context.close();
    }
  });

  test('a notice of any length keeps its place at the bottom right, within the window and below the title bar, its text cut off', async () => {
    const texts = {
      'unbroken': 'x'.repeat(100000),
      'words': 'error text '.repeat(9000),
      'Chinese': '生成失败'.repeat(25000),
    };
    for (const [width, height] of [[1220, 820], [940, 620]]) {
      const { page, context } = await newPage(browser, { viewport: { width, height } });
      try {
        await pauseClock(page);
        await page.goto(probeStandIn.webUrl());
        await page.clock.runFor(1000); // past the load notices
        await page.addStyleTag({ content: '.toast { transition: none !important; }' });
        for (const [what, text] of Object.entries(texts)) {
          await page.evaluate((t) => window.__probe.toast(t, 'err'), text);
          const box = await page.evaluate(() => {
            const el = document.getElementById('toast');
            const r = el.getBoundingClientRect();
            const titleBar = document.getElementById('custom-titlebar').getBoundingClientRect();
            const inner = el.firstElementChild;
            return {
              left: r.left, top: r.top, right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width,
              titleBarBottom: titleBar.bottom, text: el.textContent.length, cut: inner.scrollHeight > inner.clientHeight,
            };
          });
          const where = `${what} at ${width}x${height}: ${JSON.stringify(box)}`;
          assert.equal(box.text, text.length, where); // the whole text is there, only not all shown
          assert.equal(Math.round(box.right), 24, where);
          assert.equal(Math.round(box.bottom), 24, where);
          assert.ok(box.left >= 24, where);
          assert.ok(box.top > box.titleBarBottom, where);
          assert.ok(box.cut, where);
        }
        // the title bar's buttons are the title bar's, not the notice's
        const hits = await page.evaluate(() => [...document.querySelectorAll('#custom-titlebar button')]
          .filter((b) => b.offsetParent !== null)
          .map((b) => { const r = b.getBoundingClientRect(); return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b; }));
        assert.ok(hits.every(Boolean), JSON.stringify(hits));
      } finally {
        await context.close();
      }
    }
  });

  test('a second notice within 2,800 ms replaces the first and restarts the time', async () => {
    const { page, context } = await openAtZero(probeStandIn.webUrl());
    try {
      await page.clock.runFor(1000);
      await page.evaluate(() => window.__probe.toast('第一条', 'ok'));
      await page.clock.runFor(2000);
      await page.evaluate(() => window.__probe.toast('第二条', 'err'));
      assert.deepEqual(await notice(page), { text: '第二条', className: 'toast show err', pointerEvents: 'auto' });
      await page.clock.runFor(800); // the first notice's hide time passes
      assert.equal((await notice(page)).className, 'toast show err');
      await page.clock.runFor(1999);
      assert.equal((await notice(page)).className, 'toast show err');
      await page.clock.runFor(1);
      assert.deepEqual(await notice(page), { text: '第二条', className: 'toast err', pointerEvents: 'none' });
    } finally {
      await context.close();
    }
  });

  test('the notice slides in and out: hidden transparent and 12 px lower, shown opaque in place', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(probeStandIn.webUrl());
      const look = () => page.evaluate(() => {
        const cs = getComputedStyle(document.getElementById('toast'));
        return { opacity: cs.opacity, transform: cs.transform };
      });
      await page.evaluate(() => { document.getElementById('toast').style.transition = 'none'; });
      assert.deepEqual(await look(), { opacity: '0', transform: 'matrix(1, 0, 0, 1, 0, 12)' });
      await page.evaluate(() => window.__probe.toast('x'));
      assert.deepEqual(await look(), { opacity: '1', transform: 'matrix(1, 0, 0, 1, 0, 0)' });
    } finally {
      await context.close();
    }
  });
});

describe('at load', () => {
  test('web mode without a token: the token notice at 400 ms', async () => {
    const { page, context } = await openAtZero(standIn.base + '/');
    try {
      await page.clock.runFor(399);
      assert.deepEqual(await notice(page), { text: '', className: 'toast', pointerEvents: 'none' });
      await page.clock.runFor(1);
      assert.deepEqual(await notice(page), { text: TOKEN_NOTICE, className: 'toast show info', pointerEvents: 'auto' });
      await page.clock.runFor(2800);
      assert.equal((await notice(page)).className, 'toast info');
    } finally {
      await context.close();
    }
  });

  test('no notice with a token, nor in the shell', async () => {
    const web = await openAtZero(standIn.webUrl());
    const shellPage = await openShellPage(browser, { standIn, origin: shellOrigin, clock: true, commands: { get_server_token: () => { throw 'none'; } } });
    try {
      for (const page of [web.page, shellPage.page]) {
        await page.clock.runFor(1000);
        assert.deepEqual(await notice(page), { text: '', className: 'toast', pointerEvents: 'none' });
      }
    } finally {
      await web.context.close();
      await shellPage.context.close();
    }
  });

  test('a page from a file shows the static notice (err), not the token notice, and it stays its full time', async () => {
    for (const url of [PAGE_FILE_URL, `${PAGE_FILE_URL}?token=old-form`]) {
      const { page, context } = await openAtZero(url);
      try {
        await page.clock.runFor(400);
        assert.deepEqual(await notice(page), { text: STATIC_NOTICE, className: 'toast show err', pointerEvents: 'auto' }, url);
        await page.clock.runFor(2799);
        assert.deepEqual(await notice(page), { text: STATIC_NOTICE, className: 'toast show err', pointerEvents: 'auto' }, url);
        await page.clock.runFor(1);
        assert.equal((await notice(page)).className, 'toast err');
      } finally {
        await context.close();
      }
    }
  });

  test('the shell is asked for the port once, 50 ms after load', async () => {
    const { page, context, calls } = await openShellPage(browser, { standIn, origin: shellOrigin, clock: true });
    try {
      await page.clock.runFor(49);
      await sleep(100); // a command on its way would have arrived by now
      assert.equal(callsOf(calls, 'get_server_port').length, 0);
      await page.clock.runFor(1);
      await waitFor('the port asked for', () => callsOf(calls, 'get_server_port').length >= 1);
      await page.clock.runFor(5000);
      await sleep(100); // a second ask on its way would have arrived by now
      assert.equal(callsOf(calls, 'get_server_port').length, 1);
    } finally {
      await context.close();
    }
  });
});

describe('outside text stays text', () => {
  const HOSTILE = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>粗体</b> & "q" 'a'`;

  test('a backend error with markup reaches the notice as text and runs nothing', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(probeStandIn.webUrl());
      await probeStandIn.script({ '/api/search': { status: 400, body: { error: HOSTILE } } });
      await page.evaluate(() => window.__probe.api('/api/search?q=x').catch((e) => window.__probe.toast('搜索失败: ' + e.message, 'err')));
      await sleep(300); // time for an injected image to fail and fire its handler
      const shown = await page.evaluate(() => ({
        text: document.getElementById('toast').textContent,
        // the notice's own text holder and nothing inside it
        elements: [...document.getElementById('toast').querySelectorAll('*')].map((e) => e.className),
        pwned: window.__pwned,
      }));
      assert.deepEqual(shown, { text: '搜索失败: ' + HOSTILE, elements: ['toast-text'], pwned: undefined });
    } finally {
      await context.close();
    }
  });

  test('escaped text placed into markup and attributes reads back unchanged and adds nothing', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(probeStandIn.webUrl());
      const cases = [
        HOSTILE,
        '&lt;b&gt; is already a reference',
        `x" onmouseover="window.__pwned=3`,
        `x' onfocus='window.__pwned=4`,
        '',
      ];
      for (const text of cases) {
        const r = await page.evaluate((t) => {
          const esc = window.__probe.escapeHtml;
          const box = document.createElement('div');
          box.innerHTML = `<p title="${esc(t)}" data-v='${esc(t)}'>${esc(t)}</p><a href="${esc(t)}">l</a>`;
          const p = box.firstElementChild;
          return {
            text: p.textContent,
            title: p.getAttribute('title'),
            data: p.dataset.v,
            href: box.querySelector('a').getAttribute('href'),
            elements: box.querySelectorAll('*').length,
            attributes: p.getAttributeNames().sort(),
          };
        }, text);
        assert.deepEqual(r, { text, title: text, data: text, href: text, elements: 2, attributes: ['data-v', 'title'] }, text);
      }
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await context.close();
    }
  });

  test('the escaping replaces the ampersand first, then < > " \'', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(probeStandIn.webUrl());
      const out = await page.evaluate(() => [
        window.__probe.escapeHtml(`&<>"'`),
        window.__probe.escapeHtml('&amp;'),
        window.__probe.escapeHtml(null),
        window.__probe.escapeHtml(12),
      ]);
      assert.deepEqual(out, ['&amp;&lt;&gt;&quot;&#39;', '&amp;amp;', '', '12']);
    } finally {
      await context.close();
    }
  });
});
