// The page's own window frame, its navigation, its theme and the tray events: the seven views
// with their titles, the theme stored under its key (and the older key read), the window
// buttons and the title-bar double-click against the shell stand-in's commands, what web
// mode hides, and the three tray events delivered through the shell's event API.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, newPage, startStandIn, startShellOrigin, openShellPage, callsOf, requestsFor,
  probePageFile, waitFor, sleep, notice, fillLocalStorage, pauseClock, settlesAt,
} from './support.mjs';

const VIEWS = [
  ['fetch', '抓取视频', '把 B 站视频变成带时间戳的 Markdown 笔记'],
  ['search', '搜索视频', '快速检索 B 站视频与 UP 主，一键载入抓取'],
  ['login', '登录 B 站', '扫码登录，或手动填写 SESSDATA'],
  ['api', 'API 设置', '云端转写 Key 与接口地址'],
  ['download', '下载渠道', 'whisper 依赖与模型下载渠道'],
  ['history', '历史记录', '浏览与重新查看本地已生成的笔记与关键帧'],
];
const NORMAL_ICON = [{ x: '1', y: '1', width: '8', height: '8', fill: 'none', strokeWidth: '1.2' }];
const RESTORE_ICON = [
  { x: '2.5', y: '0.5', width: '7', height: '7', fill: 'none', strokeWidth: '1.1' },
  { x: '0.5', y: '2.5', width: '7', height: '7', fill: 'surface', strokeWidth: '1.1' },
];
const CLOSE_NOTICE = '已最小化至系统托盘，右键托盘图标可退出或呼出';

let browser;
let standIn; // serves the page itself (web mode)
let shellOrigin; // the shell's own origin, answering with the page
let probeOrigin; // the shell's origin answering with the probe copy
let shellStandIn; // the backend behind the shell pages
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn();
  shellOrigin = await startShellOrigin();
  probeOrigin = await startShellOrigin({ page: probePageFile(['renderResult']) });
  shellStandIn = await startStandIn({ corsOrigins: [shellOrigin.origin, probeOrigin.origin] });
});
after(async () => {
  await browser?.close();
  await standIn?.stop();
  await shellStandIn?.stop();
  await shellOrigin?.stop();
  await probeOrigin?.stop();
});

const shown = (page) => page.evaluate(() => ({
  active: [...document.querySelectorAll('.nav-item.active')].map((el) => el.dataset.view),
  panes: [...document.querySelectorAll('.pane-left')].filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id),
  title: document.getElementById('page-title').textContent,
  sub: document.getElementById('page-sub').textContent,
}));

const maxIcon = (page) => page.evaluate(() => {
  const icon = document.getElementById('win-max-icon');
  const surface = getComputedStyle(document.documentElement).getPropertyValue('--bg-surface').trim();
  const hex = (rgb) => '#' + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
  return [...icon.querySelectorAll('rect')].map((r) => {
    const fill = getComputedStyle(r).fill;
    return {
      x: r.getAttribute('x'), y: r.getAttribute('y'), width: r.getAttribute('width'), height: r.getAttribute('height'),
      fill: fill === 'none' ? 'none' : (hex(fill) === surface ? 'surface' : fill),
      strokeWidth: r.getAttribute('stroke-width'),
    };
  });
});

// A shell page whose window is played by a small state: toggles flip it, the query reads it.
async function openWindowShell({ maximized = false, commands = {}, origin = shellOrigin, globals } = {}) {
  const win = { maximized };
  const opened = await openShellPage(browser, {
    standIn: shellStandIn,
    origin,
    globals,
    commands: {
      is_window_maximized: () => win.maximized,
      toggle_maximize_window: () => { win.maximized = !win.maximized; return win.maximized; },
      minimize_window: null,
      close_window: null,
      hide_to_tray: null,
      ...commands,
    },
  });
  await waitFor('the maximized query at load', () => callsOf(opened.calls, 'is_window_maximized').length === 1);
  return { ...opened, win };
}

