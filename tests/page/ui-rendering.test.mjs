// The shown note: renderResult with its hero block, metadata and key frames taken from the
// text, the line-based renderer's block and inline rules (as tables of Markdown and the
// markup they give), hostile note text kept as text, the gallery, the tabs, the lightbox,
// copying and opening the note's file and folder in both modes, and the two formatters.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor,
  probePageFile, waitFor, sleep, notice,
} from './support.mjs';
import { longNote } from '../long-note.mjs';

const PROBE = probePageFile(['renderResult', 'formatInline', 'formatSeconds', 'formatCount']);
const HOST = 'https://www.bilibili.com';
const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let browser;
let standIn; // serves the probe copy (web mode)
let shellOrigin; // the shell's origin, answering with the probe copy
let page; // one web-mode page for the tables
let context;
before(async () => {
  browser = await launchBrowser();
  shellOrigin = await startShellOrigin({ page: PROBE });
  standIn = await startStandIn({ page: PROBE, corsOrigins: [shellOrigin.origin] });
  ({ page, context } = await newPage(browser));
  await page.goto(standIn.webUrl());
});
after(async () => {
  await context?.close();
  await browser?.close();
  await standIn?.stop();
  await shellOrigin?.stop();
});

const frameUrl = (note, src) => `http://127.0.0.1:${standIn.port}/api/frame?note=${encodeURIComponent(note)}`
  + `&src=${encodeURIComponent(src)}&token=${encodeURIComponent(standIn.token)}`;
const chip = (time, url) => `<a class="ts-chip" href="${url}" target="_blank" rel="noopener noreferrer">▶ ${time}</a>`;
const link = (text, url) => `<a class="note-link" href="${url}" target="_blank" rel="noopener noreferrer">${text}</a>`;
const code = (text) => `<code class="inline-code">${text}</code>`;
const EMPTY_NOTE = '<div class="empty-state"><p>笔记内容为空</p></div>';
const table = (head, ...rows) => '<div class="note-table-wrap"><table class="note-table"><thead><tr>'
  + head.map((c) => `<th>${c}</th>`).join('') + '</tr></thead><tbody>'
  + rows.map((r) => '<tr>' + r.map((c) => `<td>${c}</td>`).join('') + '</tr>').join('') + '</tbody></table></div>';

// The markup of longNote({ lines: 5000 }) at /home/u/notes/long.md, as the renderer has always
// given it.
const LONG_NOTE_MARKUP = { length: 522488, sha256: '2503f25cdfeabd25bd2ee1588495597f7dc3e74642b6c2ebb535bc8f6ec7a064' };

const render = (p, result) => p.evaluate((r) => window.__probe.renderResult(r), result);
const preview = (p) => p.evaluate(() => document.getElementById('md-render-container').innerHTML);

