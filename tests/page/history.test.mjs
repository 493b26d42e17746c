// The note history: what an entry holds, the replacement rules and the 30-entry cap, the
// cards of the history view, reopening, deleting (also from a list drawn before a newer note
// was saved) and clearing, the older storage key, and outside text that must stay text. The
// page runs in web mode against the stand-in; saveHistory is called as the job poll calls it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, probePageFile, notice, fillLocalStorage, requestsFor, sleep,
} from './support.mjs';

const KEY = 'lumora-history';
const OLD_KEY = 'pellor-history';

let browser;
let standIn;
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn({ page: probePageFile(['saveHistory', 'renderResult']) });
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
});

async function open() {
  const opened = await newPage(browser);
  await opened.page.goto(standIn.webUrl());
  return opened;
}

// A finished note as a job delivers it.
const note = (i, extra = {}) => ({
  markdown: `# 笔记 ${i}`,
  path: `/home/u/notes/note-${i}.md`,
  meta: { title: `视频 ${i}`, bvid: `BV${i}` },
  frames: [{ path: `frame-${i}.jpg`, timestamp: '0:01' }],
  ...extra,
});

const save = (page, result) => page.evaluate((r) => window.__probe.saveHistory(r), result);
const stored = (page, key = KEY) => page.evaluate((k) => {
  const t = localStorage.getItem(k);
  return t === null ? null : JSON.parse(t);
}, key);
const setStored = (page, key, value) => page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, value]);
const titles = (list) => list.map((e) => e.title);
const openHistory = (page) => page.click('.nav-item[data-view="history"]');

// The cards as drawn: title, detail line, file line, cover.
const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#history-list .history-card')].map((card) => {
  const img = card.querySelector('img.search-cover');
  const pathLine = card.querySelector('.history-path');
  return {
    title: card.querySelector('.search-title').textContent,
    details: [...card.querySelectorAll('.search-meta > span')].map((s) => [s.className, s.textContent]),
    file: pathLine ? [pathLine.textContent, pathLine.title] : null,
    cover: img ? { src: img.getAttribute('src'), loading: img.loading, referrer: img.referrerPolicy }
      : card.querySelector('.search-cover-fallback')?.textContent,
  };
}));
const emptyText = (page) => page.evaluate(() => document.querySelector('#history-list .empty-state')?.textContent ?? null);