describe('navigation', () => {
  test('each item shows only its pane, marks itself and sets its title and subtitle; the preview stays', async () => {
    const { page, context, pageErrors } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      // at load: the fetch view with the markup's subtitle, which differs from the view table's
      assert.deepEqual(await shown(page), { active: ['fetch'], panes: ['view-fetch'], title: '抓取视频', sub: '将 B 站视频变成带时间戳的 Markdown 笔记' });
      const preview = await page.evaluate(() => document.getElementById('pane-right').innerHTML);
      const order = await page.evaluate(() => [...document.querySelectorAll('.nav-item')].map((el) => [el.dataset.view, el.textContent.trim()]));
      assert.deepEqual(order, [...VIEWS, ['tips', '说明与设置']].map(([v, t]) => [v, t]));
      for (const [view, title, sub] of [...VIEWS.slice(1), ['tips', '说明与设置', null], VIEWS[0]]) {
        await page.click(`.nav-item[data-view="${view}"]`);
        const now = await shown(page);
        assert.deepEqual({ ...now, sub: sub === null ? null : now.sub }, { active: [view], panes: [`view-${view}`], title, sub }, view);
        if (sub === null) assert.match(now.sub, /lumora 0\.4\.7/);
      }
      assert.equal(await page.evaluate(() => document.getElementById('pane-right').innerHTML), preview);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test('opening the download view checks the dependencies each time, also when it is already shown', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      await standIn.clearLog();
      await page.click('.nav-item[data-view="download"]');
      await page.click('.nav-item[data-view="download"]');
      await waitFor('two dependency checks', async () => requestsFor(await standIn.log(), '/api/deps', 'GET').length === 2);
      await page.click('.nav-item[data-view="fetch"]');
      await sleep(200);
      assert.equal(requestsFor(await standIn.log(), '/api/deps', 'GET').length, 2);
    } finally {
      await context.close();
    }
  });

  test('opening the history view rebuilds the list from storage, also when it is already shown', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      const entry = (title) => ({ title, bvid: 'BV1' + title, cover: '', author: '', duration: '', path: '', time: 't', markdown: '# x', meta: {}, frames: [] });
      await page.evaluate((list) => localStorage.setItem('lumora-history', JSON.stringify(list)), [entry('甲')]);
      await page.click('.nav-item[data-view="history"]');
      const titles = () => page.evaluate(() => [...document.querySelectorAll('#history-list .search-title')].map((el) => el.textContent));
      assert.deepEqual(await titles(), ['甲']);
      await page.evaluate((list) => localStorage.setItem('lumora-history', JSON.stringify(list)), [entry('乙'), entry('甲')]);
      await page.click('.nav-item[data-view="history"]');
      assert.deepEqual(await titles(), ['乙', '甲']);
    } finally {
      await context.close();
    }
  });
});

