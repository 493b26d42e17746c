// The search view against the stand-in over HTTP: what starts a search, how the keyword is
// encoded, both answer forms and the cards they give, failures, outside text that must stay
// text, a video filling the note form, an author's page opened in web and shell mode, and
// an earlier answer that arrives after a later search started.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor, waitFor, sleep, notice, holdRequests,
} from './support.mjs';

let browser;
let standIn; // web mode: serves the page
let shellOrigin;
let shellStandIn; // the backend behind the shell page
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn();
  shellOrigin = await startShellOrigin();
  shellStandIn = await startStandIn({ corsOrigins: [shellOrigin.origin] });
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
  await shellStandIn?.stop();
  await shellOrigin?.stop();
});

// A fresh page in web mode, the search view shown, the stand-in's log empty and its script
// replaced (an empty script leaves the default answers).
async function openSearch(script = {}, viewport) {
  await standIn.script(script);
  await standIn.config({ searchForm: 'array' });
  const opened = await newPage(browser, viewport ? { viewport } : undefined);
  await opened.page.goto(standIn.webUrl());
  await opened.page.click('.nav-item[data-view="search"]');
  await standIn.clearLog();
  return opened;
}

const searches = async (s = standIn) => requestsFor(await s.log(), '/api/search');
const listText = (page) => page.evaluate(() => document.getElementById('search-results').textContent.trim());
const START_TEXT = '🔍还没有搜索结果，输入关键词并回车开始搜索';

async function search(page, keyword) {
  await page.fill('#q', keyword);
  await page.press('#q', 'Enter');
}

const waitForList = (page, what, fn) => waitFor(what, () => page.evaluate(fn));
const waitForCards = (page, n) => waitFor(`${n} cards`,
  () => page.evaluate((k) => document.querySelectorAll('#search-results .search-card').length === k, n));

const videoCards = (page) => page.evaluate(() => [...document.querySelectorAll('#search-results .search-card')].map((card) => {
  const img = card.querySelector('img');
  const placeholder = card.querySelector('.search-cover-fallback');
  return {
    img: img ? [img.className, img.getAttribute('src'), img.loading, img.referrerPolicy] : null,
    placeholder: placeholder ? placeholder.textContent : null,
    title: card.querySelector('.search-info > .search-title').textContent,
    meta: [...card.querySelectorAll('.search-meta > span')].map((s) => s.textContent),
  };
}));

const VIDEOS = [
  { bvid: 'BV1aa', title: '视频一', author: 'UP 甲', duration: '12:00', cover: 'https://i0.example/1.jpg' },
  { bvid: 'BV1bb', title: '视频二', author: 'UP 乙', duration: '3:05', cover: 'https://i0.example/2.jpg' },
];