describe('block rules', () => {
  const chips = (...c) => '<div class="note-meta-badges">' + c.map(([l, v]) => `<span class="meta-chip">${l} <b>${v}</b></span>`).join('') + '</div>';
  const CASES = [
    ['headings of levels 1 to 3; level 4 is a paragraph', '# a\n## b\n### c\n#### d\n#x', '<h1>a</h1><h2>b</h2><h3>c</h3><p>#### d</p><p>#x</p>'],
    ['a list; a blank line ends it', '- x\n- y\n\n- z', '<ul><li>x</li><li>y</li></ul><ul><li>z</li></ul>'],
    ['no other bullets, no ordered lists, a lone dash is a paragraph', '- \n* a\n+ b\n1. c', '<p>-</p><p>* a</p><p>+ b</p><p>1. c</p>'],
    ['a quote: one paragraph per line, at most one blank after ">"', '> a\n>b\n>  c\n>\nd', '<blockquote><p>a</p><p>b</p><p> c</p><p></p></blockquote><p>d</p>'],
    ['a table with its alignment row passed over', '| a | b |\n|---|:-:|\n| 1 | 2 |', table(['a', 'b'], ['1', '2'])],
    ['a row without its closing bar loses its last cell', '| a | b |\n| 1 | 2', table(['a', 'b'], ['1'])],
    ['a first row of dashes only is passed over; the next row is the head', '| --- | :-: |\n| h |\n| v |', table(['h'], ['v'])],
    ['cells go through the inline rules', '| **b** | `c` |', table(['<b>b</b>', code('c')])],
    ['blocks close one another', '- a\n> q\n| t |\n- b\n# h', '<ul><li>a</li></ul><blockquote><p>q</p></blockquote>' + table(['t']) + '<ul><li>b</li></ul><h1>h</h1>'],
    ['a rule; trailing blanks do not count', '---\ntext\n---   \n- a   ', '<hr><p>text</p><hr><ul><li>a</li></ul>'],
    ['leading blanks: never a quote, row, item, heading or rule', '  # a\n  - b\n  > c\n  | d |\n  ---', '<p>  # a</p><p>  - b</p><p>  &gt; c</p><p>  | d |</p><p>  ---</p>'],
    ['CRLF lines', '# a\r\n- b\r\n- c\r\n\r\ntext', '<h1>a</h1><ul><li>b</li><li>c</li></ul><p>text</p>'],
    ['empty or blank text', ' \n\t\n ', EMPTY_NOTE],
    ['front matter: the chip row in its order, quotes taken off, "available" as 官方字幕, other keys not shown',
      '---\nsubtitle: available\nduration: "12:00"\nother: x\npublished: \'2024-01-01\'\nbvid: BV1xx\n---\n# T',
      chips(['BV', 'BV1xx'], ['发布', '2024-01-01'], ['时长', '12:00'], ['字幕', '官方字幕']) + '<h1>T</h1>'],
    ['front matter with CRLF; a repeated key takes the later value; a line led by ":" is ignored',
      '---\r\nsubtitle: 自动\r\nsubtitle: 人工\r\n:duration: 9\r\n---\r\n- a', chips(['字幕', '人工']) + '<ul><li>a</li></ul>'],
    ['a front matter without published, duration and subtitle gives no chip row, nor the empty box', '---\nbvid: BV1\ntitle: t\n---\n', ''],
    ['a "---" line, a blank line and a "---" line are an empty front matter', '---\n\n---\nx', '<p>x</p>'],
    ['two "---" lines at the very start are two rules', '---\n---\nx', '<hr><hr><p>x</p>'],
    ['a front matter starts at the first character only', '\n---\nduration: 1\n---', '<hr><p>duration: 1</p><hr>'],
    ['the closing line must be exactly "---"', '---\nduration: 1\n----\nx', '<hr><p>duration: 1</p><p>----</p><p>x</p>'],
    ['the shortest front matter; a later "---" is a rule', '---\nduration: 1\n---\n---', chips(['时长', '1']) + '<hr>'],
  ];
  for (const [name, markdown, html] of CASES) {
    test(name, async () => {
      await render(page, { markdown });
      assert.equal(await preview(page), html);
    });
  }

  test('an image line is a card without a paragraph; a local source loads through the frame address', async () => {
    const note = '/home/u/notes/笔记.md';
    await render(page, { markdown: '  ![0:42 开场](frames/a b.png)  \n![](<frames/(1).png>)\n![远程](https://i0.hdslb.com/c.jpg)', path: note });
    const cards = await page.evaluate(() => [...document.getElementById('md-render-container').children].map((el) => {
      const img = el.querySelector('img');
      return {
        tag: el.tagName, className: el.className, src: img.getAttribute('src'), alt: img.getAttribute('alt'),
        loading: img.getAttribute('loading'), referrer: img.getAttribute('referrerpolicy'), caption: el.querySelector('.keyframe-caption').textContent,
      };
    }));
    const card = (src, alt, caption) => ({ tag: 'DIV', className: 'keyframe-card', src, alt, loading: 'lazy', referrer: 'no-referrer', caption });
    assert.deepEqual(cards, [
      card(frameUrl(note, 'frames/a b.png'), '0:42 开场', '0:42 开场'),
      card(frameUrl(note, 'frames/(1).png'), '', '关键帧'),
      card('https://i0.hdslb.com/c.jpg', '远程', '远程'),
    ]);
  });

  // The renderer is tuned for speed; whatever it does, a long note of every kind of line must
  // come out exactly as before, byte for byte (the port and token of this run left out).
  test('a 5,000-line note of every kind of line gives the same markup as always', async () => {
    await render(page, { markdown: longNote({ lines: 5000 }), path: '/home/u/notes/long.md' });
    const html = (await preview(page)).replaceAll(`127.0.0.1:${standIn.port}`, '127.0.0.1:PORT')
      .replaceAll(encodeURIComponent(standIn.token), 'TOKEN');
    assert.equal(html.length, LONG_NOTE_MARKUP.length);
    assert.equal(crypto.createHash('sha256').update(html).digest('hex'), LONG_NOTE_MARKUP.sha256);
  });
});