describe('theme', () => {
  const look = (page) => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    icon: document.getElementById('theme-icon').textContent,
    text: document.getElementById('theme-text').textContent,
    stored: localStorage.getItem('lumora-theme'),
    old: localStorage.getItem('pellor-theme'),
  }));

  test('at load: the newer key, else the older one, else dark; the newer key is written, the older never', async () => {
    const cases = [
      { name: 'nothing stored', lumora: null, pellor: null, theme: 'dark' },
      { name: 'older key only', lumora: null, pellor: 'light', theme: 'light' },
      { name: 'newer key empty', lumora: '', pellor: 'light', theme: 'light' },
      { name: 'newer key wins', lumora: 'dark', pellor: 'light', theme: 'dark' },
      { name: 'newer light', lumora: 'light', pellor: null, theme: 'light' },
    ];
    for (const c of cases) {
      const { page, context } = await newPage(browser);
      try {
        await page.goto(standIn.webUrl());
        await page.evaluate(({ lumora, pellor }) => {
          localStorage.clear();
          if (lumora !== null) localStorage.setItem('lumora-theme', lumora);
          if (pellor !== null) localStorage.setItem('pellor-theme', pellor);
        }, c);
        await page.reload();
        const dark = c.theme === 'dark';
        assert.deepEqual(await look(page), {
          theme: c.theme, icon: dark ? '☀️' : '🌙', text: dark ? '浅色外观' : '深色外观', stored: c.theme, old: c.pellor,
        }, c.name);
      } finally {
        await context.close();
      }
    }
  });

  test('the button switches the theme at once, stores it, and the choice survives a reload', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      await page.click('#btn-theme');
      const light = await look(page);
      assert.deepEqual(light, { theme: 'light', icon: '🌙', text: '深色外观', stored: 'light', old: null });
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(248, 250, 252)');
      await page.reload();
      assert.deepEqual(await look(page), light);
      await page.click('#btn-theme');
      assert.deepEqual(await look(page), { theme: 'dark', icon: '☀️', text: '浅色外观', stored: 'dark', old: null });
    } finally {
      await context.close();
    }
  });

  test('with local storage full the theme is applied all the same, start-up goes on, and the user is told', async () => {
    const { page, context, pageErrors } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      await page.evaluate(() => { localStorage.clear(); localStorage.setItem('pellor-theme', 'light'); });
      await fillLocalStorage(page);
      // the notice's 2.8 s run on the page clock, so that a loaded machine cannot outlast them
      await pauseClock(page);
      await page.reload(); // lumora-theme has to be created, and cannot be
      assert.deepEqual(await look(page), { theme: 'light', icon: '🌙', text: '深色外观', stored: null, old: 'light' });
      const atLoad = await notice(page);
      assert.equal(atLoad.className, 'toast show err');
      assert.match(atLoad.text, /^外观设置未能保存: .+/);
      // the steps after the theme ran: navigation and the views' handlers are wired
      await page.click('.nav-item[data-view="login"]');
      assert.deepEqual((await shown(page)).panes, ['view-login']);
      await page.click('#btn-toggle-cookie');
      assert.equal(await page.textContent('#btn-toggle-cookie'), '隐藏');
      await page.click('#btn-theme');
      assert.deepEqual(await look(page), { theme: 'dark', icon: '☀️', text: '浅色外观', stored: null, old: 'light' });
      assert.equal((await notice(page)).className, 'toast show err');
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('an unknown stored value is applied as it is and the next press gives dark', async () => {
    const { page, context } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      await page.evaluate(() => localStorage.setItem('lumora-theme', 'sepia'));
      await page.reload();
      assert.deepEqual(await look(page), { theme: 'sepia', icon: '🌙', text: '深色外观', stored: 'sepia', old: null });
      await page.click('#btn-theme');
      assert.equal((await look(page)).theme, 'dark');
    } finally {
      await context.close();
    }
  });

  test('the markup\'s own values stand until the script runs', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    try {
      const page = await context.newPage();
      await page.goto(standIn.webUrl());
      const markup = await page.evaluate(() => [document.documentElement.dataset.theme,
        document.getElementById('theme-text').textContent, document.getElementById('theme-icon').textContent]);
      assert.deepEqual(markup, ['dark', '切换外观', '🌙']);
    } finally {
      await context.close();
    }
  });
});

