// The note job in the fetch view against the stand-in backend: the request built from the
// form (its number parsing), the presets, the clipboard paste, the folder picker in both
// modes, the submission and its failures, and the poll every 800 ms on the fake clock with
// the steps, the bar and the notices it shows, to the rendered note.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor,
  pauseClock, waitFor, sleep, notice, fillLocalStorage, holdRequests, settlesAt,
} from './support.mjs';

let browser;
let standIn;
let shellOrigin;
before(async () => {
  browser = await launchBrowser();
  shellOrigin = await startShellOrigin();
  standIn = await startStandIn({ corsOrigins: [shellOrigin.origin] });
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
  await shellOrigin?.stop();
});

const card = (page) => page.evaluate(() => ({
  shown: !document.getElementById('progress-card').classList.contains('hidden'),
  steps: [1, 2, 3, 4].map((i) => document.getElementById(`step-${i}`).className),
  bar: document.getElementById('progress-bar').style.width,
  phase: document.getElementById('progress-phase').textContent,
  pct: document.getElementById('progress-pct').textContent,
}));

const go = (page) => page.evaluate(() => ({ disabled: document.getElementById('go').disabled, text: document.getElementById('go-text').textContent }));
const IDLE = { disabled: false, text: '生成笔记' };
const BUSY = { disabled: true, text: '正在处理中…' };
const START_CARD = {
  shown: true, steps: ['step-node active', 'step-node', 'step-node', 'step-node'], bar: '10%', phase: '正在获取元数据…', pct: '10%',
};
const steps = (...s) => s.map((x) => (x ? `step-node ${x}` : 'step-node'));

// Counts the job-state requests the page makes and the answers it has read, and the polls it
// starts (its 800 ms timers). The page's `api` reads the answer through the global fetch; the
// answer count rises when the body has been parsed, and the tick that asked has handled the
// state before any later task of the page runs, so a test that sees the count sees its
// effects too.
async function countJobAnswers(page) {
  await page.evaluate(() => {
    Object.assign(window, { __jobAsked: 0, __jobAnswers: 0, __polls: 0 });
    const inner = window.fetch;
    window.fetch = function (input, init) {
      const job = String(input).includes('/api/job');
      if (job) window.__jobAsked += 1;
      return inner.call(this, input, init).then((res) => {
        if (job) {
          const json = res.json.bind(res);
          res.json = () => json().finally(() => { window.__jobAnswers += 1; });
        }
        return res;
      }, (err) => {
        if (job) window.__jobAnswers += 1;
        throw err;
      });
    };
    const every = window.setInterval;
    window.setInterval = function (fn, ms, ...rest) {
      if (ms === 800) window.__polls += 1;
      return every.call(this, fn, ms, ...rest);
    };
  });
}
const counts = (page) => page.evaluate(() => ({ asked: window.__jobAsked, answers: window.__jobAnswers, polls: window.__polls }));