describe('starting a search', () => {
  test('the keyword is trimmed and sent as a URI component; type and limit are never encoded', async () => {
    // The relay gets the path exactly as the page wrote it; a browser's own request would
    // escape the apostrophe once more on the wire.
    const cases = [
      ['a&b c#d', 'a%26b%20c%23d'],
      ['  Python 异步  ', 'Python%20%E5%BC%82%E6%AD%A5'],
      ["-_.!~*'()", "-_.!~*'()"],
      ['100%/?=+', '100%25%2F%3F%3D%2B'],
    ];
    const { page, context, calls } = await openShellPage(browser, { standIn: shellStandIn, origin: shellOrigin });
    try {
      const sent = () => callsOf(calls, 'backend_api').map((c) => c.args).filter((a) => a.path.startsWith('/api/search'));
      await page.click('.nav-item[data-view="search"]');
      for (const [i, [keyword, encoded]] of cases.entries()) {
        await search(page, keyword);
        await waitFor(`the search for ${keyword}`, () => sent().length === i + 1);
        assert.deepEqual(sent()[i], { path: `/api/search?q=${encoded}&type=video&limit=12`, method: 'GET', body: null }, keyword);
      }
      await page.click('#search-type-author');
      await waitFor('the author search', () => sent().length === cases.length + 1);
      assert.equal(sent()[cases.length].path, '/api/search?q=100%25%2F%3F%3D%2B&type=author&limit=12');
    } finally {
      await context.close();
    }
  });

  test('web mode sends the search to the page\'s own backend', async () => {
    const { page, context } = await openSearch();
    try {
      await search(page, '中 文');
      await waitFor('the search', async () => (await searches()).length === 1);
      const [req] = await searches();
      assert.deepEqual([req.method, req.path, req.headers['x-pellor-token']], ['GET', '/api/search?q=%E4%B8%AD%20%E6%96%87&type=video&limit=12', standIn.token]);
    } finally {
      await context.close();
    }
  });

  test('Enter, the search button and a type switch search; with a blank query nothing is sent but the type still switches', async () => {
    const { page, context } = await openSearch();
    try {
      const active = () => page.evaluate(() => ['search-type-video', 'search-type-author'].filter((id) => document.getElementById(id).classList.contains('active')));
      for (const blank of ['', '   ', '\u3000\t']) {
        await page.fill('#q', blank);
        await page.press('#q', 'Enter');
        await page.click('#btn-search-go');
        await page.click('#search-type-author');
        assert.deepEqual(await active(), ['search-type-author']);
        await page.click('#search-type-video');
        assert.deepEqual(await active(), ['search-type-video']);
      }
      await sleep(200);
      assert.equal((await searches()).length, 0);
      assert.equal(await listText(page), START_TEXT, 'the list keeps its start block');

      await page.fill('#q', '猫');
      await page.press('#q', 'Enter');
      await page.click('#btn-search-go');
      await page.click('#search-type-author');
      await page.click('#search-type-video');
      await waitFor('four searches', async () => (await searches()).length === 4);
      assert.deepEqual((await searches()).map((r) => new URL(r.path, 'http://x').searchParams.get('type')), ['video', 'video', 'author', 'video']);
    } finally {
      await context.close();
    }
  });

  test('while the answer is awaited the list shows the turning hourglass', async () => {
    const { page, context } = await openSearch({ 'GET /api/search': { hang: true } });
    try {
      await search(page, '等待');
      const waiting = await page.evaluate(() => {
        const spin = document.querySelector('#search-results .empty-state .spin');
        return { sign: spin.textContent, animation: getComputedStyle(spin).animationName, text: document.querySelector('#search-results .empty-state p').textContent };
      });
      assert.deepEqual(waiting, { sign: '⏳', animation: 'spin', text: '正在搜索 B 站…' });
    } finally {
      await context.close();
    }
  });
});