describe('window controls in the shell', () => {
  test('the three buttons invoke their commands without arguments; the icon follows the toggle', async () => {
    const { page, context, calls, pageErrors } = await openWindowShell();
    try {
      assert.deepEqual(await maxIcon(page), NORMAL_ICON);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('win-controls')).display), 'flex');
      await page.click('#win-min');
      await waitFor('minimize', () => callsOf(calls, 'minimize_window').length === 1);
      await page.click('#win-max');
      await waitFor('the restore icon', async () => (await maxIcon(page)).length === 2);
      assert.deepEqual(await maxIcon(page), RESTORE_ICON);
      await page.click('#win-max');
      await waitFor('the normal icon', async () => (await maxIcon(page)).length === 1);
      assert.deepEqual(await maxIcon(page), NORMAL_ICON);
      await page.click('#win-close');
      await waitFor('the close notice', async () => (await notice(page)).text === CLOSE_NOTICE);
      assert.deepEqual(await notice(page), { text: CLOSE_NOTICE, className: 'toast show info' });
      for (const cmd of ['minimize_window', 'toggle_maximize_window', 'close_window', 'is_window_maximized']) {
        assert.ok(callsOf(calls, cmd).every((c) => JSON.stringify(c.args) === '{}'), cmd);
      }
      assert.equal(callsOf(calls, 'toggle_maximize_window').length, 2);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test('the maximized query at load: true draws the restore icon; no boolean or a failure keeps the normal one', async () => {
    const cases = [
      ['true', () => true, RESTORE_ICON],
      ['false', () => false, NORMAL_ICON],
      ['a text', () => 'true', NORMAL_ICON],
      ['a rejection', () => { throw 'window gone'; }, NORMAL_ICON],
    ];
    for (const [name, answer, icon] of cases) {
      const { page, context } = await openWindowShell({ commands: { is_window_maximized: answer } });
      try {
        await settlesAt(`the icon after ${name}`, () => maxIcon(page), icon, name);
      } finally {
        await context.close();
      }
    }
  });

  test('failures: minimize and toggle warn and keep the icon; a failed close closes the page window without a notice', async () => {
    const { page, context, calls, consoleLines } = await openWindowShell({
      commands: {
        minimize_window: () => { throw 'minimize refused'; },
        toggle_maximize_window: () => { throw 'toggle refused'; },
        close_window: () => { throw 'close refused'; },
      },
    });
    try {
      await page.evaluate(() => { window.__closes = 0; window.close = () => { window.__closes += 1; }; });
      await page.click('#win-min');
      await page.click('#win-max');
      await page.click('#win-close');
      await waitFor('the page window close', () => page.evaluate(() => window.__closes === 1));
      await waitFor('two warnings', () => consoleLines.filter((l) => l.type === 'warning' && /refused/.test(l.text)).length === 2);
      const warned = consoleLines.filter((l) => l.type === 'warning').map((l) => l.text).join('\n');
      assert.match(warned, /minimize refused/);
      assert.match(warned, /toggle refused/);
      assert.deepEqual(await maxIcon(page), NORMAL_ICON);
      assert.deepEqual(await notice(page), { text: '', className: 'toast' });
      assert.equal(callsOf(calls, 'close_window').length, 1);
    } finally {
      await context.close();
    }
  });

  test('a double-click on the title bar presses win-max once; inside the buttons it adds no toggle', async () => {
    const { page, context, calls, win } = await openWindowShell();
    try {
      const toggles = () => callsOf(calls, 'toggle_maximize_window').length;
      await page.dblclick('#titlebar-app-name');
      await waitFor('one toggle', async () => toggles() === 1 && (await maxIcon(page)).length === 2);
      assert.equal(win.maximized, true);
      await page.dblclick('#titlebar-app-name');
      await waitFor('the second toggle', async () => toggles() === 2 && (await maxIcon(page)).length === 1);
      assert.equal(win.maximized, false);
      // the status dot carries no drag mark, but is in the bar: one toggle
      await page.dblclick('#titlebar-status .status-dot');
      await waitFor('the third toggle', () => toggles() === 3);
      // inside the buttons each click acts as a press of the button under it, nothing more
      await page.dblclick('#win-min');
      await waitFor('two minimizes', () => callsOf(calls, 'minimize_window').length === 2);
      await sleep(200);
      assert.equal(toggles(), 3);
      await page.dblclick('#win-max');
      await waitFor('two presses of win-max', () => toggles() === 5);
      await sleep(200);
      assert.equal(toggles(), 5);
      assert.equal(win.maximized, true);
    } finally {
      await context.close();
    }
  });

  test('the sidebar tray button hides to the tray with a notice; a failure shows nothing', async () => {
    for (const [name, answer, expected] of [
      ['success', null, { text: '已最小化至系统托盘', className: 'toast show ok' }],
      ['failure', () => { throw 'no tray'; }, { text: '', className: 'toast' }],
    ]) {
      const { page, context, calls } = await openWindowShell({ commands: { hide_to_tray: answer } });
      try {
        assert.equal(await page.isVisible('#btn-minimize-tray'), true, name);
        await page.click('#btn-minimize-tray');
        await waitFor('hide_to_tray', () => callsOf(calls, 'hide_to_tray').length === 1);
        await settlesAt(`the notice after ${name}`, () => notice(page), expected, name);
        assert.deepEqual(callsOf(calls, 'hide_to_tray')[0].args, {});
      } finally {
        await context.close();
      }
    }
  });
});