describe('inline rules', () => {
  const CASES = [
    ['empty text', '', ''],
    ['a bold timestamp link drops its bold marks', `**[1:23](${HOST}/video/BV1x?t=83)**`, chip('1:23', `${HOST}/video/BV1x?t=83`)],
    ['a timestamp link with hours', `见 [01:02:03](${HOST}/video/BV1x) 处`, `见 ${chip('01:02:03', `${HOST}/video/BV1x`)} 处`],
    ['a time to another host is an ordinary link', '[1:23](https://example.com/video/BV1)', link('1:23', 'https://example.com/video/BV1')],
    ['a time to the bare host is an ordinary link', '[1:23](https://bilibili.com/video/BV1)', link('1:23', 'https://bilibili.com/video/BV1')],
    ['not a time: three digits before the colon', `[123:45](${HOST}/video/BV1)`, link('123:45', `${HOST}/video/BV1`)],
    ['an image with a time to a video page is "!" and a chip', `![1:23](${HOST}/video/BV1)`, '!' + chip('1:23', `${HOST}/video/BV1`)],
    ['bold and code', '**b** and `c`', '<b>b</b> and ' + code('c')],
    ['bold inside a code span', '`a **b** c`', code('a <b>b</b> c')],
    ['code and bold inside a link label; the address is escaped', '[`x` **y**](https://e.com/p?a=1&b=2)', link(code('x') + ' <b>y</b>', 'https://e.com/p?a=1&amp;b=2')],
    ['a link inside bold', 'a **[b](http://e.com)** c', `a <b>${link('b', 'http://e.com')}</b> c`],
    ['a chip inside bold text', `**看 [1:23](${HOST}/video/x) 这里**`, `<b>看 ${chip('1:23', `${HOST}/video/x`)} 这里</b>`],
    ['a javascript: address gives the label alone', '[点我](javascript:alert(1))', '点我)'],
    ['other schemes give the label alone', '[a](data:text/html,hi) [b](ftp://x) [c](//e.com) [d](mailto:a@b)', 'a b c d'],
    ['no emphasis by one mark, no bold across a mark', '*a* _b_ **a*b**', '*a* _b_ **a*b**'],
    ['an unclosed code span stays as it is', 'a ` b', 'a ` b'],
    ['markup in the text is escaped', '<b>x</b> & "q" \'a\'', '&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;'],
    ['the renderer\'s own markers in the text stay text', '\uFDD00\uFDD1 **x** \uFDD1', '\uFFFD0\uFFFD <b>x</b> \uFFFD'],
  ];
  for (const [name, text, html] of CASES) {
    test(name, async () => {
      assert.equal(await page.evaluate((t) => window.__probe.formatInline(t), text), html);
    });
  }
});