describe('saving', () => {
  test('an entry holds the note, its metadata and key frames, keys in order, stamped with the local time', async () => {
    const { page, context } = await open();
    try {
      const result = {
        markdown: '# 标题\n正文',
        path: 'C:\\notes\\a.md',
        meta: { title: '标题', bvid: 'BV1xx', cover: 'https://i0.example/c.jpg', author: '某 UP', duration_text: '3:21', views: 5 },
        frames: [{ path: 'f1.jpg', timestamp: '0:10', seconds: 10 }],
      };
      await save(page, result);
      const [entry] = await stored(page);
      assert.deepEqual(Object.keys(entry), ['title', 'bvid', 'cover', 'author', 'duration', 'path', 'time', 'markdown', 'meta', 'frames']);
      assert.deepEqual({ ...entry, time: undefined }, {
        title: '标题', bvid: 'BV1xx', cover: 'https://i0.example/c.jpg', author: '某 UP', duration: '3:21', path: 'C:\\notes\\a.md',
        time: undefined, markdown: '# 标题\n正文', meta: result.meta, frames: result.frames,
      });
      // zh-CN with a 24-hour clock, e.g. 2026/3/1 18:05:09
      assert.match(entry.time, /^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
      assert.equal(await stored(page, OLD_KEY), null, 'the older key is never written');
    } finally {
      await context.close();
    }
  });

  test('fields derived from the result: duration, note text, metadata completed from the text, untitled', async () => {
    const cases = [
      ['a duration of 125 s without text', { markdown: 'x', meta: { title: 't', duration: 125 } }, { duration: '2:05' }],
      ['the duration text wins', { markdown: 'x', meta: { title: 't', duration: 125, duration_text: '约两分钟' } }, { duration: '约两分钟' }],
      ['a zero duration gives none', { markdown: 'x', meta: { title: 't', duration: 0 } }, { duration: '' }],
      ['the note stands in for an empty markdown', { markdown: '', note: '# n', meta: { title: 't' } }, { markdown: '# n' }],
      ['metadata without a title is completed from the text',
        { markdown: "---\ntitle: 'abc'\nowner: 某 UP\nbvid: BV9\nduration: 1:02\ncover: <https://x.example/c.png>\n---\n", meta: { author: 'old' } },
        { title: 'abc', author: '某 UP', bvid: 'BV9', duration: '1:02', cover: 'https://x.example/c.png' }],
      ['metadata with a title is left as it is', { markdown: 'bvid: BV9', meta: { title: 't' } }, { title: 't', bvid: '' }],
      ['no title and no video id anywhere', { markdown: 'plain text', meta: null }, { title: '无标题', bvid: '', cover: '', author: '', path: '' }],
      ['no result fields at all', {}, { title: '无标题', markdown: '', frames: [] }],
    ];
    const { page, context } = await open();
    try {
      for (const [name, result, expected] of cases) {
        await page.evaluate((k) => localStorage.removeItem(k), KEY);
        await save(page, result);
        const [entry] = await stored(page);
        for (const [k, v] of Object.entries(expected)) assert.deepEqual(entry[k], v, `${name}: ${k}`);
        if (expected.title === 'abc') assert.equal(entry.meta.title, 'abc', `${name}: the stored meta is the completed one`);
      }
    } finally {
      await context.close();
    }
  });

  test('a result with an empty frames array keeps the key frames the rendering took from its images', async () => {
    const { page, context } = await open();
    try {
      const result = {
        markdown: '# t\n![0:12 开场](<shots/a b.jpg>)\n![远程](https://img.example/r.png)\n![](f2.jpg)',
        path: '/n/t.md', meta: { title: 't' }, frames: [],
      };
      // as the job poll does: renderResult, then saveHistory with the same result
      await page.evaluate((r) => { window.__probe.renderResult(r); window.__probe.saveHistory(r); }, result);
      const [entry] = await stored(page);
      assert.deepEqual(entry.frames, [
        { timestamp: '0:12', path: 'shots/a b.jpg', seconds: 0 },
        { timestamp: '', path: 'f2.jpg', seconds: 0 },
      ]);
    } finally {
      await context.close();
    }
  });

  test('one entry per video and per note file, newest first; two notes with neither both stay', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1, { path: '/n/p1.md' }));
      await save(page, note(2, { path: '/n/p2.md' }));
      await save(page, note(1, { path: '/n/p3.md', meta: { title: '视频 1 第二版', bvid: 'BV1' } }));
      assert.deepEqual(titles(await stored(page)), ['视频 1 第二版', '视频 2'], 'the same video replaces its entry');
      await save(page, note(3, { path: '/n/p2.md' }));
      assert.deepEqual(titles(await stored(page)), ['视频 3', '视频 1 第二版'], 'the same file for another video replaces its entry');
      await save(page, { markdown: 'a', path: '', meta: { title: '无编号 A' } });
      await save(page, { markdown: 'b', meta: { title: '无编号 B' } });
      assert.deepEqual(titles(await stored(page)), ['无编号 B', '无编号 A', '视频 3', '视频 1 第二版']);
    } finally {
      await context.close();
    }
  });

  test('at most 30 entries: the 31st save drops the oldest', async () => {
    const { page, context } = await open();
    try {
      for (let i = 1; i <= 31; i++) await save(page, note(i));
      const list = await stored(page);
      assert.equal(list.length, 30);
      assert.equal(list[0].title, '视频 31');
      assert.equal(list[29].title, '视频 2');
    } finally {
      await context.close();
    }
  });

  test('a stored text that is not a JSON array counts as no history; the next save leaves only the new entry', async () => {
    const { page, context } = await open();
    try {
      for (const bad of ['{not json', '{"title":"x"}', '42']) {
        await setStored(page, KEY, bad);
        await openHistory(page);
        assert.equal(await emptyText(page), '还没有生成过的笔记历史', bad);
        await save(page, note(1));
        assert.deepEqual(titles(await stored(page)), ['视频 1'], bad);
      }
    } finally {
      await context.close();
    }
  });

  test('when storing fails the error reaches the caller and the stored history keeps its content', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1));
      const before = await page.evaluate((k) => localStorage.getItem(k), KEY);
      const message = await page.evaluate((r) => {
        const real = Storage.prototype.setItem;
        Storage.prototype.setItem = () => { throw new DOMException('quota exceeded', 'QuotaExceededError'); };
        try {
          window.__probe.saveHistory(r);
          return 'no error';
        } catch (e) {
          return e.message;
        } finally {
          Storage.prototype.setItem = real;
        }
      }, note(2));
      assert.equal(message, 'quota exceeded');
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), before);
    } finally {
      await context.close();
    }
  });
});