describe('web mode', () => {
  test('window buttons and the tray button are hidden, and a double-click on the title bar does nothing', async () => {
    const { page, context, pageErrors } = await newPage(browser);
    try {
      await page.goto(standIn.webUrl());
      const hidden = await page.evaluate(() => ['win-controls', 'btn-minimize-tray'].map((id) => getComputedStyle(document.getElementById(id)).display));
      assert.deepEqual(hidden, ['none', 'none']);
      const before = await maxIcon(page);
      await page.dblclick('#titlebar-app-name');
      await page.evaluate(() => document.getElementById('win-max').click());
      await page.evaluate(() => document.getElementById('btn-minimize-tray').click());
      await sleep(100);
      assert.deepEqual(await maxIcon(page), before);
      assert.deepEqual(await notice(page), { text: '', className: 'toast' });
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });
});

describe('tray events', () => {
  const listened = (page) => page.evaluate(() => window.__LUMORA__.event.listened.slice());
  const emit = (page, name) => page.evaluate((n) => window.__LUMORA__.event.emit(n, { ignored: true }), name);

  test('the page listens to the three events once', async () => {
    const { page, context } = await openWindowShell();
    try {
      await settlesAt('the three listeners', async () => (await listened(page)).sort(), ['tray-open-about', 'tray-open-folder', 'tray-quick-grab']);
    } finally {
      await context.close();
    }
  });

  test('"tray-open-about" shows the tips view with its title', async () => {
    const { page, context } = await openWindowShell();
    try {
      await emit(page, 'tray-open-about');
      const now = await shown(page);
      assert.deepEqual([now.active, now.panes, now.title], [['tips'], ['view-tips'], '说明与设置']);
    } finally {
      await context.close();
    }
  });

  test('"tray-quick-grab" pastes the clipboard text into the target field', async () => {
    const { page, context } = await openWindowShell();
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shellOrigin.origin });
      await page.evaluate(() => navigator.clipboard.writeText('  https://www.bilibili.com/video/BV1xx411c7mD  '));
      await emit(page, 'tray-quick-grab');
      await waitFor('the pasted target', () => page.evaluate(() => document.getElementById('target').value === 'https://www.bilibili.com/video/BV1xx411c7mD'));
      assert.deepEqual(await notice(page), { text: '已从剪贴板填入链接', className: 'toast show ok' });
    } finally {
      await context.close();
    }
  });

  test('"tray-open-folder" does nothing without a note and opens the note\'s folder once one is shown', async () => {
    const { page, context, calls } = await openWindowShell({ origin: probeOrigin, commands: { open_folder: null } });
    try {
      await emit(page, 'tray-open-folder');
      await sleep(150);
      assert.equal(callsOf(calls, 'open_folder').length, 0);
      await page.evaluate(() => window.__probe.renderResult({ markdown: '# 笔记', path: '/home/u/notes/a.md' }));
      await emit(page, 'tray-open-folder');
      await waitFor('open_folder', () => callsOf(calls, 'open_folder').length === 1);
      assert.deepEqual(callsOf(calls, 'open_folder')[0].args, { path: '/home/u/notes/a.md' });
    } finally {
      await context.close();
    }
  });

  test('without the event API no event is heard and the rest works', async () => {
    const { page, context, calls, pageErrors } = await openWindowShell({ globals: ['ipc'] });
    try {
      assert.equal(await page.evaluate(() => window.__LUMORA__), undefined);
      await page.click('#win-max');
      await waitFor('the toggle', () => callsOf(calls, 'toggle_maximize_window').length === 1);
      await page.click('.nav-item[data-view="tips"]');
      assert.equal((await shown(page)).title, '说明与设置');
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });
});