describe('outside text stays text', () => {
  test('hostile note text and metadata: no element, handler or live link beyond the rules, nothing runs', async () => {
    const markdown = [
      '# <img src=x onerror="window.__pwned=1">',
      '<script>window.__pwned=2</script>',
      '- <iframe src="javascript:window.__pwned=3"></iframe>',
      '> <a href="javascript:window.__pwned=4">x</a>',
      '| <svg onload="window.__pwned=5"> | b |',
      '[click](javascript:window.__pwned=6) [c2](JaVaScRiPt:alert(1)) [c3]( javascript:alert(1))',
      '[t](https://e.com/" onmouseover="window.__pwned=7)',
      `[1:23](${HOST}/video/x"onmouseover="window.__pwned=8)`,
      '![x" onerror="window.__pwned=9](javascript:window.__pwned=10)',
      '![cap](frames/a.png" onerror="window.__pwned=11)',
      '**<u>b</u>** `<i>c</i>`',
    ].join('\n');
    await render(page, {
      markdown,
      path: '/n/<b>.md',
      meta: { title: '<img src=x onerror="window.__pwned=12">', author: '<b>a</b>', bvid: '"><svg onload=alert(1)>', duration_text: '<i>1</i>' },
    });
    await sleep(300); // time for any injected image to fail and fire its handler
    const r = await page.evaluate(() => {
      const box = document.getElementById('md-render-container');
      return {
        pwned: window.__pwned,
        tags: [...new Set([...box.querySelectorAll('*')].map((el) => el.tagName.toLowerCase()))].sort(),
        handlers: [...box.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((n) => n.startsWith('on'))),
        hrefs: [...box.querySelectorAll('[href]')].map((el) => el.getAttribute('href')),
        srcs: [...box.querySelectorAll('[src]')].map((el) => el.getAttribute('src')),
        text: box.textContent,
        hero: ['hero-title', 'hero-author', 'hero-bvid', 'hero-duration', 'current-file-label'].map((id) => document.getElementById(id).textContent),
        heroElements: document.getElementById('video-hero').querySelectorAll('.hero-info *').length,
      };
    });
    assert.equal(r.pwned, undefined);
    assert.deepEqual(r.tags, ['a', 'b', 'blockquote', 'code', 'div', 'h1', 'img', 'li', 'p', 'table', 'tbody', 'th', 'thead', 'tr', 'ul']);
    assert.deepEqual(r.handlers, []);
    assert.ok(r.hrefs.length === 2 && r.hrefs.every((h) => /^https:\/\//.test(h)), r.hrefs.join(' '));
    assert.ok(r.srcs.length === 2 && r.srcs.every((s) => s.startsWith(`http://127.0.0.1:${standIn.port}/api/frame?`)), r.srcs.join(' '));
    for (const shownText of ['<img src=x onerror="window.__pwned=1">', '<script>window.__pwned=2</script>', '<u>b</u>', '<i>c</i>', '<svg onload="window.__pwned=5">']) {
      assert.ok(r.text.includes(shownText), shownText);
    }
    assert.deepEqual(r.hero, ['<img src=x onerror="window.__pwned=12">', 'UP: <b>a</b>', '"><svg onload=alert(1)>', '<i>1</i>', '<b>.md']);
    assert.equal(r.heroElements, 6); // the title, the badge row and its four badges
  });
});

describe('renderResult', () => {
  const hero = (p) => p.evaluate(() => ({
    title: document.getElementById('hero-title').textContent,
    author: document.getElementById('hero-author').textContent,
    bvid: document.getElementById('hero-bvid').textContent,
    duration: document.getElementById('hero-duration').textContent,
    views: document.getElementById('hero-views').textContent,
    cover: document.getElementById('hero-cover').classList.contains('hidden') ? null
      : [document.getElementById('hero-cover').getAttribute('src'), document.getElementById('hero-cover').referrerPolicy],
  }));

  test('the first note replaces the placeholder and enables the three buttons; the file label is the name', async () => {
    const { page: p, context: c } = await newPage(browser);
    try {
      await p.goto(standIn.webUrl());
      const state = () => p.evaluate(() => ({
        buttons: ['btn-copy', 'btn-open-file', 'btn-open-folder'].map((id) => document.getElementById(id).disabled),
        empty: document.getElementById('studio-empty').classList.contains('hidden'),
        content: document.getElementById('studio-content').classList.contains('hidden'),
        label: document.getElementById('current-file-label').textContent,
        raw: document.getElementById('raw-textarea').value,
      }));
      assert.deepEqual(await state(), { buttons: [true, true, true], empty: false, content: true, label: '就绪', raw: '' });
      await render(p, { markdown: '', note: '# 备用文本', path: 'C:\\Users\\u\\笔记\\视频.md' });
      assert.deepEqual(await state(), { buttons: [false, false, false], empty: true, content: false, label: '视频.md', raw: '# 备用文本' });
      await render(p, { markdown: 'x' });
      assert.deepEqual(await state(), { buttons: [false, false, false], empty: true, content: false, label: '未命名.md', raw: 'x' });
    } finally {
      await c.close();
    }
  });

  test('the hero block from the metadata, with the defaults where it has nothing', async () => {
    const cases = [
      [{ title: '视频', author: 'UP主', bvid: 'BV1ab', duration: 3725, views: 150000000, cover: 'https://i0.hdslb.com/c.jpg' },
        { title: '视频', author: 'UP: UP主', bvid: 'BV1ab', duration: '62:05', views: '1.5亿 播放', cover: ['https://i0.hdslb.com/c.jpg', 'no-referrer'] }],
      [{ title: '视频', duration_text: '1:02:03', duration: 65, views: 9999 },
        { title: '视频', author: 'UP: 未知', bvid: '', duration: '1:02:03', views: `${(9999).toLocaleString()} 播放`, cover: null }],
      [{ title: '视频', duration: 0, views: 0 }, { title: '视频', author: 'UP: 未知', bvid: '', duration: '', views: '', cover: null }],
      [undefined, { title: '已生成笔记', author: 'UP: 未知', bvid: '', duration: '', views: '', cover: null }],
    ];
    for (const [meta, expected] of cases) {
      await render(page, { markdown: '正文', meta });
      assert.deepEqual(await hero(page), expected, JSON.stringify(meta));
    }
  });

  test('a badge with nothing to read is not shown; one with a value is, also after an empty one', async () => {
    const shown = () => page.evaluate(() => ['hero-author', 'hero-bvid', 'hero-duration', 'hero-views']
      .filter((id) => document.getElementById(id).getClientRects().length > 0));
    const cases = [
      [{ title: '视频', bvid: 'BV1ab', duration: 65, views: 12 }, ['hero-author', 'hero-bvid', 'hero-duration', 'hero-views']],
      [{ title: '视频', duration: 0, views: 0 }, ['hero-author']],
      [{ title: '视频', duration_text: '1:02' }, ['hero-author', 'hero-duration']],
      [undefined, ['hero-author']],
      [{ title: '视频', views: 5 }, ['hero-author', 'hero-views']],
    ];
    for (const [meta, expected] of cases) {
      await render(page, { markdown: '正文', meta });
      assert.deepEqual(await shown(), expected, JSON.stringify(meta));
    }
  });

  test('metadata from the note text, only when it has no title', async () => {
    const base = { title: '已生成笔记', author: 'UP: 未知', bvid: '', duration: '', views: '', cover: null };
    const cases = [
      ['a quoted value', { markdown: "title: 'abc'\n" }, { title: 'abc' }],
      ['the value stops at a quote', { markdown: 'title: "it\'s here"' }, { title: 'it' }],
      ['the value is untrimmed', { markdown: 'title: abc  \n' }, { title: 'abc  ' }],
      ['nothing after the colon: the next line', { markdown: 'title:\n  下一行\n' }, { title: '下一行' }],
      ['the first "title:" may be inside "subtitle:"', { markdown: '---\nsubtitle: 官方\ntitle: 真标题\n---' }, { title: '官方' }],
      ['the other keys', { markdown: 'owner: 某人\nbvid: BV1cd\nduration: 12:34' }, { author: 'UP: 某人', bvid: 'BV1cd', duration: '12:34' }],
      ['a field from the text replaces the metadata\'s', { markdown: 'title: T\nowner: 新作者', meta: { author: '原作者', bvid: 'BV1k' } },
        { title: 'T', author: 'UP: 新作者', bvid: 'BV1k' }],
      ['metadata with a title is never completed', { markdown: 'owner: 某人\nbvid: BV1x', meta: { title: '有标题' } }, { title: '有标题' }],
      ['the cover from the table row, without its angle brackets',
        { markdown: 'cover: https://x/other.jpg\n| 封面 | ![c](<https://i0.hdslb.com/a.jpg>) |' }, { cover: ['https://i0.hdslb.com/a.jpg', 'no-referrer'] }],
      ['else the cover key', { markdown: 'cover: "<https://x/y.jpg >"' }, { cover: ['https://x/y.jpg', 'no-referrer'] }],
      ['a local cover loads through the frame address', { markdown: 'cover: frames/cover.jpg', path: '/n/a.md' }, { cover: [frameUrl('/n/a.md', 'frames/cover.jpg'), 'no-referrer'] }],
    ];
    for (const [name, result, expected] of cases) {
      await render(page, result);
      assert.deepEqual(await hero(page), { ...base, ...expected }, name);
    }
  });

  test('the caller\'s metadata object is not changed', async () => {
    const meta = await page.evaluate(() => {
      const m = { author: 'a' };
      window.__probe.renderResult({ markdown: 'title: t\nowner: b', meta: m });
      return m;
    });
    assert.deepEqual(meta, { author: 'a' });
  });

  test('a later note replaces everything and leaves the chosen tab', async () => {
    const { page: p, context: c } = await newPage(browser);
    try {
      await p.goto(standIn.webUrl());
      await render(p, { markdown: '# 一\n![a](frames/a.png)', path: '/n/1.md', meta: { title: '一', cover: 'https://x/c.jpg', views: 20000 } });
      await p.click('.view-tab[data-tab="gallery"]');
      await render(p, { markdown: '# 二', path: '/n/2.md', meta: { title: '二' } });
      const after = await p.evaluate(() => ({
        title: document.getElementById('hero-title').textContent,
        views: document.getElementById('hero-views').textContent,
        coverHidden: document.getElementById('hero-cover').classList.contains('hidden'),
        preview: document.getElementById('md-render-container').innerHTML,
        gallery: document.getElementById('gallery-container').textContent,
        raw: document.getElementById('raw-textarea').value,
        label: document.getElementById('current-file-label').textContent,
        tab: document.querySelector('.view-tab.active').dataset.tab,
        shown: ['md-render-container', 'gallery-container', 'raw-textarea'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
      }));
      assert.deepEqual(after, {
        title: '二', views: '', coverHidden: true, preview: '<h1>二</h1>', gallery: '本次生成未抽取关键帧或关键帧数量为 0',
        raw: '# 二', label: '2.md', tab: 'gallery', shown: ['gallery-container'],
      });
    } finally {
      await c.close();
    }
  });
});

describe('the note\'s look', () => {
  // Each table: its header row, and a body row with one long cell between two short ones.
  const LONG_TOKEN = 'https://example.com/' + 'a'.repeat(400);
  const LONG_WORDS = '这一列的说明很长，'.repeat(40);
  const NOTE_TABLES = ['| 字段 | 说明 | `code` |', '|---|---|---|', `| 字段 | ${LONG_TOKEN} | \`code\` |`, '',
    '| 字段 | 说明 | `code` |', '|---|---|---|', `| 字段 | ${LONG_WORDS} | \`code\` |`, '',
    'x'.repeat(600)].join('\n');

  test('table cells keep their words whole, a wide table scrolls in its box, and long text outside tables still wraps', async () => {
    for (const [width, height] of [[1220, 820], [940, 620]]) {
      const { page: p, context: c } = await newPage(browser, { viewport: { width, height } });
      try {
        await p.goto(standIn.webUrl());
        await render(p, { markdown: NOTE_TABLES, path: '/home/u/notes/t.md' });
        const look = await p.evaluate(() => {
          // the lines a node's text takes: the line boxes its text fragments sit on
          const lines = (node) => {
            const tops = [];
            const walk = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
            for (let t = walk.nextNode(); t; t = walk.nextNode()) {
              const range = document.createRange();
              range.selectNodeContents(t);
              for (const r of range.getClientRects()) if (r.width > 0) tops.push(r.top + r.height / 2);
            }
            tops.sort((x, y) => x - y);
            return tops.filter((t, i) => i === 0 || t - tops[i - 1] > 8).length;
          };
          const note = document.getElementById('md-render-container');
          return {
            tables: [...note.querySelectorAll('.note-table-wrap')].map((wrap) => {
              const before = wrap.scrollLeft;
              wrap.scrollLeft = 100;
              const scrolled = wrap.scrollLeft - before;
              wrap.scrollLeft = 0;
              return {
                shortLines: [...wrap.querySelectorAll('th:first-child, td:first-child, th:last-child, td:last-child')].map(lines),
                wide: wrap.scrollWidth > wrap.clientWidth,
                scrolled,
              };
            }),
            paragraph: (() => { const para = note.querySelector(':scope > p:last-child'); return { fits: para.scrollWidth <= note.clientWidth, lines: lines(para) }; })(),
            pane: document.getElementById('studio-scroll').scrollWidth <= document.getElementById('studio-scroll').clientWidth,
          };
        });
        const where = `${width}x${height}: ${JSON.stringify(look)}`;
        // the long unbroken cell makes its table wide: it scrolls sideways in its box
        assert.deepEqual(look.tables[0], { shortLines: [1, 1, 1, 1], wide: true, scrolled: 100 }, where);
        // long words in a cell wrap there; the short columns stay on one line
        assert.deepEqual(look.tables[1].shortLines, [1, 1, 1, 1], where);
        assert.ok(look.paragraph.fits && look.paragraph.lines > 1, where);
        assert.ok(look.pane, where); // the note area itself never scrolls sideways
      } finally {
        await c.close();
      }
    }
  });
});

describe('gallery', () => {
  const gallery = (p) => p.evaluate(() => {
    const box = document.getElementById('gallery-container');
    return [...box.children].map((card) => (card.classList.contains('empty-state') ? { empty: card.textContent } : {
      className: card.className,
      src: card.querySelector('img').getAttribute('src'),
      alt: card.querySelector('img').alt,
      loading: card.querySelector('img').getAttribute('loading'),
      referrer: card.querySelector('img').referrerPolicy,
      caption: card.querySelector('.gallery-card-foot b').textContent,
      hint: card.querySelector('.gallery-card-foot span').textContent,
    }));
  });
  const card = (src, caption) => ({ className: 'gallery-card', src, alt: caption, loading: 'lazy', referrer: 'no-referrer', caption, hint: '点击放大' });

  test('key frames from the text: local images in order, remote ones passed over, the time from the alternative text', async () => {
    const note = '/home/u/n.md';
    await render(page, {
      path: note,
      frames: 'not a list',
      markdown: '![0:42 开场](frames/a.png)\n文字 ![](<frames/b (1).png>) 和 ![远程](https://i0.hdslb.com/c.jpg)\n![123:456](frames/d.png)\n![d](data:image/png;base64,AA==)',
    });
    assert.deepEqual(await gallery(page), [
      card(frameUrl(note, 'frames/a.png'), '0:42'),
      card(frameUrl(note, 'frames/b (1).png'), '0:00'),
      card(frameUrl(note, 'frames/d.png'), '23:45'),
    ]);
  });

  test('the result\'s key frames: strings, path or src, timestamp, ts or seconds, "关键帧" otherwise', async () => {
    const note = '/n/x.md';
    await render(page, {
      path: note,
      markdown: '![不用](frames/text.png)',
      frames: ['frames/s.png', { path: '<frames/p.png>', timestamp: '1:00' }, { src: 'frames/q.png', ts: '2:00' },
        { path: 'https://i0.hdslb.com/y.jpg', seconds: 65.9 }, { path: 'frames/z.png', timestamp: '' }],
    });
    assert.deepEqual(await gallery(page), [
      card(frameUrl(note, 'frames/s.png'), '关键帧'),
      card(frameUrl(note, 'frames/p.png'), '1:00'),
      card(frameUrl(note, 'frames/q.png'), '2:00'),
      card('https://i0.hdslb.com/y.jpg', '1:05'),
      card(frameUrl(note, 'frames/z.png'), '关键帧'),
    ]);
  });

  test('no key frames: one empty state across the grid', async () => {
    await render(page, { markdown: '# 无图', frames: [] });
    assert.deepEqual(await gallery(page), [{ empty: '本次生成未抽取关键帧或关键帧数量为 0' }]);
    await page.click('.view-tab[data-tab="gallery"]');
    const span = await page.evaluate(() => {
      const grid = document.getElementById('gallery-container').getBoundingClientRect().width;
      return Math.round(document.querySelector('#gallery-container > .empty-state').getBoundingClientRect().width) === Math.round(grid);
    });
    await page.click('.view-tab[data-tab="preview"]');
    assert.equal(span, true);
  });
});

describe('tabs and lightbox', () => {
  const lightbox = (p) => p.evaluate(() => ({
    shown: !document.getElementById('lightbox-modal').classList.contains('hidden'),
    src: document.getElementById('lightbox-img').getAttribute('src'),
    caption: document.getElementById('lightbox-caption').textContent,
  }));

  test('each tab shows only its view and marks itself', async () => {
    const { page: p, context: c } = await newPage(browser);
    try {
      await p.goto(standIn.webUrl());
      await render(p, { markdown: '# t\n![a](frames/a.png)' });
      const state = () => p.evaluate(() => ({
        active: [...document.querySelectorAll('.view-tab.active')].map((t) => t.dataset.tab),
        shown: ['md-render-container', 'gallery-container', 'raw-textarea'].filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
      }));
      for (const [tab, id] of [['gallery', 'gallery-container'], ['raw', 'raw-textarea'], ['preview', 'md-render-container']]) {
        await p.click(`.view-tab[data-tab="${tab}"]`);
        assert.deepEqual(await state(), { active: [tab], shown: [id] }, tab);
      }
    } finally {
      await c.close();
    }
  });

  test('an image card and a gallery card open the lightbox; Escape, the button and the backdrop close it', async () => {
    const { page: p, context: c, pageErrors } = await newPage(browser);
    try {
      await standIn.script({ '/api/frame': { bodyBase64: PNG_1PX, contentType: 'image/png' } });
      await p.goto(standIn.webUrl());
      const note = '/n/l.md';
      await render(p, { markdown: '![<b>开场</b>](frames/a.png)\n![](frames/b.png)', path: note, frames: [{ path: 'frames/g.png', timestamp: '0:42' }] });
      await p.keyboard.press('Escape'); // hidden: nothing happens
      assert.equal((await lightbox(p)).shown, false);

      await p.click('#md-render-container .keyframe-card img >> nth=0');
      assert.deepEqual(await lightbox(p), { shown: true, src: frameUrl(note, 'frames/a.png'), caption: '<b>开场</b>' });
      await p.click('#lightbox-caption'); // the bar inside the box
      await p.click('#lightbox-img');
      assert.equal((await lightbox(p)).shown, true);
      await p.keyboard.press('Escape');
      assert.deepEqual(await lightbox(p), { shown: false, src: '', caption: '<b>开场</b>' });

      // the caption under the image is no press target; the image with an empty alternative text gives "关键帧"
      await p.click('#md-render-container .keyframe-card .keyframe-caption >> nth=1');
      assert.equal((await lightbox(p)).shown, false);
      await p.click('#md-render-container .keyframe-card img >> nth=1');
      assert.deepEqual(await lightbox(p), { shown: true, src: frameUrl(note, 'frames/b.png'), caption: '关键帧' });
      await p.click('#btn-lightbox-close');
      assert.equal((await lightbox(p)).shown, false);

      await p.click('.view-tab[data-tab="gallery"]');
      await p.click('#gallery-container .gallery-card .gallery-card-foot');
      assert.deepEqual(await lightbox(p), { shown: true, src: frameUrl(note, 'frames/g.png'), caption: '关键帧 0:42' });
      await p.mouse.click(5, 5); // the backdrop
      assert.equal((await lightbox(p)).shown, false);
      assert.deepEqual(pageErrors, []);
    } finally {
      await standIn.script({});
      await c.close();
    }
  });
});

describe('copy', () => {
  test('copies the note text with a notice; nothing to copy does nothing; a failure shows its message', async () => {
    const { page: p, context: c } = await newPage(browser);
    try {
      await p.goto(standIn.webUrl());
      await c.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: standIn.base });
      const markdown = '# 标题\n\n- 一 `x`\n';
      await render(p, { markdown });
      await p.click('#btn-copy');
      await waitFor('the copy notice', async () => (await notice(p)).text !== '');
      assert.deepEqual(await notice(p), { text: 'Markdown 已复制到剪贴板！', className: 'toast show ok' });
      assert.equal(await p.evaluate(() => navigator.clipboard.readText()), markdown);

      await p.evaluate(() => navigator.clipboard.writeText('之前的'));
      await p.evaluate(() => window.__probe.toast(''));
      await render(p, { markdown: '' });
      await p.click('#btn-copy');
      await sleep(100);
      assert.equal((await notice(p)).text, '');
      assert.equal(await p.evaluate(() => navigator.clipboard.readText()), '之前的');

      await render(p, { markdown: 'x' });
      await p.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')); });
      await p.click('#btn-copy');
      await waitFor('the failure notice', async () => (await notice(p)).text !== '');
      assert.deepEqual(await notice(p), { text: '复制失败: Write permission denied.', className: 'toast show err' });
    } finally {
      await c.close();
    }
  });
});

describe('open file and folder', () => {
  test('shell mode: open_file and open_folder with the note\'s path; their rejections behind the prefixes', async () => {
    let fail = false;
    const { page: p, context: c, calls } = await openShellPage(browser, {
      standIn, origin: shellOrigin,
      commands: {
        open_file: ({ path }) => { if (fail) throw `无法打开文件: ${path}`; },
        open_folder: ({ path }) => { if (fail) throw `目录不存在: ${path}`; },
      },
    });
    try {
      const path = '/home/u/笔记/视频 1.md';
      await render(p, { markdown: '# x', path });
      await p.click('#btn-open-file');
      await p.click('#btn-open-folder');
      await waitFor('both commands', () => callsOf(calls, 'open_file').length === 1 && callsOf(calls, 'open_folder').length === 1);
      assert.deepEqual([callsOf(calls, 'open_file')[0].args, callsOf(calls, 'open_folder')[0].args], [{ path }, { path }]);
      await sleep(100);
      assert.equal((await notice(p)).text, ''); // success shows nothing

      fail = true;
      await p.click('#btn-open-file');
      await waitFor('the file notice', async () => (await notice(p)).text !== '');
      assert.deepEqual(await notice(p), { text: `打开文件失败: 无法打开文件: ${path}`, className: 'toast show err' });
      await p.click('#btn-open-folder');
      await waitFor('the folder notice', async () => (await notice(p)).text.startsWith('打开目录失败'));
      assert.deepEqual(await notice(p), { text: `打开目录失败: 目录不存在: ${path}`, className: 'toast show err' });
      assert.deepEqual(requestsFor(await standIn.log(), '/api/reveal'), []);
    } finally {
      await c.close();
    }
  });

  test('a note without a path: the buttons are enabled and do nothing', async () => {
    const { page: p, context: c, calls } = await openShellPage(browser, { standIn, origin: shellOrigin, commands: { open_file: null, open_folder: null } });
    try {
      await render(p, { markdown: '# x' });
      await p.click('#btn-open-file');
      await p.click('#btn-open-folder');
      await sleep(150);
      assert.deepEqual([callsOf(calls, 'open_file').length, callsOf(calls, 'open_folder').length, (await notice(p)).text], [0, 0, '']);
    } finally {
      await c.close();
    }
  });

  test('web mode: POST "/api/reveal" and "/api/reveal-folder" with the path as JSON; a failure shows its text', async () => {
    const { page: p, context: c } = await newPage(browser);
    try {
      await p.goto(standIn.webUrl());
      await standIn.script({});
      await standIn.clearLog();
      const path = 'D:\\笔记\\"引号".md';
      await render(p, { markdown: '# x', path });
      await p.click('#btn-open-file');
      await p.click('#btn-open-folder');
      await waitFor('both requests', async () => (await standIn.log()).filter((e) => e.path.startsWith('/api/reveal')).length === 2);
      for (const target of ['/api/reveal', '/api/reveal-folder']) {
        const [sent] = requestsFor(await standIn.log(), target, 'POST');
        assert.deepEqual([sent.body, sent.headers['content-type']], [JSON.stringify({ path }), 'application/json'], target);
      }
      // the stand-in knows neither endpoint: its 404 error text is shown alone
      await waitFor('the failure notice', async () => (await notice(p)).text !== '');
      assert.match((await notice(p)).text, /^unknown endpoint: POST \/api\/reveal/);
      await standIn.script({ '/api/reveal-folder': { status: 500, body: { error: '目录不存在' } } });
      await p.click('#btn-open-folder');
      await waitFor('the folder notice', async () => (await notice(p)).text === '目录不存在');
      assert.equal((await notice(p)).className, 'toast show err');
    } finally {
      await standIn.script({});
      await c.close();
    }
  });
});

describe('formatters', () => {
  test('formatSeconds: whole minutes and two-digit seconds, never hours', async () => {
    const cases = [[0, '0:00'], [59.9, '0:59'], [65, '1:05'], [600, '10:00'], [3725, '62:05'], ['90', '1:30']];
    const got = await page.evaluate((list) => list.map(([s]) => window.__probe.formatSeconds(s)), cases);
    assert.deepEqual(got, cases.map(([, t]) => t));
  });

  test('formatCount: 亿 and 万 with one decimal, else the locale\'s digits', async () => {
    const cases = [[12345, '1.2万'], [10000, '1.0万'], [99950, '10.0万'], [99999999, '10000.0万'], [150000000, '1.5亿'], [100000000, '1.0亿']];
    const got = await page.evaluate((list) => list.map(([n]) => window.__probe.formatCount(n)), cases);
    assert.deepEqual(got, cases.map(([, t]) => t));
    assert.deepEqual(await page.evaluate(() => [window.__probe.formatCount(9999), (9999).toLocaleString(), window.__probe.formatCount(0)]),
      [await page.evaluate(() => (9999).toLocaleString()), await page.evaluate(() => (9999).toLocaleString()), '0']);
  });
});