describe('answers', () => {
  test('both answer forms give the cards; every item is shown, more than 12 too', async () => {
    const many = Array.from({ length: 14 }, (_, i) => ({ ...VIDEOS[0], bvid: `BV${i}`, title: `第 ${i} 个` }));
    for (const [form, body] of [['array', VIDEOS], ['results', { results: VIDEOS }], ['more than 12', { results: many }]]) {
      const { page, context } = await openSearch({ 'GET /api/search': { body } });
      try {
        await search(page, '视频');
        await waitForCards(page, form === 'more than 12' ? 14 : 2);
        if (form !== 'more than 12') {
          assert.deepEqual(await videoCards(page), [
            { img: ['search-cover', 'https://i0.example/1.jpg', 'lazy', 'no-referrer'], placeholder: null, title: '视频一', meta: ['UP: UP 甲', 'BV1aa', '12:00'] },
            { img: ['search-cover', 'https://i0.example/2.jpg', 'lazy', 'no-referrer'], placeholder: null, title: '视频二', meta: ['UP: UP 乙', 'BV1bb', '3:05'] },
          ], form);
        }
      } finally {
        await context.close();
      }
    }
  });

  test('an answer without items shows "未找到相关结果"', async () => {
    for (const body of [[], {}, { results: [] }, { results: 'none' }, { items: VIDEOS }]) {
      const { page, context } = await openSearch({ 'GET /api/search': { body } });
      try {
        await search(page, '无');
        await waitForList(page, 'the empty block', () => document.querySelector('#search-results .empty-state p')?.textContent === '未找到相关结果');
      } finally {
        await context.close();
      }
    }
  });

  test('a video item without author, id or duration still shows its three texts', async () => {
    const { page, context } = await openSearch({ 'GET /api/search': { body: [{ title: '只有标题' }] } });
    try {
      await search(page, 'x');
      await waitForCards(page, 1);
      const [card] = await videoCards(page);
      assert.deepEqual(card.meta, ['UP: ', '', '']);
    } finally {
      await context.close();
    }
  });

  test('a video without a cover shows the history\'s 📄 placeholder, not an empty image', async () => {
    const items = [{ ...VIDEOS[0] }, { ...VIDEOS[1], cover: '' }, { ...VIDEOS[1], bvid: 'BV1cc', cover: '  ' }, { bvid: 'BV1dd', title: '无封面' }];
    const { page, context } = await openSearch({ 'GET /api/search': { body: items } });
    try {
      await search(page, '视频');
      await waitForCards(page, 4);
      assert.deepEqual((await videoCards(page)).map((c) => [c.img && c.img[1], c.placeholder]),
        [['https://i0.example/1.jpg', null], [null, '📄'], [null, '📄'], [null, '📄']]);
      // the same box as the history's placeholder
      const box = await page.evaluate(() => {
        const el = document.querySelector('#search-results .search-cover-fallback');
        const r = el.getBoundingClientRect();
        const cs = getComputedStyle(el);
        return { width: r.width, height: r.height, background: cs.backgroundColor, border: cs.borderTopWidth };
      });
      assert.deepEqual(box, { width: 120, height: 75, background: await page.evaluate(() => getComputedStyle(document.getElementById('pane-right')).backgroundColor), border: '1px' });
    } finally {
      await context.close();
    }
  });

  test('many results in the smallest window: the list scrolls, the pane beside it does not', async () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ ...VIDEOS[0], bvid: `BV${i}`, title: `第 ${i} 个` }));
    for (const [width, height] of [[940, 620], [1220, 820]]) {
      const { page, context } = await openSearch({ 'GET /api/search': { body: many } }, { width, height });
      try {
        await search(page, '视频');
        await waitForCards(page, 12);
        const scrolls = await page.evaluate(() => {
          const over = (el) => el.scrollHeight > el.clientHeight;
          return { pane: over(document.getElementById('view-search')), list: over(document.getElementById('search-results')) };
        });
        assert.deepEqual(scrolls, { pane: false, list: true }, `${width}x${height}`);
      } finally {
        await context.close();
      }
    }
  });

  test('author cards: a round picture, followers counted, videos, and the open button at the right', async () => {
    const authors = [
      { mid: 7, name: '作者甲', avatar: 'https://i0.example/a.jpg', fans: 123456, videos: 42 },
      { mid: 8, name: '作者乙', avatar: 'https://i0.example/b.jpg' },
    ];
    const { page, context } = await openSearch({ 'GET /api/search': { body: { results: authors } } });
    try {
      await page.click('#search-type-author');
      await search(page, '作者');
      await waitForCards(page, 2);
      const drawn = await page.evaluate(() => [...document.querySelectorAll('#search-results .search-card')].map((card) => {
        const img = card.querySelector('img');
        const cs = getComputedStyle(img);
        const button = card.querySelector('button');
        const cardBox = card.getBoundingClientRect();
        const b = button.getBoundingClientRect();
        return {
          img: [img.classList.contains('search-cover'), img.getAttribute('src'), img.loading, img.referrerPolicy, cs.width, cs.height, cs.borderRadius],
          title: card.querySelector('.search-title').textContent,
          meta: [...card.querySelectorAll('.search-meta > span')].map((s) => s.textContent),
          // at the card's right end (inside its 12 px padding and 1 px border), centred vertically
          button: [button.className, button.textContent, Math.round(cardBox.right - b.right), Math.abs((b.top + b.bottom) / 2 - (cardBox.top + cardBox.bottom) / 2) < 1],
        };
      }));
      assert.deepEqual(drawn, [
        { img: [true, 'https://i0.example/a.jpg', 'auto', 'no-referrer', '56px', '56px', '50%'], title: '作者甲', meta: ['粉丝: 12.3万', '视频数: 42'], button: ['btn btn-ghost btn-sm', '打开空间', 13, true] },
        { img: [true, 'https://i0.example/b.jpg', 'auto', 'no-referrer', '56px', '56px', '50%'], title: '作者乙', meta: ['粉丝: 0', '视频数: 0'], button: ['btn btn-ghost btn-sm', '打开空间', 13, true] },
      ]);
    } finally {
      await context.close();
    }
  });

  test('the stand-in\'s own answers give cards in both forms, for videos and for authors', async () => {
    for (const form of ['array', 'results']) {
      const { page, context } = await openSearch();
      try {
        await standIn.config({ searchForm: form });
        await search(page, '<猫>');
        await waitForCards(page, 3);
        assert.deepEqual((await videoCards(page)).map((c) => c.title), ['<猫> 第 1 讲', '<猫> 第 2 讲', '<猫> 第 3 讲'], form);
        await page.click('#search-type-author');
        await waitForCards(page, 2);
        assert.equal(await page.evaluate(() => document.querySelector('#search-results .search-title').textContent), '<猫> 官方', form);
      } finally {
        await context.close();
      }
    }
  });

  test('a failed search shows "搜索失败: " and the message in the danger colour', async () => {
    const cases = [
      [{ status: 500, body: { error: '后端出错 <b>x</b>' } }, '搜索失败: 后端出错 <b>x</b>'],
      [{ status: 200, body: { error: '关键词被拒绝' } }, '搜索失败: 关键词被拒绝'],
      [{ status: 502, body: 'Bad Gateway', contentType: 'text/plain' }, '搜索失败: 请求失败 (HTTP 502)'],
    ];
    for (const [answer, text] of cases) {
      const { page, context } = await openSearch({ 'GET /api/search': answer });
      try {
        await search(page, '失败');
        await waitForList(page, 'the failure block', () => !!document.querySelector('#search-results .empty-state .danger-text'));
        const shown = await page.evaluate(() => {
          const p = document.querySelector('#search-results .empty-state p');
          return { text: p.textContent, color: getComputedStyle(p).color, bold: p.querySelectorAll('b').length };
        });
        assert.deepEqual(shown, { text, color: 'rgb(239, 68, 68)', bold: 0 });
      } finally {
        await context.close();
      }
    }
  });

  test('outside text in a card is shown as text, never as markup or a handler', async () => {
    const hostile = [{
      bvid: '<i>BV</i>', title: '<b>加粗</b> & "引号" \'单\'', author: '<script>window.__pwned=1</script>',
      duration: '<u>1</u>', cover: 'x" onerror="window.__pwned=2',
    }];
    const { page, context } = await openSearch({ 'GET /api/search': { body: hostile } });
    try {
      await search(page, 'x');
      await waitForCards(page, 1);
      const [card] = await videoCards(page);
      assert.equal(card.title, '<b>加粗</b> & "引号" \'单\'');
      assert.deepEqual(card.meta, ['UP: <script>window.__pwned=1</script>', '<i>BV</i>', '<u>1</u>']);
      assert.equal(card.img[1], 'x" onerror="window.__pwned=2');
      const inside = await page.evaluate(() => ({
        tags: [...document.querySelectorAll('#search-results *')].map((el) => el.tagName).filter((t) => ['B', 'I', 'U', 'SCRIPT'].includes(t)),
        handlers: [...document.querySelectorAll('#search-results *')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
      }));
      assert.deepEqual(inside, { tags: [], handlers: 0 });
      await sleep(200);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await context.close();
    }
  });
});