describe('the history view', () => {
  test('lists the stored entries as cards in stored order, with cover, details and file name', async () => {
    const { page, context } = await open();
    try {
      await save(page, { markdown: 'x', path: '', meta: { title: '只有标题' } });
      await save(page, {
        markdown: 'x', path: 'C:\\Users\\u\\笔记\\长视频.md',
        meta: { title: '完整', bvid: 'BV1ab', author: '某 UP', duration_text: '12:34', cover: 'https://i0.example/c.jpg' },
      });
      await save(page, { markdown: 'x', path: '/home/u/notes/mac.md', meta: { title: '本地封面', cover: 'covers/c.png' } });
      await openHistory(page);
      const drawn = await cards(page);
      const [time] = (await stored(page)).map((e) => e.time);
      assert.deepEqual(drawn.map((c) => c.title), ['本地封面', '完整', '只有标题']);
      assert.deepEqual(drawn[1], {
        title: '完整',
        details: [['', 'UP: 某 UP'], ['badge-mini', 'BV1ab'], ['', '12:34'], ['', drawn[1].details[3][1]]],
        file: ['长视频.md', 'C:\\Users\\u\\笔记\\长视频.md'],
        cover: { src: 'https://i0.example/c.jpg', loading: 'lazy', referrer: 'no-referrer' },
      });
      assert.match(drawn[1].details[3][1], /^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
      assert.equal(drawn[0].details.length, 1, 'only the time without author, video id and duration');
      assert.equal(drawn[0].details[0][1], time);
      assert.deepEqual(drawn[0].file, ['mac.md', '/home/u/notes/mac.md']);
      // a cover beside the note file loads through the backend's frame address
      const local = new URL(drawn[0].cover.src);
      assert.deepEqual([local.pathname, local.searchParams.get('note'), local.searchParams.get('src')], ['/api/frame', '/home/u/notes/mac.md', 'covers/c.png']);
      assert.deepEqual([drawn[2].cover, drawn[2].file], ['📄', null]);
      const del = await page.evaluate(() => {
        const b = document.querySelector('#history-list .history-card .history-actions .btn-del-hist');
        return [b.className, b.title, b.textContent];
      });
      assert.deepEqual(del, ['btn btn-ghost btn-sm btn-del-hist', '删除记录', '✕']);
    } finally {
      await context.close();
    }
  });

  test('outside text of an entry is shown as text, never as markup', async () => {
    const { page, context } = await open();
    try {
      const hostile = '<img src=x onerror="window.__pwned=1"><b>粗</b> & \'"';
      await setStored(page, KEY, JSON.stringify([{
        title: hostile, bvid: '<i>BV</i>', author: '<script>window.__pwned=2</script>', duration: '<u>1</u>',
        time: '"><b>t</b>', path: '/n/"><img src=x onerror="window.__pwned=3">.md', cover: 'x" onerror="window.__pwned=4',
        markdown: '', meta: {}, frames: [],
      }]));
      await openHistory(page);
      const [card] = await cards(page);
      assert.equal(card.title, hostile);
      assert.deepEqual(card.details.map((d) => d[1]), ['UP: <script>window.__pwned=2</script>', '<i>BV</i>', '<u>1</u>', '"><b>t</b>']);
      assert.deepEqual(card.file, ['"><img src=x onerror="window.__pwned=3">.md', '/n/"><img src=x onerror="window.__pwned=3">.md']);
      const inside = await page.evaluate(() => ({
        tags: [...document.querySelectorAll('#history-list *')].map((el) => el.tagName).filter((t) => ['B', 'I', 'U', 'SCRIPT'].includes(t)),
        images: document.querySelectorAll('#history-list img').length,
        handlers: [...document.querySelectorAll('#history-list *')].filter((el) => el.hasAttribute('onerror')).length,
      }));
      assert.deepEqual(inside, { tags: [], images: 1, handlers: 0 });
      await page.waitForTimeout(200); // a broken image would have fired its error by now
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await context.close();
    }
  });

  test('entries without title and video id count among the 30 but are never shown; a deletion drops them from storage', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1));
      await save(page, { markdown: 'nothing to name it by' });
      await save(page, note(2));
      assert.deepEqual(titles(await stored(page)), ['视频 2', '无标题', '视频 1']);
      await openHistory(page);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 2', '视频 1']);
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['视频 2']);
      // an untitled entry with a video id is shown
      await save(page, { markdown: '', meta: { bvid: 'BV7' } });
      await openHistory(page);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['无标题', '视频 2']);
    } finally {
      await context.close();
    }
  });

  test('a press on a card reopens its note in the fetch view and leaves the list as it was', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1, { markdown: '# 第一篇\n正文一' }));
      await save(page, note(2, { markdown: '# 第二篇\n正文二' }));
      const before = await stored(page);
      await openHistory(page);
      await page.click('#history-list .history-card:nth-child(2) .search-title');
      const shown = await page.evaluate(() => ({
        hero: document.getElementById('hero-title').textContent,
        raw: document.getElementById('raw-textarea').value,
        fetchShown: !document.getElementById('view-fetch').classList.contains('hidden'),
        historyShown: !document.getElementById('view-history').classList.contains('hidden'),
      }));
      assert.deepEqual(shown, { hero: '视频 1', raw: '# 第一篇\n正文一', fetchShown: true, historyShown: false });
      assert.deepEqual(await notice(page), { text: '已载入笔记: 视频 1', className: 'toast show ok' });
      assert.deepEqual(await stored(page), before);
    } finally {
      await context.close();
    }
  });

  test('the delete button removes its entry, redraws the list and does not reopen the note', async () => {
    const { page, context } = await open();
    try {
      for (const i of [1, 2, 3]) await save(page, note(i));
      await openHistory(page);
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['视频 3', '视频 1']);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 3', '视频 1']);
      assert.deepEqual(await notice(page), { text: '已删除该条历史记录', className: 'toast show info' });
      const state = await page.evaluate(() => ({
        historyShown: !document.getElementById('view-history').classList.contains('hidden'),
        noNote: !document.getElementById('studio-empty').classList.contains('hidden'),
      }));
      assert.deepEqual(state, { historyShown: true, noNote: true });
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist');
      await page.click('#history-list .history-card .btn-del-hist');
      assert.deepEqual(await stored(page), []);
      assert.equal(await emptyText(page), '还没有生成过的笔记历史');
    } finally {
      await context.close();
    }
  });

  test('a deletion from a list drawn before a newer note was saved keeps the newer note', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1));
      await save(page, note(2));
      await openHistory(page); // drawn: 视频 2, 视频 1
      await save(page, note(3)); // a job finishes while the list is shown
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist'); // 视频 1
      assert.deepEqual(titles(await stored(page)), ['视频 3', '视频 2']);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 3', '视频 2'], 'the redrawn list shows the newer note');
      assert.deepEqual(await notice(page), { text: '已删除该条历史记录', className: 'toast show info' });

      // The shown entry was replaced meanwhile by a newer note of the same video: the
      // deletion finds nothing to remove, and the newer note stays.
      await save(page, note(2, { markdown: '# 新版', meta: { title: '视频 2 新版', bvid: 'BV2' } }));
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist'); // the old 视频 2
      assert.deepEqual(titles(await stored(page)), ['视频 2 新版', '视频 3']);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 2 新版', '视频 3']);
      assert.deepEqual(await notice(page), { text: '这条记录已被更新的笔记取代，未删除任何记录', className: 'toast show info' });
    } finally {
      await context.close();
    }
  });

  test('a double-click deletes one entry, and reopens a note once without touching the fetch view', async () => {
    const { page, context } = await open();
    try {
      for (const i of [1, 2, 3, 4]) await save(page, note(i));
      await openHistory(page);
      await page.dblclick('#history-list .history-card:nth-child(1) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['视频 3', '视频 2', '视频 1']);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 3', '视频 2', '视频 1']);
      await page.dblclick('#history-list .history-card:nth-child(2) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['视频 3', '视频 1']);
      // the next click is a click of its own again
      await page.click('#history-list .history-card:nth-child(2) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['视频 3']);

      await page.click('.nav-item[data-view="fetch"]');
      await page.fill('#target', 'BVkept'); // a field of the fetch view, shown after the reopening
      await page.evaluate(() => document.activeElement.blur());
      await openHistory(page);
      await page.dblclick('#history-list .history-card:nth-child(1) .search-title');
      const state = await page.evaluate(() => ({
        hero: document.getElementById('hero-title').textContent,
        fetchShown: !document.getElementById('view-fetch').classList.contains('hidden'),
        target: document.getElementById('target').value,
        frames: document.getElementById('frames').value,
        focused: document.activeElement ? document.activeElement.id : '',
      }));
      assert.deepEqual(state, { hero: '视频 3', fetchShown: true, target: 'BVkept', frames: '6', focused: '' });
      await sleep(200);
      assert.equal(requestsFor(await standIn.log(), '/api/fetch').length, 0);
    } finally {
      await context.close();
    }
  });

  test('with local storage full a deletion that cannot be stored keeps the entry and says so', async () => {
    const { page, context, pageErrors } = await open();
    try {
      // entries under the older key only: the deletion has to create the newer key
      await setStored(page, OLD_KEY, JSON.stringify([1, 2].map((i) => ({ ...note(i), title: `视频 ${i}`, bvid: `BV${i}`, time: 't' }))));
      await fillLocalStorage(page);
      await openHistory(page);
      await page.click('#history-list .history-card:nth-child(1) .btn-del-hist');
      const shown = await notice(page);
      assert.equal(shown.className, 'toast show err');
      assert.match(shown.text, /^删除历史记录失败: .+/);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['视频 1', '视频 2'], 'the list shows what is stored');
      assert.equal(await stored(page), null);
      assert.deepEqual(titles(await stored(page, OLD_KEY)), ['视频 1', '视频 2']);
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('clearing removes both keys and shows the empty list', async () => {
    const { page, context } = await open();
    try {
      await save(page, note(1));
      await setStored(page, OLD_KEY, JSON.stringify([{ title: '旧', bvid: 'BVold', time: 't' }]));
      await openHistory(page);
      await page.click('#btn-clear-history');
      assert.deepEqual([await stored(page), await stored(page, OLD_KEY)], [null, null]);
      assert.equal(await emptyText(page), '还没有生成过的笔记历史');
      assert.deepEqual(await notice(page), { text: '历史记录已清空', className: 'toast show info' });
      await page.reload();
      await openHistory(page);
      assert.equal(await emptyText(page), '还没有生成过的笔记历史');
    } finally {
      await context.close();
    }
  });
});

describe('the older key', () => {
  const legacy = [
    { title: '旧笔记 A', bvid: 'BVa', cover: '', author: '', duration: '', path: '/old/a.md', time: '2024/1/1 10:00:00', markdown: '# A', meta: { title: '旧笔记 A' }, frames: [] },
    { title: '旧笔记 B', bvid: 'BVb', cover: '', author: '', duration: '', path: '/old/b.md', time: '2024/1/1 09:00:00', markdown: '# B', meta: { title: '旧笔记 B' }, frames: [] },
  ];

  test('is read while the newer key is missing or empty, and ignored once it holds a list', async () => {
    const { page, context } = await open();
    try {
      await setStored(page, OLD_KEY, JSON.stringify(legacy));
      await openHistory(page);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['旧笔记 A', '旧笔记 B'], 'missing');
      await setStored(page, KEY, '');
      await openHistory(page);
      assert.deepEqual((await cards(page)).map((c) => c.title), ['旧笔记 A', '旧笔记 B'], 'empty');
      await setStored(page, KEY, '[]');
      await openHistory(page);
      assert.equal(await emptyText(page), '还没有生成过的笔记历史', 'an empty list is a value of its own');
    } finally {
      await context.close();
    }
  });

  test('the first save or deletion writes its entries, changed, under the newer key; the older key is left alone', async () => {
    const { page, context } = await open();
    try {
      await setStored(page, OLD_KEY, JSON.stringify(legacy));
      await save(page, note(1, { path: '/old/b.md' })); // replaces 旧笔记 B by its path
      assert.deepEqual(titles(await stored(page)), ['视频 1', '旧笔记 A']);
      assert.deepEqual(await stored(page, OLD_KEY), legacy);

      await page.evaluate((k) => localStorage.removeItem(k), KEY);
      await openHistory(page);
      await page.click('#history-list .history-card:nth-child(1) .btn-del-hist');
      assert.deepEqual(titles(await stored(page)), ['旧笔记 B']);
      assert.deepEqual(await stored(page, OLD_KEY), legacy);
    } finally {
      await context.close();
    }
  });
});
