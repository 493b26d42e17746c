// Transcription and download settings: the runtime check run on opening the download view
// (badge, text, install button and the dependency marks on the transcription options), the
// start of the installation, and the transcription key and address kept in local storage.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, requestsFor, waitFor, sleep, notice, fillLocalStorage,
} from './support.mjs';

const MARK = ' (需安装依赖)';
const LABELS = [
  ['cloud', '云端转写（默认 · 需要 API Key）'],
  ['gemini', 'Gemini（Google · 音频直传）'],
  ['whisper-api', 'Whisper API（OpenAI 兼容接口）'],
  ['', '字幕优先 / 无字幕则不转写'],
  ['vosk-cn', 'Vosk 离线（可选 · 需安装模型）'],
  ['tiny', 'Whisper Tiny（本机）'],
  ['base', 'Whisper Base（本机）'],
  ['small', 'Whisper Small（本机）'],
];
const MARKED = new Set(['cloud', 'gemini', 'whisper-api', 'tiny', 'base', 'small']);
const MISSING_TEXT = '检测到当前尚未安装 faster-whisper 运行库，点击下方按钮开始下载安装。';
const READY_TEXT = 'Faster-Whisper 环境已配置就绪，可流畅运行 tiny/base/small 模型。';
const SUCCESS = 'rgb(16, 185, 129)';
const DANGER = 'rgb(239, 68, 68)';

let browser;
let standIn;
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn();
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
});

async function open(script = {}) {
  await standIn.script(script);
  const opened = await newPage(browser);
  await opened.page.goto(standIn.webUrl());
  await standIn.clearLog();
  return opened;
}

const depsChecks = async (s = standIn) => requestsFor(await s.log(), '/api/deps', 'GET').length;
const openDownload = (page) => page.click('.nav-item[data-view="download"]');
const labels = (page) => page.evaluate(() => [...document.getElementById('transcribe').options].map((o) => [o.value, o.textContent]));
const card = (page) => page.evaluate(() => {
  const badge = document.getElementById('whisper-status-badge');
  const button = document.getElementById('btn-install-whisper');
  return {
    badge: [badge.textContent, getComputedStyle(badge).color, getComputedStyle(badge).borderTopColor],
    text: document.getElementById('whisper-status-desc').textContent,
    button: [!button.classList.contains('hidden'), button.disabled],
    track: !document.getElementById('whisper-prog-wrap').classList.contains('hidden'),
  };
});

// Opens the download view and waits until its check has been answered and shown.
async function check(page, badgeText) {
  const before = await depsChecks();
  await openDownload(page);
  await waitFor('the check', async () => (await depsChecks()) === before + 1);
  await waitFor(`the badge ${badgeText}`, async () => (await card(page)).badge[0] === badgeText);
}

describe('the runtime check', () => {
  test('before the download view was opened nothing is checked and nothing is marked', async () => {
    const { page, context } = await open();
    try {
      await sleep(200);
      assert.equal(await depsChecks(), 0);
      assert.deepEqual(await labels(page), LABELS);
      const shown = await card(page);
      assert.deepEqual([shown.badge[0], shown.text, shown.button, shown.track], ['检测中…', '正在检查本地 whisper 运行环境…', [false, false], false]);
    } finally {
      await context.close();
    }
  });

  test('a missing runtime marks exactly the six options, once however often the view is opened', async () => {
    const { page, context } = await open({ 'GET /api/deps': { body: { installed: false } } });
    try {
      await page.selectOption('#transcribe', 'tiny');
      for (let i = 0; i < 5; i++) await check(page, '未安装');
      assert.equal(await depsChecks(), 5);
      assert.deepEqual(await labels(page), LABELS.map(([v, l]) => [v, MARKED.has(v) ? l + MARK : l]));
      assert.equal(await page.inputValue('#transcribe'), 'tiny', 'the choice stays');
      assert.deepEqual(await card(page), { badge: ['未安装', DANGER, DANGER], text: MISSING_TEXT, button: [true, false], track: false });
    } finally {
      await context.close();
    }
  });

  test('a present runtime after a missing one gives every label back as at load', async () => {
    const { page, context } = await open({ 'GET /api/deps': [{ body: { installed: false } }, { body: { installed: 1 } }] });
    try {
      await check(page, '未安装');
      await check(page, '就绪');
      assert.deepEqual(await labels(page), LABELS);
      assert.deepEqual(await card(page), { badge: ['就绪', SUCCESS, SUCCESS], text: READY_TEXT, button: [false, false], track: false });
    } finally {
      await context.close();
    }
  });

  test('a failed check leaves the earlier result on screen and writes a console line', async () => {
    for (const failure of [{ status: 500, body: { error: '检测出错' } }, { close: true }]) {
      const { page, context, consoleLines } = await open({ 'GET /api/deps': [{ body: { installed: false } }, failure] });
      try {
        await check(page, '未安装');
        const before = [await card(page), await labels(page)];
        await openDownload(page);
        await waitFor('the console line', () => consoleLines.some((l) => l.text.startsWith('检测 whisper 依赖失败:')));
        assert.deepEqual([await card(page), await labels(page)], before);
      } finally {
        await context.close();
      }
    }
  });

  test('the stand-in reports the runtime missing until an install was started', async () => {
    const fresh = await startStandIn();
    const { context, page } = await newPage(browser);
    try {
      await page.goto(fresh.webUrl());
      await openDownload(page);
      await waitFor('未安装', async () => (await card(page)).badge[0] === '未安装');
      await page.click('#btn-install-whisper');
      await waitFor('the notice', async () => (await notice(page)).text === '已启动依赖安装任务，请稍候…');
      await openDownload(page);
      await waitFor('就绪', async () => (await card(page)).badge[0] === '就绪');
    } finally {
      await context.close();
      await fresh.stop();
    }
  });
});