describe('choosing a result', () => {
  test('a video fills the note form\'s target, shows the fetch view and keeps the results', async () => {
    const { page, context } = await openSearch({ 'GET /api/search': { body: VIDEOS } });
    try {
      await page.fill('#q', '视频');
      await page.press('#q', 'Enter');
      await waitForCards(page, 2);
      await page.click('.nav-item[data-view="fetch"]');
      await page.fill('#target', 'BVold');
      await page.click('.nav-item[data-view="search"]');
      await page.click('#search-results .search-card:nth-child(2)');
      const state = await page.evaluate(() => ({
        target: document.getElementById('target').value,
        fetchShown: !document.getElementById('view-fetch').classList.contains('hidden'),
        title: document.getElementById('page-title').textContent,
      }));
      assert.deepEqual(state, { target: 'BV1bb', fetchShown: true, title: '抓取视频' });
      assert.deepEqual(await notice(page), { text: '已填入 BV1bb，可直接生成笔记', className: 'toast show ok' });
      await page.click('.nav-item[data-view="search"]');
      assert.deepEqual((await videoCards(page)).map((c) => c.title), ['视频一', '视频二']);
      assert.equal(await page.inputValue('#q'), '视频');
    } finally {
      await context.close();
    }
  });

  test('web mode: an author\'s page is opened through "/api/open-url"; when that fails, in a new window', async () => {
    const authors = [{ mid: 1001, name: '有空间' }, { mid: '', name: '空 id' }, { mid: 0, name: '零' }, { name: '没有 id' }];
    const { page, context } = await openSearch({ 'GET /api/search': { body: authors } });
    try {
      await page.click('#search-type-author');
      await search(page, '作者');
      await waitForCards(page, 4);
      await standIn.clearLog();
      // the video site is never reached: a window opened on it gets this page instead
      await context.route('https://space.bilibili.com/**', (route) => route.fulfill({ contentType: 'text/html', body: '<title>space</title>' }));
      const popups = [];
      context.on('page', (p) => popups.push(p));

      await page.click('#search-results .search-card:nth-child(1) button');
      await waitFor('the open-url request', async () => requestsFor(await standIn.log(), '/api/open-url').length === 1);
      const [req] = requestsFor(await standIn.log(), '/api/open-url');
      assert.equal(req.method, 'POST');
      assert.equal(req.headers['content-type'], 'application/json');
      assert.deepEqual(JSON.parse(req.body), { url: 'https://space.bilibili.com/1001' });

      for (const n of [2, 3, 4]) await page.click(`#search-results .search-card:nth-child(${n})`);
      await sleep(300);
      assert.equal(requestsFor(await standIn.log(), '/api/open-url').length, 1, 'authors without an id open nothing');
      assert.equal(popups.length, 0);

      await standIn.script({ 'POST /api/open-url': { body: { error: '打不开' } } });
      const popup = context.waitForEvent('page');
      await page.click('#search-results .search-card:nth-child(1) .search-title');
      const opened = await popup;
      await waitFor('the popup address', () => opened.url() !== 'about:blank');
      assert.equal(opened.url(), 'https://space.bilibili.com/1001');
      assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '', 'no notice');
    } finally {
      await context.close();
    }
  });

  test('shell mode: the shell opens an author\'s page; a refusal is not shown', async () => {
    await shellStandIn.script({ 'GET /api/search': { body: [{ mid: '42', name: '作者' }, { mid: 'a/../b?c', name: '怪 id' }] } });
    const { page, context, calls } = await openShellPage(browser, {
      standIn: shellStandIn, origin: shellOrigin, commands: { open_external_url: () => { throw 'scheme not allowed'; } },
    });
    try {
      await page.click('.nav-item[data-view="search"]');
      await page.click('#search-type-author');
      await search(page, '作者');
      await waitForCards(page, 2);
      await shellStandIn.clearLog();
      await page.click('#search-results .search-card:nth-child(1) button');
      await page.click('#search-results .search-card:nth-child(2)');
      await waitFor('two open commands', () => callsOf(calls, 'open_external_url').length === 2);
      assert.deepEqual(callsOf(calls, 'open_external_url').map((c) => c.args), [
        { url: 'https://space.bilibili.com/42' },
        { url: 'https://space.bilibili.com/a%2F..%2Fb%3Fc' },
      ]);
      await sleep(200);
      assert.equal(requestsFor(await shellStandIn.log(), '/api/open-url').length, 0);
      assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '');
    } finally {
      await context.close();
    }
  });
});

