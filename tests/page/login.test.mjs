// The video-site login: the QR login against the stand-in (its own answers and scripted
// statuses), polled every 2 s on the fake clock until a final status; failures of the start
// and of a poll; a slow backend (one poll at a time, nothing after the final answer) and
// answers that arrive after a new QR login; an "ok" without a cookie; and the cookie field
// with its storage keys, show/hide, save and clear, also with local storage full.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor, relay, pauseClock, waitFor, sleep,
  notice, fillLocalStorage, holdRequests,
} from './support.mjs';

const KEY = 'lumora-cookie';
const OLD_KEY = 'pellor-cookie';
const QR = 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=';

let browser;
let standIn;
let shellOrigin;
let shellStandIn;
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

// A fresh page in web mode on the fake clock, with local storage seeded before the page's
// script reads it, the login view shown and the log empty.
async function openLogin({ script = {}, storage = {} } = {}) {
  await standIn.script(script);
  const opened = await newPage(browser);
  await pauseClock(opened.page);
  await opened.page.goto(standIn.webUrl());
  if (Object.keys(storage).length) {
    await opened.page.evaluate((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
    await opened.page.reload();
  }
  await opened.page.click('.nav-item[data-view="login"]');
  await standIn.clearLog();
  return opened;
}

const status = (page) => page.textContent('#login-status');
const waitForStatus = (page, text) => waitFor(`the status ${text}`, async () => (await status(page)) === text);
const polls = async (s = standIn) => requestsFor(await s.log(), '/api/login/poll');
const waitForPolls = (n, s = standIn) => waitFor(`${n} polls`, async () => (await polls(s)).length === n);
const cookieState = (page) => page.evaluate(([k, o]) => ({
  field: document.getElementById('cookie').value,
  type: document.getElementById('cookie').type,
  stored: localStorage.getItem(k),
  old: localStorage.getItem(o),
}), [KEY, OLD_KEY]);
const qrState = (page) => page.evaluate(() => {
  const img = document.getElementById('login-qr');
  const link = document.getElementById('login-qr-link');
  return { img: img.classList.contains('hidden') ? null : img.getAttribute('src'), link: link.classList.contains('hidden') ? null : link.getAttribute('href') };
});

// Starts a QR login and waits until the page waits for the scan.
async function startQr(page) {
  await page.click('#btn-login-qr');
  await waitForStatus(page, '等待扫码…');
}

// Steps the clock by `ms` and gives any request sent meanwhile time to arrive.
async function step(page, ms) {
  await page.clock.runFor(ms);
  await sleep(150);
}

// Steps the clock one tick at a time until the n-th poll has reached the backend. A tick
// that comes while the page still waits for the answer before sends nothing, and a poll
// can only be answered after it has arrived, so this never runs past the n-th.
async function pollUntil(page, n, s = standIn) {
  await waitFor(`poll ${n}`, async () => {
    if ((await polls(s)).length >= n) return true;
    await page.clock.runFor(2000);
    return false;
  }, { interval: 50 });
  assert.equal((await polls(s)).length, n);
}

describe('QR login', () => {
  test('against the stand-in\'s answers: polls every 2 s, shows each status, stores the cookie and stops', async () => {
    const { page, context, consoleLines } = await openLogin();
    try {
      await startQr(page);
      const qr = await qrState(page);
      assert.match(qr.img, /^data:image\/svg\+xml;base64,/);
      assert.match(qr.link, new RegExp(`^http://127\\.0\\.0\\.1:${standIn.port}/standin/qr\\?key=standin-qr-\\d+$`));

      await step(page, 1999);
      assert.equal((await polls()).length, 0, 'nothing before 2 s');
      await page.clock.runFor(1);
      await waitForPolls(1);
      const key = new URL((await polls())[0].path, 'http://x').searchParams.get('key');
      assert.equal((await polls())[0].path, `/api/login/poll?key=${encodeURIComponent(key)}`);
      await sleep(100);
      assert.equal(await status(page), '等待扫码…');

      await step(page, 1999);
      assert.equal((await polls()).length, 1);
      await pollUntil(page, 2);
      await waitForStatus(page, '已扫码，请在手机上确认登录');

      await page.clock.runFor(2000);
      await waitForStatus(page, '已登录：替身用户');
      const cookie = `SESSDATA=${key}; bili_jct=standin`;
      assert.deepEqual(await cookieState(page), { field: cookie, type: 'password', stored: cookie, old: null });
      assert.deepEqual(await qrState(page), { img: null, link: qr.link }, 'the code goes, the link stays');

      await step(page, 10000);
      assert.equal((await polls()).length, 3, 'no poll after the login');

      await page.reload();
      assert.equal((await cookieState(page)).field, cookie, 'a reload shows the stored cookie');
      assert.ok(!consoleLines.some((l) => l.text.includes(key)), 'the cookie is never written to the console');
    } finally {
      await context.close();
    }
  });

  test('each poll answer: final statuses end the poll, others show their message and go on', async () => {
    const cases = [
      ['ok with a user name', { status: 'ok', cookie: ' c1 ', user: { name: '小明' } }, '已登录：小明', false, ' c1 '],
      ['ok without user', { status: 'ok', cookie: 'c2' }, '已登录', false, 'c2'],
      ['ok with an empty name', { status: 'ok', cookie: 'c3', user: { name: '' } }, '已登录', false, 'c3'],
      ['expired without message', { status: 'expired' }, '登录失败，请刷新二维码', false],
      ['error with a message', { status: 'error', message: '二维码已被使用' }, '二维码已被使用', false],
      ['another status with a message', { status: 'scanned', message: '已扫码' }, '已扫码', true],
      ['no status, no message', {}, '等待扫码…', true],
      ['a message with markup', { status: 'waiting', message: '<b>请扫码</b>' }, '<b>请扫码</b>', true],
    ];
    const { page, context } = await openLogin();
    try {
      for (const [name, body, text, goesOn, cookie] of cases) {
        await standIn.script({ 'GET /api/login/qr': { body: { key: 'k-1', image: QR } }, 'GET /api/login/poll': { body } });
        await page.evaluate(() => { document.getElementById('cookie').value = 'before'; });
        await startQr(page);
        await standIn.clearLog();
        await page.clock.runFor(2000);
        await waitForPolls(1);
        await waitForStatus(page, text);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#login-status *').length), 0, `${name}: plain text`);
        if (goesOn) {
          await pollUntil(page, 3);
        } else {
          await step(page, 4000);
          assert.equal((await polls()).length, 1, `${name}: the poll stops`);
        }
        const state = await cookieState(page);
        assert.equal(state.field, cookie === undefined ? 'before' : cookie, `${name}: cookie field`);
        if (cookie !== undefined) assert.equal(state.stored, cookie, `${name}: stored unchanged`);
        assert.equal((await qrState(page)).img === null, cookie !== undefined, `${name}: the code is hidden only after a login`);
      }
    } finally {
      await context.close();
    }
  });

  test('a failed poll shows "轮询失败：" and the polling goes on; the next answer replaces the failure', async () => {
    const { page, context } = await openLogin({
      script: {
        'GET /api/login/qr': { body: { key: 'k f', image: QR } },
        'GET /api/login/poll': [
          { status: 500, body: { error: '后端忙' } },
          { close: true },
          { body: { status: 'waiting', message: '请用手机确认' } },
        ],
      },
    });
    try {
      await startQr(page);
      await page.clock.runFor(2000);
      await waitForStatus(page, '轮询失败：后端忙');
      assert.equal((await polls())[0].path, '/api/login/poll?key=k%20f');
      await page.clock.runFor(2000);
      await waitFor('the transport failure', async () => /^轮询失败：.+/.test(await status(page)) && (await status(page)) !== '轮询失败：后端忙');
      await page.clock.runFor(2000);
      await waitForStatus(page, '请用手机确认');
      await step(page, 2000);
      assert.equal((await polls()).length, 4);
    } finally {
      await context.close();
    }
  });

  test('a failed start shows "生成失败：" and starts no poll; what was shown stays', async () => {
    const { page, context } = await openLogin({
      script: { 'GET /api/login/qr': [{ body: { key: 'k1', image: QR, url: 'https://passport.example/qr?k=1' } }, { body: { error: '无法连接 B 站' } }, { status: 500, body: 'oops', contentType: 'text/plain' }] },
    });
    try {
      await startQr(page);
      const shown = await qrState(page);
      assert.deepEqual(shown, { img: QR, link: 'https://passport.example/qr?k=1' });
      for (const text of ['生成失败：无法连接 B 站', '生成失败：请求失败 (HTTP 500)']) {
        await page.click('#btn-login-qr');
        await waitForStatus(page, text);
        assert.deepEqual(await qrState(page), shown);
      }
      await step(page, 6000);
      assert.equal((await polls()).length, 0, 'the earlier poll ended with the click, and no new one started');
    } finally {
      await context.close();
    }
  });

  test('a start answer without key waits without polling; a link that is no web address is not shown', async () => {
    const { page, context } = await openLogin({
      script: { 'GET /api/login/qr': { body: { image: QR, url: 'javascript:window.__pwned=1' } } },
    });
    try {
      await startQr(page);
      assert.deepEqual(await qrState(page), { img: QR, link: null });
      await step(page, 6000);
      assert.equal((await polls()).length, 0);
      assert.equal(await status(page), '等待扫码…');
    } finally {
      await context.close();
    }
  });

  test('a new click stops the running poll before its start request is sent', async () => {
    const { page, context } = await openLogin({
      script: {
        'GET /api/login/qr': [{ body: { key: 'first', image: QR } }, { body: { key: 'second', image: QR } }],
        'GET /api/login/poll': { body: { status: 'waiting' } },
      },
    });
    try {
      const secondStart = await holdRequests(page, '**/api/login/qr', { from: 2 });
      await startQr(page);
      await page.clock.runFor(2000);
      await waitForPolls(1);
      await page.click('#btn-login-qr');
      assert.equal(await status(page), '正在生成二维码…');
      await waitFor('the new start request', () => secondStart.held() === 1);
      await step(page, 4000); // while the new start is awaited
      assert.equal((await polls()).length, 1);
      assert.equal(await status(page), '正在生成二维码…');
      secondStart.release();
      await waitForStatus(page, '等待扫码…');
      await page.clock.runFor(2000);
      await waitForPolls(2);
      const log = (await standIn.log()).map((e) => e.path);
      assert.deepEqual(log, ['/api/login/qr', '/api/login/poll?key=first', '/api/login/qr', '/api/login/poll?key=second']);
    } finally {
      await context.close();
    }
  });

  test('shell mode: both requests go through the relay', async () => {
    const { page, context, calls } = await openShellPage(browser, { standIn: shellStandIn, origin: shellOrigin, clock: true });
    try {
      await page.click('.nav-item[data-view="login"]');
      await startQr(page);
      await page.clock.runFor(2000);
      await waitForPolls(1, shellStandIn);
      const relayed = callsOf(calls, 'backend_api').map((c) => c.args.path).filter((p) => p.startsWith('/api/login/'));
      assert.equal(relayed[0], '/api/login/qr');
      assert.match(relayed[1], /^\/api\/login\/poll\?key=standin-qr-\d+$/);
    } finally {
      await context.close();
    }
  });
});

describe('what a login stores', () => {
  const SAVED = 'SESSDATA=saved';
  const NO_COOKIE = '登录应答中没有凭据，已保留原有凭据，请刷新二维码重试';

  test('an "ok" without a cookie text keeps the saved cookie, says the answer carried none and ends the poll', async () => {
    const cases = [
      ['no cookie', { status: 'ok', user: { name: '小明' } }],
      ['an object', { status: 'ok', cookie: { SESSDATA: 'x' } }],
      ['a number', { status: 'ok', cookie: 42 }],
      ['empty text', { status: 'ok', cookie: '' }],
      ['blanks', { status: 'ok', cookie: '  ' }],
    ];
    const { page, context } = await openLogin({ storage: { [KEY]: SAVED } });
    try {
      for (const [name, body] of cases) {
        await standIn.script({ 'GET /api/login/qr': { body: { key: 'k-1', image: QR } }, 'GET /api/login/poll': { body } });
        await startQr(page);
        await standIn.clearLog();
        await page.clock.runFor(2000);
        await waitForStatus(page, NO_COOKIE);
        assert.deepEqual(await cookieState(page), { field: SAVED, type: 'password', stored: SAVED, old: null }, name);
        await step(page, 4000);
        assert.equal((await polls()).length, 1, `${name}: the poll ended`);
      }
    } finally {
      await context.close();
    }
  });

  test('with local storage full a QR login still logs in and says the cookie was not saved; so does saving by hand', async () => {
    const fresh = 'SESSDATA=a-new-and-longer-cookie; bili_jct=1';
    const { page, context, pageErrors } = await openLogin({
      storage: { [KEY]: SAVED },
      script: { 'GET /api/login/poll': { body: { status: 'ok', cookie: fresh, user: { name: '满' } } } },
    });
    try {
      await fillLocalStorage(page);
      await startQr(page);
      await page.clock.runFor(2000);
      await waitForStatus(page, '已登录：满');
      const state = await cookieState(page);
      assert.equal(state.field, fresh, 'the field holds the new cookie for this run');
      assert.equal(state.stored, SAVED, 'the stored cookie is the one before');
      const shown = await notice(page);
      assert.equal(shown.className, 'toast show err');
      assert.match(shown.text, /^登录凭据未能保存: .+/);
      assert.equal((await qrState(page)).img, null);
      await step(page, 4000);
      assert.equal((await polls()).length, 1, 'the poll ended with the login');

      await page.fill('#cookie', ' SESSDATA=typed-by-hand-and-much-longer ');
      await page.click('#btn-save-cookie');
      const saved = await notice(page);
      assert.equal(saved.className, 'toast show err');
      assert.match(saved.text, /^凭据保存失败: .+/);
      assert.deepEqual(await cookieState(page), { field: ' SESSDATA=typed-by-hand-and-much-longer ', type: 'password', stored: SAVED, old: null });
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await context.close();
    }
  });
});

describe('a slow backend and late answers', () => {
  // The relay holds every poll until the test answers it, as a backend that answers after
  // many seconds would (in the shell each held call keeps the shell's event loop busy).
  async function openHeldPolls() {
    const held = [];
    const opened = await openShellPage(browser, {
      standIn: shellStandIn, origin: shellOrigin, clock: true,
      commands: {
        backend_api: (args) => {
          if (args.path === '/api/login/qr') return JSON.stringify({ key: 'k', image: QR });
          if (!args.path.startsWith('/api/login/poll')) return relay(shellStandIn.port, args);
          return new Promise((resolve) => held.push(resolve));
        },
      },
    });
    const relayedPolls = () => callsOf(opened.calls, 'backend_api').filter((c) => c.args.path.startsWith('/api/login/poll')).length;
    const answer = (i, body) => held[i](JSON.stringify(body));
    await opened.page.click('.nav-item[data-view="login"]');
    await startQr(opened.page);
    return { ...opened, relayedPolls, answer };
  }

  test('while a poll is pending the ticks send nothing; after the final answer nothing is sent', async () => {
    const { page, context, relayedPolls, answer } = await openHeldPolls();
    try {
      await page.clock.runFor(2000);
      await waitFor('the first poll', () => relayedPolls() === 1);
      await step(page, 6000); // three ticks while it waits
      assert.equal(relayedPolls(), 1, 'no tick sends while a poll is pending');
      answer(0, { status: 'waiting', message: '已扫码' });
      await waitForStatus(page, '已扫码');
      await page.clock.runFor(2000);
      await waitFor('the next poll once answered', () => relayedPolls() === 2);
      await step(page, 4000);
      assert.equal(relayedPolls(), 2);
      answer(1, { status: 'expired', message: '二维码已过期' });
      await waitForStatus(page, '二维码已过期');
      await step(page, 20000);
      assert.equal(relayedPolls(), 2, 'nothing after the final answer');
    } finally {
      await context.close();
    }
  });

  test('a login answered late still counts, and ends the poll', async () => {
    const { page, context, relayedPolls, answer } = await openHeldPolls();
    try {
      await page.clock.runFor(2000);
      await waitFor('the first poll', () => relayedPolls() === 1);
      await step(page, 10000);
      answer(0, { status: 'ok', cookie: 'c-late', user: { name: '迟到' } });
      await waitForStatus(page, '已登录：迟到');
      assert.equal((await cookieState(page)).stored, 'c-late');
      await step(page, 10000);
      assert.equal(relayedPolls(), 1);
    } finally {
      await context.close();
    }
  });

  test('a new QR login polls while a poll of the earlier one is pending; that late answer is dropped', async () => {
    const { page, context, relayedPolls, answer } = await openHeldPolls();
    try {
      await page.clock.runFor(2000);
      await waitFor('the first poll', () => relayedPolls() === 1);
      await startQr(page);
      await page.clock.runFor(2000);
      await waitFor('the new login\'s poll', () => relayedPolls() === 2);
      answer(0, { status: 'ok', cookie: 'c-old' });
      await sleep(300);
      assert.equal(await status(page), '等待扫码…');
      assert.equal((await cookieState(page)).stored, null);
      answer(1, { status: 'waiting', message: '新的等待' });
      await waitForStatus(page, '新的等待');
    } finally {
      await context.close();
    }
  });

  test('a poll answer of an earlier QR login arriving after a new one started is dropped', async () => {
    const { page, context } = await openLogin({
      script: {
        'GET /api/login/qr': [{ body: { key: 'old', image: QR } }, { body: { key: 'new', image: QR } }],
        'GET /api/login/poll?key=old': { body: { status: 'ok', cookie: 'c-old', user: { name: '旧' } } },
        'GET /api/login/poll?key=new': { body: { status: 'waiting', message: '新的等待' } },
      },
    });
    try {
      // The old poll is held at the browser until the new start has been answered.
      const oldPoll = await holdRequests(page, /\/api\/login\/poll\?key=old/);
      await startQr(page);
      await page.clock.runFor(2000);
      await waitFor('the old poll on its way', () => oldPoll.held() === 1);
      await startQr(page);
      const arrived = page.waitForEvent('requestfinished', (r) => r.url().includes('key=old'));
      oldPoll.release();
      await arrived;
      await sleep(300); // for the page to take the old answer in
      assert.equal(await status(page), '等待扫码…');
      assert.deepEqual(await cookieState(page), { field: '', type: 'password', stored: null, old: null });
      await page.clock.runFor(2000);
      await waitForStatus(page, '新的等待');
    } finally {
      await context.close();
    }
  });

  test('the answer of an earlier start arriving after a new click is dropped', async () => {
    const { page, context } = await openLogin({
      script: {
        // Answers in the order the requests reach the stand-in: the first click's is held
        // at the browser until the second click's has been answered.
        'GET /api/login/qr': [{ body: { error: '第二次失败' } }, { body: { key: 'slow', image: QR, url: 'https://passport.example/slow' } }],
      },
    });
    try {
      const firstStart = await holdRequests(page, '**/api/login/qr', { upTo: 1 });
      await page.click('#btn-login-qr');
      await waitFor('the first start on its way', () => firstStart.held() === 1);
      await page.click('#btn-login-qr');
      await waitForStatus(page, '生成失败：第二次失败');
      const arrived = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/login/qr'));
      firstStart.release();
      await arrived;
      await sleep(300); // for the page to take the first answer in
      assert.equal(await status(page), '生成失败：第二次失败');
      assert.deepEqual(await qrState(page), { img: null, link: null });
      await step(page, 4000);
      assert.equal((await polls()).length, 0);
    } finally {
      await context.close();
    }
  });
});

describe('the cookie field', () => {
  test('at load shows the stored cookie, the older key while the newer one is missing or empty', async () => {
    const cases = [
      [{ [KEY]: 'SESSDATA=new', [OLD_KEY]: 'SESSDATA=old' }, 'SESSDATA=new'],
      [{ [KEY]: '', [OLD_KEY]: 'SESSDATA=old' }, 'SESSDATA=old'],
      [{ [OLD_KEY]: 'SESSDATA=old' }, 'SESSDATA=old'],
      [{}, ''],
    ];
    for (const [storage, shown] of cases) {
      const { page, context } = await openLogin({ storage });
      try {
        assert.deepEqual(await page.evaluate(() => [document.getElementById('cookie').value, document.getElementById('cookie').type]), [shown, 'password'], JSON.stringify(storage));
      } finally {
        await context.close();
      }
    }
  });

  test('show and hide alternate without changing the text or storing it; typing stores nothing', async () => {
    const { page, context } = await openLogin();
    try {
      await page.fill('#cookie', ' SESSDATA=typed ');
      for (const [type, label] of [['text', '隐藏'], ['password', '显示'], ['text', '隐藏']]) {
        await page.click('#btn-toggle-cookie');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('cookie').type, document.getElementById('btn-toggle-cookie').textContent]), [type, label]);
        assert.deepEqual(await cookieState(page), { field: ' SESSDATA=typed ', type, stored: null, old: null });
      }
    } finally {
      await context.close();
    }
  });

  test('saving stores the text without surrounding blanks, also an empty one; the field keeps its text', async () => {
    const { page, context } = await openLogin({ storage: { [OLD_KEY]: 'SESSDATA=old' } });
    try {
      await page.fill('#cookie', '  SESSDATA=abc; bili_jct=1  ');
      await page.click('#btn-save-cookie');
      assert.deepEqual(await cookieState(page), { field: '  SESSDATA=abc; bili_jct=1  ', type: 'password', stored: 'SESSDATA=abc; bili_jct=1', old: 'SESSDATA=old' });
      assert.deepEqual(await notice(page), { text: '凭据已保存到本地存储', className: 'toast show ok' });
      await page.reload();
      assert.equal((await cookieState(page)).field, 'SESSDATA=abc; bili_jct=1');

      await page.click('.nav-item[data-view="login"]');
      await page.fill('#cookie', '   ');
      await page.click('#btn-save-cookie');
      assert.equal((await cookieState(page)).stored, '');
      await page.reload();
      assert.equal((await cookieState(page)).field, 'SESSDATA=old', 'an empty saved cookie lets the older key show');
    } finally {
      await context.close();
    }
  });

  test('clearing empties the field and removes both keys, so a reload shows nothing', async () => {
    for (const storage of [{ [KEY]: 'SESSDATA=new', [OLD_KEY]: 'SESSDATA=old' }, { [OLD_KEY]: 'SESSDATA=old' }]) {
      const { page, context } = await openLogin({ storage });
      try {
        await page.click('#btn-clear-cookie');
        assert.deepEqual(await cookieState(page), { field: '', type: 'password', stored: null, old: null });
        assert.deepEqual(await notice(page), { text: '已清除凭据', className: 'toast show info' });
        await page.reload();
        assert.equal((await cookieState(page)).field, '');
      } finally {
        await context.close();
      }
    }
  });
});