describe('installing', () => {
  test('a started install keeps the button disabled for good, even when a later check shows it again', async () => {
    const { page, context } = await open({ 'GET /api/deps': { body: { installed: false } }, 'POST /api/deps/install': { body: { ok: true } } });
    try {
      await check(page, '未安装');
      await page.click('#btn-install-whisper');
      assert.deepEqual((await card(page)).button, [true, true], 'disabled at once');
      assert.equal((await card(page)).track, true);
      await waitFor('the notice', async () => (await notice(page)).text === '已启动依赖安装任务，请稍候…');
      assert.equal((await notice(page)).className, 'toast show ok');
      const [req] = requestsFor(await standIn.log(), '/api/deps/install');
      assert.deepEqual([req.method, req.body], ['POST', '']);
      await check(page, '未安装');
      assert.deepEqual(await card(page), { badge: ['未安装', DANGER, DANGER], text: MISSING_TEXT, button: [true, true], track: true });
    } finally {
      await context.close();
    }
  });

  test('a failed start says so and lets the button be pressed again; the track stays', async () => {
    const { page, context } = await open({
      'GET /api/deps': { body: { installed: false } },
      'POST /api/deps/install': [{ status: 500, body: { error: '磁盘已满' } }, { body: { ok: true } }],
    });
    try {
      await check(page, '未安装');
      await page.click('#btn-install-whisper');
      await waitFor('the failure', async () => (await notice(page)).text === '安装启动失败: 磁盘已满');
      assert.equal((await notice(page)).className, 'toast show err');
      assert.deepEqual((await card(page)).button, [true, false]);
      assert.equal((await card(page)).track, true);
      await page.click('#btn-install-whisper');
      await waitFor('the second start', async () => (await notice(page)).text === '已启动依赖安装任务，请稍候…');
      assert.equal(requestsFor(await standIn.log(), '/api/deps/install').length, 2);
    } finally {
      await context.close();
    }
  });
});

describe('the transcription key and address', () => {
  test('each input stores the whole text, blanks kept; a reload shows it; an emptied field stores empty text', async () => {
    const { page, context } = await open();
    try {
      const stored = () => page.evaluate(() => [localStorage.getItem('lumora-asr-key'), localStorage.getItem('lumora-asr-base')]);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('asr-key').value, document.getElementById('asr-base').value]), ['', '']);
      await page.click('.nav-item[data-view="api"]');
      await page.type('#asr-key', ' sk-1');
      assert.deepEqual(await stored(), [' sk-1', null], 'stored at every input, untrimmed');
      await page.fill('#asr-base', 'https://api.example.com/v1 ');
      assert.deepEqual(await stored(), [' sk-1', 'https://api.example.com/v1 ']);
      await page.reload();
      assert.deepEqual(await page.evaluate(() => [document.getElementById('asr-key').value, document.getElementById('asr-base').value]), [' sk-1', 'https://api.example.com/v1 ']);
      await page.click('.nav-item[data-view="api"]');
      await page.fill('#asr-key', '');
      assert.deepEqual(await stored(), ['', 'https://api.example.com/v1 ']);
      await page.reload();
      assert.equal(await page.inputValue('#asr-key'), '');
    } finally {
      await context.close();
    }
  });

  test('with local storage full typing keeps the text in the field and says it was not saved', async () => {
    const { page, context, pageErrors } = await open();
    try {
      await page.evaluate(() => localStorage.setItem('lumora-asr-key', 'sk-old'));
      await page.reload();
      await fillLocalStorage(page);
      await page.click('.nav-item[data-view="api"]');
      await page.fill('#asr-key', 'sk-a-much-longer-key');
      await page.fill('#asr-base', 'https://api.example.com/v1');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('asr-key').value, document.getElementById('asr-base').value,
        localStorage.getItem('lumora-asr-key'), localStorage.getItem('lumora-asr-base')]),
      ['sk-a-much-longer-key', 'https://api.example.com/v1', 'sk-old', null]);
      const shown = await notice(page);
      assert.equal(shown.className, 'toast show err');
      assert.match(shown.text, /^转写设置未能保存: .+/);
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('the transcription choice and the channel are not kept: a reload starts at cloud and auto', async () => {
    const { page, context } = await open();
    try {
      await page.selectOption('#transcribe', 'small');
      await page.click('.nav-item[data-view="download"]');
      await page.selectOption('#channel', 'mirror');
      await page.reload();
      assert.deepEqual([await page.inputValue('#transcribe'), await page.inputValue('#channel')], ['cloud', 'auto']);
    } finally {
      await context.close();
    }
  });
});