describe('double-clicks', () => {
  // The fetch view as the second click of a double-click could change it.
  const fetchForm = (page) => page.evaluate(() => ({
    target: document.getElementById('target').value,
    frames: document.getElementById('frames').value,
    pills: [...document.querySelectorAll('.preset-row .pill.active')].map((p) => p.dataset.frames),
    outdir: document.getElementById('outdir').value,
    focused: document.activeElement ? document.activeElement.id : '',
    go: document.getElementById('go').disabled,
  }));

  test('a double-click on any video card does what one click does: the second click acts on nothing in the fetch view', async () => {
    const { page, context } = await openSearch();
    try {
      await search(page, '异步');
      await waitForCards(page, 3);
      const ids = (await videoCards(page)).map((c) => c.meta[1]);
      await page.evaluate(() => document.activeElement.blur()); // a press on a card takes the focus from the query
      const before = await fetchForm(page);
      for (const [i, bvid] of ids.entries()) {
        await page.click('.nav-item[data-view="search"]');
        await page.dblclick(`#search-results .search-card:nth-child(${i + 1})`);
        assert.deepEqual(await fetchForm(page), { ...before, target: bvid }, `card ${i + 1}`);
        assert.deepEqual(await notice(page), { text: `已填入 ${bvid}，可直接生成笔记`, className: 'toast show ok' });
      }
      // the next click is a click of its own again
      await page.click('.preset-row .pill[data-frames="12"]');
      assert.equal((await fetchForm(page)).frames, '12');
      await sleep(200);
      assert.equal(requestsFor(await standIn.log(), '/api/fetch').length, 0, 'no note job was started');
    } finally {
      await context.close();
    }
  });

  test('a double-click on an author card opens the author\'s page once', async () => {
    await shellStandIn.script({ 'GET /api/search': { body: [{ mid: '42', name: '作者' }, { mid: '43', name: '作者二' }] } });
    const { page, context, calls } = await openShellPage(browser, { standIn: shellStandIn, origin: shellOrigin, commands: { open_external_url: null } });
    try {
      await page.click('.nav-item[data-view="search"]');
      await page.click('#search-type-author');
      await search(page, '作者');
      await waitForCards(page, 2);
      await page.dblclick('#search-results .search-card:nth-child(1)');
      await page.dblclick('#search-results .search-card:nth-child(2) button');
      await waitFor('two open commands', () => callsOf(calls, 'open_external_url').length >= 2);
      await sleep(200);
      assert.deepEqual(callsOf(calls, 'open_external_url').map((c) => c.args.url),
        ['https://space.bilibili.com/42', 'https://space.bilibili.com/43']);
    } finally {
      await context.close();
    }
  });
});