// Steps the clock one poll period at a time, only while no job request is under way, until
// the page has read `n` job states; so every tick asks once and no tick is skipped.
async function runUntilAnswers(page, n) {
  const end = Date.now() + 10000;
  for (;;) {
    const c = await counts(page);
    if (c.answers >= n) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${n} job answers: ${JSON.stringify(c)}`);
    if (c.polls > 0 && c.asked === c.answers) await page.clock.runFor(800);
    await sleep(20);
  }
}

// A web-mode page on the fake clock with the fetch view ready to submit.
async function openForm(target = 'BV1xx411c7mD') {
  const opened = await newPage(browser);
  await pauseClock(opened.page);
  await opened.page.goto(standIn.webUrl());
  await opened.page.clock.runFor(3500); // past the load notices
  await countJobAnswers(opened.page);
  await opened.page.fill('#target', target);
  return opened;
}

// The request of the last submission, as the stand-in received it.
async function lastFetch() {
  const sent = requestsFor(await standIn.log(), '/api/fetch', 'POST');
  return sent[sent.length - 1];
}

const NOTE = {
  markdown: '# 笔记标题\n\n正文一行',
  path: '/home/u/notes/测试.md',
  meta: { title: '测试视频', author: '作者', bvid: 'BV1xx411c7mD', duration: 65, views: 12345 },
  frames: [],
};

describe('the job request', () => {
  test('built from the form and the other views\' fields, keys in order, text fields trimmed, channel as chosen', async () => {
    const { page, context } = await openForm('  https://www.bilibili.com/video/BV1xx411c7mD?p=2  ');
    try {
      await standIn.script({ 'POST /api/fetch': { status: 400, body: { error: 'stop here' } } });
      await standIn.clearLog();
      await page.evaluate(() => {
        const set = (id, v) => { document.getElementById(id).value = v; };
        set('page', '3');
        set('frames', '12');
        set('transcribe', 'gemini');
        set('asr-key', '  key-1  ');
        set('asr-base', ' https://api.example.com/v1 ');
        set('outdir', '  /home/u/笔记  ');
        set('cookie', ' SESSDATA=abc ');
        set('channel', 'mirror');
      });
      await page.click('#go');
      await waitFor('the failure notice', async () => (await notice(page)).text === 'stop here');
      const sent = await lastFetch();
      assert.equal(sent.body, JSON.stringify({
        target: 'https://www.bilibili.com/video/BV1xx411c7mD?p=2', page: 3, frames: 12, transcribe: true, model: 'gemini',
        asr_key: 'key-1', asr_base: 'https://api.example.com/v1', outdir: '/home/u/笔记', cookie: 'SESSDATA=abc', channel: 'mirror',
      }));
      assert.equal(sent.headers['content-type'], 'application/json');
      assert.equal(sent.headers['x-pellor-token'], standIn.token);
    } finally {
      await context.close();
    }
  });

  test('whole numbers from the start of page and frames; empty gives 1 and 6; the bounds are not applied', async () => {
    const cases = [
      // [page field, frames field, sent page, sent frames]
      ['', '', 1, 6],
      ['2.7', '40', 2, 40],
      ['.5', '-3', null, -3],
      ['1e3', '0', 1, 0],
      ['-0.9', '30.99', 0, 30],
    ];
    const { page, context } = await openForm();
    try {
      await standIn.script({ 'POST /api/fetch': { status: 400, body: { error: 'stop here' } } });
      for (const [p, f, sentPage, sentFrames] of cases) {
        await standIn.clearLog();
        await page.evaluate(([pv, fv]) => {
          document.getElementById('page').value = pv;
          document.getElementById('frames').value = fv;
        }, [p, f]);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('page').value, document.getElementById('frames').value]), [p, f]);
        await page.click('#go');
        await waitFor('the submission', async () => (await standIn.log()).length > 0 && (await go(page)).disabled === false);
        const body = JSON.parse((await lastFetch()).body);
        assert.deepEqual([body.page, body.frames], [sentPage, sentFrames], `page ${p}, frames ${f}`);
      }
    } finally {
      await context.close();
    }
  });

  test('the subtitles-only choice sends transcribe false and an empty model', async () => {
    const { page, context } = await openForm();
    try {
      await standIn.script({ 'POST /api/fetch': { status: 400, body: { error: 'stop here' } } });
      await standIn.clearLog();
      await page.selectOption('#transcribe', '');
      await page.click('#go');
      await waitFor('the submission', async () => (await standIn.log()).length > 0);
      const body = JSON.parse((await lastFetch()).body);
      assert.deepEqual([body.transcribe, body.model], [false, '']);
    } finally {
      await context.close();
    }
  });

  test('an empty or blank target is refused with the notice and the focus, and nothing is sent', async () => {
    for (const target of ['', '   \t ']) {
      const { page, context } = await openForm(target);
      try {
        await standIn.clearLog();
        await page.click('#go');
        assert.deepEqual(await notice(page), { text: '请先填入 B 站视频链接或编号', className: 'toast show err' });
        assert.equal(await page.evaluate(() => document.activeElement.id), 'target');
        assert.deepEqual(await go(page), IDLE);
        assert.equal((await card(page)).shown, false);
        await sleep(100);
        assert.deepEqual(requestsFor(await standIn.log(), '/api/fetch'), []);
      } finally {
        await context.close();
      }
    }
  });
});

describe('presets', () => {
  test('a pill sets frames and marks only itself; typing marks the pill of the same text, or none', async () => {
    const { page, context } = await openForm();
    try {
      const marked = () => page.evaluate(() => [...document.querySelectorAll('.pill.active')].map((p) => p.dataset.frames));
      const frames = () => page.evaluate(() => document.getElementById('frames').value);
      assert.deepEqual(await marked(), ['6']);
      await page.click('.pill[data-frames="12"]');
      assert.deepEqual([await frames(), await marked()], ['12', ['12']]);
      await page.click('.pill[data-frames="0"]');
      assert.deepEqual([await frames(), await marked()], ['0', ['0']]);
      for (const [typed, expected] of [['7', []], ['4', ['4']], ['06', []], ['12', ['12']], ['', []]]) {
        await page.fill('#frames', typed);
        assert.deepEqual(await marked(), expected, typed);
      }
    } finally {
      await context.close();
    }
  });
});

describe('clipboard paste', () => {
  async function pasteWith(text) {
    const opened = await openForm('kept');
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: standIn.base });
    await opened.page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await opened.page.click('#btn-paste-clip');
    await waitFor('a notice', async () => (await notice(opened.page)).text !== '');
    return opened;
  }

  test('text goes into the target trimmed; blank text counts as text; no text keeps the target', async () => {
    const cases = [
      ['  https://b23.tv/abc \n', 'https://b23.tv/abc', '已从剪贴板填入链接', 'ok'],
      ['   ', '', '已从剪贴板填入链接', 'ok'],
      ['', 'kept', '剪贴板中没有文本', 'err'],
    ];
    for (const [clip, target, text, kind] of cases) {
      const { page, context } = await pasteWith(clip);
      try {
        assert.deepEqual([await page.inputValue('#target'), await notice(page)], [target, { text, className: `toast show ${kind}` }], JSON.stringify(clip));
      } finally {
        await context.close();
      }
    }
  });

  test('a refused read shows the failure\'s message', async () => {
    const { page, context } = await openForm('kept');
    try {
      await page.evaluate(() => { navigator.clipboard.readText = () => Promise.reject(new DOMException('Read permission denied.', 'NotAllowedError')); });
      await page.click('#btn-paste-clip');
      await waitFor('the failure notice', async () => (await notice(page)).text !== '');
      assert.deepEqual(await notice(page), { text: '无法读取剪贴板: Read permission denied.', className: 'toast show err' });
      assert.equal(await page.inputValue('#target'), 'kept');
    } finally {
      await context.close();
    }
  });
});

describe('folder picker', () => {
  test('shell mode: the chosen folder goes into outdir; a cancel or an empty text does nothing; a rejection is shown', async () => {
    const cases = [
      ['/home/u/笔记', '/home/u/笔记', { text: '已选择目录: /home/u/笔记', className: 'toast show ok' }],
      [null, 'before', { text: '', className: 'toast' }],
      ['', 'before', { text: '', className: 'toast' }],
      [new Error('bridge gone'), 'before', { text: '选择目录失败: bridge gone', className: 'toast show err' }],
    ];
    for (const [answer, outdir, shown] of cases) {
      const { page, context, calls } = await openShellPage(browser, {
        standIn, origin: shellOrigin, commands: { pick_folder: () => { if (answer instanceof Error) throw answer.message; return answer; } },
      });
      try {
        await page.fill('#outdir', 'before');
        await page.click('#pick-folder');
        await waitFor('pick_folder', () => callsOf(calls, 'pick_folder').length === 1);
        await settlesAt('the answer shown', async () => [await page.inputValue('#outdir'), await notice(page)], [outdir, shown], String(answer));
        assert.deepEqual(callsOf(calls, 'pick_folder')[0].args, {});
      } finally {
        await context.close();
      }
    }
  });

  test('web mode: POST "/api/pick-folder" with "{}"; its path, no path, or its failure text', async () => {
    const cases = [
      [{ body: { path: 'D:\\笔记' } }, 'D:\\笔记', { text: '已选择目录: D:\\笔记', className: 'toast show ok' }],
      [{ body: {} }, 'before', { text: '', className: 'toast' }],
      [{ body: { path: '' } }, 'before', { text: '', className: 'toast' }],
      [{ status: 500, body: { error: '没有可用的图形界面' } }, 'before', { text: '没有可用的图形界面', className: 'toast show err' }],
    ];
    for (const [answer, outdir, shown] of cases) {
      const { page, context } = await openForm();
      try {
        await standIn.script({ '/api/pick-folder': answer });
        await standIn.clearLog();
        await page.fill('#outdir', 'before');
        await page.click('#pick-folder');
        await waitFor('the request', async () => requestsFor(await standIn.log(), '/api/pick-folder').length === 1);
        await settlesAt('the answer shown', async () => [await page.inputValue('#outdir'), await notice(page)], [outdir, shown], JSON.stringify(answer));
        const [sent] = requestsFor(await standIn.log(), '/api/pick-folder');
        assert.deepEqual([sent.method, sent.body], ['POST', '{}']);
      } finally {
        await context.close();
      }
    }
  });
});

describe('submission failures', () => {
  test('"/api/fetch" fails: the button comes back, the card hides, the form stays, the text as api words it', async () => {
    const cases = [
      [{ status: 400, body: { error: '无效的视频编号' } }, '无效的视频编号'],
      [{ status: 200, body: { error: '后端忙' } }, '后端忙'],
      [{ status: 500, body: 'Internal Server Error', contentType: 'text/plain' }, '请求失败 (HTTP 500)'],
      [{ close: true }, 'Failed to fetch'],
    ];
    for (const [answer, text] of cases) {
      const { page, context } = await openForm('BV1keep');
      try {
        await standIn.script({ 'POST /api/fetch': answer });
        await page.click('#go');
        await waitFor('the failure notice', async () => (await notice(page)).text !== '');
        assert.deepEqual(await notice(page), { text, className: 'toast show err' }, JSON.stringify(answer));
        assert.deepEqual(await go(page), IDLE);
        assert.equal((await card(page)).shown, false);
        assert.equal(await page.inputValue('#target'), 'BV1keep');
      } finally {
        await context.close();
      }
    }
  });
});

describe('the poll', () => {
  test('a keyboard user keeps the focus through a job: the next Tab goes past the button, and the button has it again at the end', async () => {
    const focused = (page) => page.evaluate(() => {
      const a = document.activeElement;
      const go = document.getElementById('go');
      return { id: a && a.id, body: a === document.body, afterGo: !!(go.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) };
    });
    for (const tab of [false, true]) {
      const { page, context } = await openForm();
      try {
        await standIn.script({
          'POST /api/fetch': { body: { job: 'focus' } },
          '/api/job': [{ body: { phase: '提取字幕', total: 4, done: 2, status: 'running' } },
            { body: { phase: '完成', total: 4, done: 4, status: 'done', result: NOTE } }],
        });
        await page.focus('#go');
        await page.keyboard.press('Enter');
        assert.deepEqual(await go(page), BUSY);
        await waitFor('the poll to start', async () => (await counts(page)).polls === 1);
        await runUntilAnswers(page, 1);
        assert.deepEqual(await focused(page), { id: 'progress-card', body: false, afterGo: true });
        if (tab) {
          // Tab goes on from the button's place, not from the top of the page
          await page.keyboard.press('Tab');
          const next = await focused(page);
          assert.equal(next.body, false, JSON.stringify(next));
          assert.equal(next.afterGo, true, JSON.stringify(next));
        }
        await runUntilAnswers(page, 2);
        assert.deepEqual(await go(page), IDLE);
        if (!tab) assert.deepEqual(await focused(page), { id: 'go', body: false, afterGo: false });
        else assert.notEqual((await focused(page)).id, 'go'); // a focus the user moved stays where it is
      } finally {
        await context.close();
      }
    }
  });

  test('first tick 800 ms after the answer, then every 800 ms; steps, bar and percent follow each state to the note', async () => {
    const states = [
      // [job state, the card after it]
      [{ phase: '解析元数据', total: 4, done: 1, status: 'running' }, { steps: steps('active', '', '', ''), bar: '25%', phase: '解析元数据', pct: '25%' }],
      [{ phase: '提取字幕', total: 4, done: 3, status: 'running' }, { steps: steps('done', 'active', '', ''), bar: '75%', phase: '提取字幕', pct: '75%' }],
      [{ phase: '抽取关键帧', total: 40, done: 1, status: 'running' }, { steps: steps('done', 'done', 'active', ''), bar: '10%', phase: '抽取关键帧', pct: '3%' }],
      [{ phase: '', total: 4, done: 2, status: 'running' }, { steps: steps('done', 'done', 'active', ''), bar: '10%', phase: '抽取关键帧', pct: '3%' }],
      [{ phase: '等待中', total: 4, done: 0 }, { steps: steps('done', 'done', 'active', ''), bar: '50%', phase: '等待中', pct: '运行中' }],
      // a backend counting past its total: text and bar both stop at 100%
      [{ phase: '解析字幕', total: 4, done: 7 }, { steps: steps('active', '', '', ''), bar: '100%', phase: '解析字幕', pct: '100%' }],
      [{ phase: '正在保存', total: 0, done: 0, status: 'done' }, { steps: steps('done', 'done', 'done', 'done'), bar: '100%', phase: '正在保存', pct: '100%' }],
      [{ phase: '转写音频', total: 8, done: 1 }, { steps: steps('done', 'active', '', ''), bar: '12.5%', phase: '转写音频', pct: '13%' }],
    ];
    const { page, context } = await openForm();
    try {
      await standIn.script({
        'POST /api/fetch': { body: { job: 'j 1/&?' } },
        '/api/job': [...states.map(([s]) => ({ body: s })),
          { body: { phase: '完成', total: 4, done: 4, status: 'done', result: NOTE } }],
      });
      await standIn.clearLog();
      await page.click('#go');
      assert.deepEqual(await go(page), BUSY);
      assert.deepEqual(await card(page), START_CARD);
      await waitFor('the poll to start', async () => (await counts(page)).polls === 1);
      await page.clock.runFor(799);
      await sleep(150);
      assert.equal((await counts(page)).asked, 0);
      assert.deepEqual(await card(page), START_CARD);
      await page.clock.runFor(1);
      await waitFor('the first tick', async () => (await counts(page)).asked === 1);
      await runUntilAnswers(page, 1);
      const [first] = requestsFor(await standIn.log(), '/api/job');
      assert.deepEqual([first.method, first.path], ['GET', '/api/job?id=' + encodeURIComponent('j 1/&?')]);

      for (let i = 0; i < states.length; i++) {
        await runUntilAnswers(page, i + 1);
        assert.deepEqual(await card(page), { shown: true, ...states[i][1] }, JSON.stringify(states[i][0]));
        assert.deepEqual(await go(page), BUSY);
      }
      await runUntilAnswers(page, states.length + 1);
      assert.deepEqual(await notice(page), { text: '笔记生成成功！', className: 'toast show ok' });
      assert.deepEqual(await go(page), IDLE);
      assert.equal((await card(page)).shown, false);
      const note = await page.evaluate(() => ({
        title: document.getElementById('hero-title').textContent,
        heading: document.querySelector('#md-render-container h1')?.textContent,
        label: document.getElementById('current-file-label').textContent,
        history: JSON.parse(localStorage.getItem('lumora-history') || '[]').map((e) => e.path),
      }));
      assert.deepEqual(note, { title: '测试视频', heading: '笔记标题', label: '测试.md', history: ['/home/u/notes/测试.md'] });
      // the poll has ended
      const asked = requestsFor(await standIn.log(), '/api/job').length;
      await page.clock.runFor(4000);
      await sleep(150);
      assert.equal(requestsFor(await standIn.log(), '/api/job').length, asked);
    } finally {
      await context.close();
    }
  });

  test('a job that failed is its final state: "生成失败: " and its error, or "未知错误"; the card hides', async () => {
    const cases = [
      [{ phase: '提取字幕', status: 'error', error: '视频不存在' }, '生成失败: 视频不存在'],
      [{ status: 'error' }, '生成失败: 未知错误'],
      [{ status: 'error', error: '' }, '生成失败: 未知错误'],
    ];
    for (const [state, text] of cases) {
      const { page, context } = await openForm();
      try {
        await standIn.script({ 'POST /api/fetch': { body: { job: 'j2' } }, '/api/job': { body: state } });
        await standIn.clearLog();
        await page.click('#go');
        await runUntilAnswers(page, 1);
        assert.deepEqual(await notice(page), { text, className: 'toast show err' }, text);
        assert.deepEqual(await go(page), IDLE);
        assert.equal((await card(page)).shown, false);
        assert.equal(await page.evaluate(() => document.getElementById('studio-content').classList.contains('hidden')), true);
        await page.clock.runFor(4000);
        await sleep(100);
        assert.equal(requestsFor(await standIn.log(), '/api/job').length, 1);
      } finally {
        await context.close();
      }
    }
  });

  test('a tick that fails breaks the poll off with "查询进度异常: "; the card keeps its last state', async () => {
    const cases = [
      [{ body: { error: 'unknown job' } }, '查询进度异常: unknown job'],
      [{ status: 500, body: 'oops', contentType: 'text/plain' }, '查询进度异常: 请求失败 (HTTP 500)'],
      [{ status: 404, body: { error: 'no such job', status: 'error' } }, '查询进度异常: no such job'],
      [{ close: true }, '查询进度异常: Failed to fetch'],
      [{ body: 'null' }, '查询进度异常: 进度应答不是任务状态'],
    ];
    for (const [answer, text] of cases) {
      const { page, context } = await openForm();
      try {
        await standIn.script({
          'POST /api/fetch': { body: { job: 'j3' } },
          '/api/job': [{ body: { phase: '提取字幕', total: 4, done: 2 } }, answer],
        });
        await standIn.clearLog();
        await page.click('#go');
        await runUntilAnswers(page, 1);
        const last = await card(page);
        await runUntilAnswers(page, 2);
        assert.deepEqual(await notice(page), { text, className: 'toast show err' }, JSON.stringify(answer));
        assert.deepEqual(await go(page), IDLE);
        assert.deepEqual(await card(page), last);
        assert.deepEqual(last, { shown: true, steps: steps('done', 'active', '', ''), bar: '50%', phase: '提取字幕', pct: '50%' });
        await page.clock.runFor(4000);
        await sleep(100);
        assert.equal(requestsFor(await standIn.log(), '/api/job').length, 2);
      } finally {
        await context.close();
      }
    }
  });

  test('with local storage full the finished note is shown, and the history that cannot be saved breaks the poll off', async () => {
    const { page, context, pageErrors } = await openForm();
    try {
      await page.evaluate(() => localStorage.setItem('lumora-history', '[]'));
      await fillLocalStorage(page);
      await standIn.script({
        'POST /api/fetch': { body: { job: 'j-full' } },
        '/api/job': { body: { phase: '完成', total: 4, done: 4, status: 'done', result: NOTE } },
      });
      await page.click('#go');
      await runUntilAnswers(page, 1);
      const shown = await notice(page);
      assert.equal(shown.className, 'toast show err');
      assert.match(shown.text, /^查询进度异常: .+/);
      assert.deepEqual(await go(page), IDLE);
      assert.equal((await card(page)).shown, false);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('hero-title').textContent, localStorage.getItem('lumora-history')]),
        ['测试视频', '[]'], 'the note is shown, the history keeps what it held');
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('a body that is no JSON is a running job without a phase, and "done" without a note polls on', async () => {
    const { page, context } = await openForm();
    try {
      await standIn.script({
        'POST /api/fetch': { body: { job: 'j4' } },
        '/api/job': [
          { body: '<html>busy</html>', contentType: 'text/html' },
          { body: { status: 'done', total: 0 } },
          { body: { phase: '完成', status: 'done', total: 0 } },
          { body: { phase: '完成', status: 'done', total: 1, done: 1, result: NOTE } },
        ],
      });
      await page.click('#go');
      await runUntilAnswers(page, 2);
      assert.deepEqual(await card(page), START_CARD);
      await runUntilAnswers(page, 3);
      assert.deepEqual(await card(page), { shown: true, steps: steps('done', 'done', 'done', 'done'), bar: '100%', phase: '完成', pct: '100%' });
      assert.deepEqual(await go(page), BUSY);
      await runUntilAnswers(page, 4);
      assert.deepEqual(await notice(page), { text: '笔记生成成功！', className: 'toast show ok' });
    } finally {
      await context.close();
    }
  });

  test('while a job-state request is pending, later ticks ask nothing; the poll goes on when it is answered', async () => {
    const { page, context } = await openForm();
    try {
      await standIn.script({
        'POST /api/fetch': { body: { job: 'j5' } },
        '/api/job': [
          { body: { phase: '解析元数据', total: 4, done: 1 } },
          { body: { phase: '提取字幕', total: 4, done: 2 } },
        ],
      });
      await standIn.clearLog();
      const jobRequests = await holdRequests(page, (url) => url.pathname === '/api/job');
      await page.click('#go');
      await waitFor('the poll to start', async () => (await counts(page)).polls === 1);
      await page.clock.runFor(800);
      await waitFor('the first job request', () => jobRequests.held() === 1);
      await page.clock.runFor(800 * 5);
      await sleep(100);
      assert.equal(jobRequests.held(), 1);
      jobRequests.release();
      await runUntilAnswers(page, 1);
      assert.equal((await card(page)).phase, '解析元数据');
      await runUntilAnswers(page, 2);
      assert.equal((await card(page)).phase, '提取字幕');
      assert.equal(requestsFor(await standIn.log(), '/api/job').length, 2);
    } finally {
      await context.close();
    }
  });

  test('a new submission after a broken-off poll resets the card', async () => {
    const { page, context } = await openForm();
    try {
      await standIn.script({
        'POST /api/fetch': { body: { job: 'j6' } },
        '/api/job': [{ body: { phase: '抽取关键帧', total: 4, done: 3 } }, { status: 500, body: {} }, { body: { phase: '', total: 0 } }],
      });
      await page.click('#go');
      await runUntilAnswers(page, 2);
      assert.equal((await card(page)).phase, '抽取关键帧');
      await page.click('#go');
      assert.deepEqual(await card(page), START_CARD);
      assert.deepEqual(await go(page), BUSY);
    } finally {
      await context.close();
    }
  });
});

describe('the job in the shell', () => {
  test('through the relay: a failed job\'s state is final, not sent again directly', async () => {
    const { page, context, calls } = await openShellPage(browser, { standIn, origin: shellOrigin, clock: true });
    try {
      await page.clock.runFor(1000);
      await standIn.script({
        'POST /api/fetch': { body: { job: 'js' } },
        '/api/job': [{ body: { phase: '提取字幕', total: 4, done: 2 } }, { body: { status: 'error', error: '下载失败' } }],
      });
      await standIn.clearLog();
      await page.fill('#target', 'BV1xx411c7mD');
      await page.click('#go');
      await waitFor('the submission', () => callsOf(calls, 'backend_api').some((c) => c.args.path === '/api/fetch'));
      await sleep(150);
      for (let i = 0; i < 40 && (await notice(page)).text === ''; i++) {
        await page.clock.runFor(800);
        await sleep(50);
      }
      assert.deepEqual(await notice(page), { text: '生成失败: 下载失败', className: 'toast show err' });
      const sent = requestsFor(await standIn.log(), '/api/job');
      assert.deepEqual(sent.map((e) => [e.path, e.headers['x-pellor-token'] ?? null]), [['/api/job?id=js', null], ['/api/job?id=js', null]]);
      const [submitted] = callsOf(calls, 'backend_api').filter((c) => c.args.path === '/api/fetch');
      assert.equal(submitted.args.method, 'POST');
      assert.equal(JSON.parse(submitted.args.body).target, 'BV1xx411c7mD');
    } finally {
      await context.close();
    }
  });
});