describe('late answers', () => {
  test('an earlier search\'s answer or failure arriving after a later search started is dropped', async () => {
    const { page, context } = await openSearch({
      'GET /api/search?q=slow&type=video&limit=12': { body: [{ bvid: 'BVslow', title: '慢的' }] },
      'GET /api/search?q=broken&type=video&limit=12': { status: 500, body: { error: '迟到的失败' } },
      'GET /api/search?q=fast&type=video&limit=12': { body: [{ bvid: 'BVfast', title: '快的' }] },
    });
    try {
      for (const early of ['slow', 'broken']) {
        // The earlier search is held at the browser until the later one has been drawn.
        const earlier = await holdRequests(page, new RegExp(`/api/search\\?q=${early}&`));
        await search(page, early);
        await waitFor('the earlier search on its way', () => earlier.held() === 1);
        await search(page, 'fast');
        await waitForCards(page, 1);
        const arrived = page.waitForEvent('requestfinished', (r) => r.url().includes(`q=${early}&`));
        earlier.release();
        await arrived;
        await sleep(300); // for the page to take the earlier answer in
        assert.deepEqual((await videoCards(page)).map((c) => c.title), ['快的'], early);
      }
    } finally {
      await context.close();
    }
  });

  test('a type switch while a search is awaited: the answer is drawn as the kind of the search that asked', async () => {
    const { page, context } = await openSearch({ 'GET /api/search?q=v&type=video&limit=12': { body: [{ bvid: 'BVv', title: '视频', author: 'UP' }] } });
    try {
      const awaited = await holdRequests(page, /\/api\/search\?/);
      await search(page, 'v');
      await waitFor('the search on its way', () => awaited.held() === 1);
      await page.fill('#q', ''); // a blank query: the switch starts no search
      await page.click('#search-type-author');
      awaited.release();
      await waitForCards(page, 1);
      assert.deepEqual((await videoCards(page))[0].meta, ['UP: UP', 'BVv', '']);
    } finally {
      await context.close();
    }
  });
});
