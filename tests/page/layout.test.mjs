// The page's markup and look in a real browser: every element and text the views need, what
// is hidden at load, the two themes, the regions' sizes at the window's normal and minimum
// size, and the component rules that are easy to break (hidden, ellipses, selection, order).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, startStandIn } from './support.mjs';

let browser;
let standIn;
let page;
let context;
before(async () => {
  browser = await launchBrowser();
  standIn = await startStandIn();
  ({ page, context } = await newPage(browser));
  await page.goto(standIn.webUrl());
});
after(async () => {
  await context?.close();
  await browser?.close();
  await standIn?.stop();
});

// Runs fn in a fresh page of the given size and theme.
async function inPage({ width = 1220, height = 820, theme } = {}, fn) {
  const p = await newPage(browser, { viewport: { width, height } });
  try {
    await p.page.goto(standIn.webUrl());
    if (theme) await p.page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    return await fn(p.page);
  } finally {
    await p.context.close();
  }
}

describe('markup', () => {
  test('every id the script and the views use exists exactly once', async () => {
    const ids = [
      'custom-titlebar', 'titlebar-left', 'titlebar-app-icon', 'titlebar-app-name', 'titlebar-app-ver', 'titlebar-center',
      'titlebar-status', 'titlebar-status-text', 'titlebar-right', 'win-controls', 'win-min', 'win-max', 'win-max-icon', 'win-close',
      'app-body', 'tray-pill', 'btn-theme', 'theme-text', 'theme-icon', 'btn-minimize-tray',
      'topbar', 'page-title', 'page-sub', 'btn-copy', 'btn-open-file', 'btn-open-folder', 'content',
      'view-fetch', 'target', 'btn-paste-clip', 'page', 'frames', 'transcribe', 'outdir', 'pick-folder', 'go', 'go-text',
      'progress-card', 'step-1', 'step-2', 'step-3', 'step-4', 'progress-bar', 'progress-phase', 'progress-pct',
      'view-search', 'search-type-video', 'search-type-author', 'q', 'btn-search-go', 'search-results',
      'view-login', 'login-qr', 'btn-login-qr', 'login-status', 'login-qr-link', 'cookie', 'btn-toggle-cookie', 'btn-save-cookie', 'btn-clear-cookie',
      'view-api', 'asr-key', 'asr-base',
      'view-download', 'channel', 'whisper-status-badge', 'whisper-status-desc', 'btn-install-whisper', 'whisper-prog-wrap', 'whisper-prog-bar',
      'view-history', 'btn-clear-history', 'history-list', 'view-tips',
      'pane-right', 'current-file-label', 'studio-scroll', 'studio-empty', 'studio-content', 'video-hero', 'hero-cover', 'hero-title',
      'hero-author', 'hero-bvid', 'hero-duration', 'hero-views', 'md-render-container', 'gallery-container', 'raw-textarea',
      'lightbox-modal', 'lightbox-img', 'lightbox-caption', 'btn-lightbox-close', 'toast',
    ];
    const counts = await page.evaluate((list) => list.map((id) => document.querySelectorAll(`[id="${id}"]`).length), ids);
    assert.deepEqual(Object.fromEntries(ids.map((id, i) => [id, counts[i]])), Object.fromEntries(ids.map((id) => [id, 1])));
    const duplicates = await page.evaluate(() => {
      const seen = new Map();
      for (const el of document.querySelectorAll('[id]')) seen.set(el.id, (seen.get(el.id) || 0) + 1);
      return [...seen].filter(([, n]) => n > 1).map(([id]) => id);
    });
    assert.deepEqual(duplicates, []);
  });

  test('fixed texts', async () => {
    const texts = {
      'titlebar-app-icon': 'l', 'titlebar-app-name': 'lumora', 'titlebar-app-ver': 'v0.4.7', 'titlebar-status-text': '就绪',
      // the theme applied at load (dark) replaces the markup's "切换外观" and "🌙"
      'theme-text': '浅色外观', 'theme-icon': '☀️', 'btn-minimize-tray': '最小化到托盘🔕',
      'page-title': '抓取视频', 'page-sub': '将 B 站视频变成带时间戳的 Markdown 笔记',
      'btn-copy': '复制 Markdown', 'btn-open-file': '打开文件', 'btn-open-folder': '打开文件夹',
      'btn-paste-clip': '📋 剪贴板', 'pick-folder': '选择路径', 'go-text': '生成笔记',
      'progress-phase': '准备中…', 'progress-pct': '0%',
      'search-type-video': '搜索视频', 'search-type-author': '作者', 'btn-search-go': '搜索',
      'search-results': '🔍还没有搜索结果，输入关键词并回车开始搜索',
      'btn-login-qr': '生成二维码', 'login-status': '用 B 站手机客户端扫码', 'login-qr-link': '在浏览器打开二维码链接',
      'btn-toggle-cookie': '显示', 'btn-save-cookie': '保存凭据', 'btn-clear-cookie': '清除',
      'whisper-status-badge': '检测中…', 'whisper-status-desc': '正在检查本地 whisper 运行环境…', 'btn-install-whisper': '安装 whisper 依赖',
      'btn-clear-history': '清空历史', 'history-list': '',
      'current-file-label': '就绪', 'hero-title': '--', 'hero-author': 'UP: --', 'hero-bvid': '--', 'hero-duration': '--', 'hero-views': '--',
      'md-render-container': '', 'gallery-container': '', 'raw-textarea': '',
      'lightbox-caption': '关键帧预览', 'btn-lightbox-close': '关闭 (Esc)', 'toast': '',
    };
    const got = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent.replace(/\s+/g, ' ').trim()])), Object.keys(texts));
    const squeeze = (t) => t.replace(/\s+/g, ' ').trim();
    // texts that hold a sign beside a word are compared without the blank between them
    const norm = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, squeeze(v).replace(/ (?=[🔕🔍])|(?<=🔍) /gu, '')]));
    assert.deepEqual(norm(got), norm(texts));

    const studio = await page.evaluate(() => ({
      sign: document.querySelector('#studio-empty .empty-icon').textContent,
      heading: document.querySelector('#studio-empty h3').textContent,
      text: document.querySelector('#studio-empty p').textContent,
    }));
    assert.deepEqual(studio, {
      sign: '📝',
      heading: '还没有生成笔记',
      text: '在左侧填入 B 站视频链接或 BV 号，点击「生成笔记」即可在数秒内得到结构化 Markdown 笔记。',
    });
  });

  test('cards of every view, in order, with their titles and hints', async () => {
    const cards = await page.evaluate(() => [...document.querySelectorAll('.pane-left')].map((pane) => [pane.id,
      [...pane.querySelectorAll(':scope > .card')].map((c) => [c.querySelector('.card-title')?.textContent, c.querySelector('.card-hint')?.textContent ?? null])]));
    assert.deepEqual(cards, [
      ['view-fetch', [['目标视频', '支持链接 / BV 号 / av 号 / 分P'], ['解析方案与输出设置', null]]],
      ['view-search', [['搜索视频', '输入关键词即时检索']]],
      ['view-login', [['扫码登录', '推荐 · 用 B 站 App 扫一下'], ['登录 B 站', '可选 · 用于获取仅登录可见的字幕'], ['如何获取 SESSDATA？', null]]],
      ['view-api', [['云端转写 API', '只存在本机浏览器']]],
      ['view-download', [['下载渠道', null], ['Vosk 离线引擎', null], ['Faster-Whisper 深度模型', null]]],
      ['view-history', [['本地笔记历史', null]]],
      ['view-tips', [['关于 lumora v0.4.7', null]]],
    ]);
    const fixed = await page.evaluate(() => ({
      help: [...document.querySelectorAll('#view-login ol li')].map((li) => li.innerHTML),
      apiNote: document.querySelector('#view-api .note').textContent,
      vosk: (() => {
        const card = [...document.querySelectorAll('#view-download .card')][1];
        const badge = card.querySelector('.card-header .badge');
        return [badge.textContent, getComputedStyle(badge).color, getComputedStyle(badge).borderColor, card.querySelector('p').textContent];
      })(),
      tipsItems: [...document.querySelectorAll('#view-tips li')].map((li) => [li.querySelector('b').textContent, li.textContent]),
      tipsFirst: document.querySelector('#view-tips p').textContent.startsWith('lumora 是一款专为知识提炼与归档设计的 B 站视频笔记工具。'),
      clearInHeader: document.getElementById('btn-clear-history').parentElement.classList.contains('card-header'),
      progressInFetch: document.getElementById('progress-card').parentElement.id,
      resultsAfterCard: document.getElementById('search-results').previousElementSibling.classList.contains('card'),
      whisperBadgeInHeader: document.getElementById('whisper-status-badge').parentElement.classList.contains('card-header'),
    }));
    assert.equal(fixed.help.length, 4);
    assert.match(fixed.help[0], /^在电脑浏览器打开 \S+ 并登录你的账号。$/);
    assert.equal(fixed.help[1], '按键盘 <code>F12</code> 打开开发者工具，切换到 <b>应用 (Application)</b> 标签。');
    assert.equal(fixed.help[2], '在左侧展开 <b>Cookie</b>，找到 <code>SESSDATA</code>，复制其值并粘贴在上方。');
    assert.equal(fixed.help[3], '凭据仅保存在本机客户端，仅用于请求 B 站官方字幕 API。');
    assert.equal(fixed.apiNote, '本地识别（Vosk / whisper）不需要 Key；只有选云端 Gemini / Whisper API 时才需要填。');
    assert.deepEqual(fixed.vosk, ['已就绪', 'rgb(16, 185, 129)', 'rgb(16, 185, 129)', '客户端已内置中文模型 (42 MB)，无字幕视频可直接秒速转写，无需连接外部网络。']);
    assert.deepEqual(fixed.tipsItems, [
      ['原生托盘核心', '原生托盘核心：关闭窗口自动最小化至系统托盘，右键托盘图标可一键呼出或快速抓取剪贴板。'],
      ['原生文件对话框', '原生文件对话框：输出目录选择与打开文件直接调用 Windows 系统原生 API。'],
      ['智能关键帧抽帧', '智能关键帧抽帧：无需下载庞大视频，自动从 storyboard 抽取高画质时间轴缩略图并内嵌至文档。'],
    ]);
    assert.equal(fixed.tipsFirst, true);
    assert.equal(fixed.clearInHeader, true);
    assert.equal(fixed.progressInFetch, 'view-fetch');
    assert.equal(fixed.resultsAfterCard, true);
    assert.equal(fixed.whisperBadgeInHeader, true);
  });

  test('navigation: seven items in order, labels equal to the view titles, only fetch active, no focus', async () => {
    const nav = await page.evaluate(() => [...document.querySelectorAll('.nav-item')].map((el) => ({
      view: el.dataset.view,
      label: el.textContent.trim(),
      active: el.classList.contains('active'),
      tag: el.tagName,
      focusable: el.tabIndex >= 0,
      icon: (() => {
        const svg = el.querySelector('svg');
        const r = svg.getBoundingClientRect();
        return `${svg.getAttribute('viewBox')} ${svg.getAttribute('stroke-width')} ${r.width}x${r.height}`;
      })(),
    })));
    assert.deepEqual(nav.map((n) => [n.view, n.label, n.active]), [
      ['fetch', '抓取视频', true], ['search', '搜索视频', false], ['login', '登录 B 站', false], ['api', 'API 设置', false],
      ['download', '下载渠道', false], ['history', '历史记录', false], ['tips', '说明与设置', false],
    ]);
    for (const n of nav) {
      assert.equal(n.tag === 'BUTTON' || n.focusable, false, `${n.view} takes no focus`);
      assert.equal(n.icon, '0 0 24 24 2 17x17', n.view);
    }
  });

  test('form controls: kinds, start values, bounds, placeholders and options', async () => {
    const controls = await page.evaluate(() => Object.fromEntries(
      ['target', 'page', 'frames', 'outdir', 'q', 'cookie', 'asr-key', 'asr-base'].map((id) => {
        const el = document.getElementById(id);
        return [id, { type: el.type, value: el.value, min: el.min, max: el.max, placeholder: el.placeholder }];
      }),
    ));
    assert.deepEqual(controls, {
      target: { type: 'text', value: '', min: '', max: '', placeholder: '例如：BV1xx411c7mD 或粘贴 B 站链接' },
      page: { type: 'number', value: '1', min: '1', max: '', placeholder: '' },
      frames: { type: 'number', value: '6', min: '0', max: '30', placeholder: '' },
      outdir: { type: 'text', value: '', min: '', max: '', placeholder: '留空 = 默认当前目录' },
      q: { type: 'text', value: '', min: '', max: '', placeholder: '输入搜索词按回车，例如：Python 异步' },
      cookie: { type: 'password', value: '', min: '', max: '', placeholder: 'SESSDATA=...' },
      'asr-key': { type: 'password', value: '', min: '', max: '', placeholder: 'Gemini Key，或 OpenAI 兼容接口的 Key' },
      'asr-base': { type: 'text', value: '', min: '', max: '', placeholder: controls['asr-base'].placeholder },
    });
    assert.match(controls['asr-base'].placeholder, /^https:\/\/\S+\/v1$/);

    const labels = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.field > label')].map((l) => [l.htmlFor, l.textContent])));
    assert.deepEqual(labels, {
      page: '分 P 序号', frames: '关键帧数量', transcribe: '解析方案 (无字幕时兜底)', outdir: '笔记保存目录',
      cookie: 'SESSDATA / Cookie', 'asr-key': '转写 API Key', 'asr-base': '转写接口地址（Whisper 兼容时填写，可留空）',
    });

    const options = await page.evaluate(() => Object.fromEntries(['transcribe', 'channel'].map((id) => {
      const el = document.getElementById(id);
      return [id, { value: el.value, options: [...el.options].map((o) => [o.value, o.textContent]) }];
    })));
    assert.deepEqual(options, {
      transcribe: {
        value: 'cloud',
        options: [
          ['cloud', '云端转写（默认 · 需要 API Key）'], ['gemini', 'Gemini（Google · 音频直传）'],
          ['whisper-api', 'Whisper API（OpenAI 兼容接口）'], ['', '字幕优先 / 无字幕则不转写'],
          ['vosk-cn', 'Vosk 离线（可选 · 需安装模型）'], ['tiny', 'Whisper Tiny（本机）'],
          ['base', 'Whisper Base（本机）'], ['small', 'Whisper Small（本机）'],
        ],
      },
      channel: { value: 'auto', options: [['auto', '自动（完整版内置优先）'], ['mirror', 'hf-mirror 国内镜像'], ['official', 'HuggingFace 官方']] },
    });

    const pills = await page.evaluate(() => [...document.querySelectorAll('.pill')].map((p) => [p.dataset.frames, p.textContent, p.classList.contains('active')]));
    assert.deepEqual(pills, [['0', '不抽图 (0)', false], ['4', '精简 (4)', false], ['6', '标准 (6)', true], ['12', '详尽 (12)', false]]);
    assert.equal(await page.evaluate(() => document.querySelector('.preset-label').textContent), '常用预设:');

    const tabs = await page.evaluate(() => [...document.querySelectorAll('.view-tab')].map((t) => [t.dataset.tab, t.textContent, t.classList.contains('active')]));
    assert.deepEqual(tabs, [['preview', '预览', true], ['gallery', '关键帧画廊', false], ['raw', '原始 Markdown', false]]);

    const steps = await page.evaluate(() => [1, 2, 3, 4].map((i) => {
      const s = document.getElementById(`step-${i}`);
      return [s.className, s.querySelector('.step-circle').textContent, s.querySelector('.step-label').textContent];
    }));
    assert.deepEqual(steps, [['step-node active', '1', '元数据'], ['step-node', '2', '字幕提取'], ['step-node', '3', '关键帧'], ['step-node', '4', '文档生成']]);
  });

  test('buttons: kinds, disabled note buttons, window buttons out of the tab order', async () => {
    const kinds = await page.evaluate(() => Object.fromEntries(
      ['btn-copy', 'btn-open-file', 'btn-open-folder', 'go', 'search-type-video', 'search-type-author', 'btn-search-go', 'btn-login-qr',
        'btn-save-cookie', 'btn-clear-cookie', 'btn-install-whisper', 'btn-clear-history', 'btn-lightbox-close']
        .map((id) => {
          const el = document.getElementById(id);
          return [id, [...el.classList].filter((c) => /^(btn|btn-primary|btn-secondary|btn-ghost|btn-sm|active)$/.test(c)).sort().join(' ') + (el.disabled ? ' disabled' : '')];
        }),
    ));
    assert.deepEqual(kinds, {
      'btn-copy': 'btn btn-secondary btn-sm disabled', 'btn-open-file': 'btn btn-secondary btn-sm disabled', 'btn-open-folder': 'btn btn-secondary btn-sm disabled',
      go: 'btn btn-primary', 'search-type-video': 'active btn btn-secondary btn-sm', 'search-type-author': 'btn btn-secondary btn-sm',
      'btn-search-go': 'btn btn-primary btn-sm', 'btn-login-qr': 'btn btn-primary btn-sm', 'btn-save-cookie': 'btn btn-secondary btn-sm',
      'btn-clear-cookie': 'btn btn-ghost btn-sm', 'btn-install-whisper': 'btn btn-secondary btn-sm', 'btn-clear-history': 'btn btn-ghost btn-sm',
      'btn-lightbox-close': 'btn btn-secondary btn-sm',
    });
    // web mode hides the window buttons; they are measured shown, as the shell shows them
    const win = await page.evaluate(() => {
      const controls = document.getElementById('win-controls');
      const wasHidden = controls.classList.contains('hidden');
      controls.classList.remove('hidden');
      const measured = ['win-min', 'win-max', 'win-close'].map((id) => {
        const el = document.getElementById(id);
        const r = el.getBoundingClientRect();
        return [id, el.title, el.tabIndex, `${r.width}x${r.height}`];
      });
      controls.classList.toggle('hidden', wasHidden);
      return measured;
    });
    assert.deepEqual(win, [
      ['win-min', '最小化', -1, '46x36'], ['win-max', '最大化 / 还原', -1, '46x36'], ['win-close', '关闭 (最小化到托盘)', -1, '46x36'],
    ]);
    const link = await page.evaluate(() => { const a = document.getElementById('login-qr-link'); return [a.target, a.rel]; });
    assert.deepEqual(link, ['_blank', 'noreferrer']);
    const images = await page.evaluate(() => ['hero-cover', 'login-qr', 'lightbox-img'].map((id) => [id, document.getElementById(id).alt]));
    assert.deepEqual(images, [['hero-cover', '封面'], ['login-qr', '登录二维码'], ['lightbox-img', '关键帧预览']]);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('raw-textarea').readOnly, document.getElementById('md-render-container').className]), [true, 'markdown-body']);
  });

  test('the drag-region mark is on exactly the title-bar parts that move the window', async () => {
    const marked = await page.evaluate(() => [...document.querySelectorAll('[data-lumora-drag-region]')].map((el) => el.id));
    assert.deepEqual(marked.sort(), [
      'custom-titlebar', 'titlebar-app-icon', 'titlebar-app-name', 'titlebar-app-ver', 'titlebar-center',
      'titlebar-left', 'titlebar-status', 'titlebar-status-text',
    ]);
    const unmarked = await page.evaluate(() => ({
      dot: document.querySelector('#titlebar-status .status-dot').hasAttribute('data-lumora-drag-region'),
      right: document.getElementById('titlebar-right').hasAttribute('data-lumora-drag-region'),
    }));
    assert.deepEqual(unmarked, { dot: false, right: false });
    // the style marks the bar as a drag area and the buttons as outside it
    const regions = await page.evaluate(() => {
      const rules = [...document.styleSheets[0].cssRules].filter((r) => r.style && r.style.getPropertyValue('-webkit-app-region'));
      const region = (el) => rules.filter((r) => el.matches(r.selectorText)).map((r) => r.style.getPropertyValue('-webkit-app-region')).pop();
      return ['custom-titlebar', 'titlebar-right', 'win-min', 'win-max', 'win-close'].map((id) => region(document.getElementById(id)));
    });
    assert.deepEqual(regions, ['drag', 'no-drag', 'no-drag', 'no-drag', 'no-drag']);
  });

  test('at load only the start view and the empty note area are shown', async () => {
    const shown = await page.evaluate(() => Object.fromEntries([
      'view-fetch', 'view-search', 'view-login', 'view-api', 'view-download', 'view-history', 'view-tips',
      'progress-card', 'login-qr', 'login-qr-link', 'btn-install-whisper', 'whisper-prog-wrap',
      'studio-empty', 'studio-content', 'md-render-container', 'gallery-container', 'raw-textarea', 'lightbox-modal',
    ].map((id) => [id, getComputedStyle(document.getElementById(id)).display !== 'none'])));
    assert.deepEqual(shown, {
      'view-fetch': true, 'view-search': false, 'view-login': false, 'view-api': false, 'view-download': false,
      'view-history': false, 'view-tips': false, 'progress-card': false, 'login-qr': false, 'login-qr-link': false,
      'btn-install-whisper': false, 'whisper-prog-wrap': false, 'studio-empty': true, 'studio-content': false,
      'md-render-container': true, 'gallery-container': false, 'raw-textarea': false, 'lightbox-modal': false,
    });
  });
});

describe('style', () => {
  const THEMES = {
    '--bg-app': ['#0d1117', '#f8fafc'],
    '--bg-sidebar': ['#131720', '#f5f5f7'],
    '--bg-surface': ['#171d28', '#ffffff'],
    '--bg-surface-hover': ['#1f2735', '#f1f5f9'],
    '--bg-input': ['#10141d', '#f8fafc'],
    '--border': ['rgba(255, 255, 255, 0.08)', '#e2e8f0'],
    '--border-hover': ['rgba(255, 255, 255, 0.18)', '#cbd5e1'],
    '--text-1': ['#f1f5f9', '#0f172a'],
    '--text-2': ['#94a3b8', '#475569'],
    '--text-3': ['#64748b', '#94a3b8'],
    '--shadow-sm': ['0 1px 3px rgba(0, 0, 0, 0.30)', '0 1px 2px rgba(0, 0, 0, 0.04)'],
    '--shadow-md': ['0 8px 24px rgba(0, 0, 0, 0.45)', '0 4px 16px rgba(15, 23, 42, 0.08)'],
    '--accent-soft': ['rgba(249, 115, 22, 0.14)', 'rgba(249, 115, 22, 0.10)'],
    '--success': ['#10b981', '#10b981'],
    '--danger': ['#ef4444', '#ef4444'],
  };
  const SHARED = {
    '--action-bg': '#f97316',
    '--action-gradient': 'linear-gradient(135deg, #fb7299 0%, #f97316 100%)',
    '--radius-sm': '6px', '--radius-md': '10px', '--radius-lg': '14px',
    '--transition': '0.18s cubic-bezier(0.16, 1, 0.3, 1)',
  };
  const vars = (p, names) => p.evaluate((n) => {
    const cs = getComputedStyle(document.documentElement);
    return Object.fromEntries(n.map((v) => [v, cs.getPropertyValue(v).trim()]));
  }, names);

  test('switching data-theme changes every theme value at once, without a reload', async () => {
    await inPage({}, async (p) => {
      const names = Object.keys(THEMES);
      const colours = () => p.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        sidebar: getComputedStyle(document.querySelector('aside')).backgroundColor,
        title: getComputedStyle(document.getElementById('page-title')).color,
        card: getComputedStyle(document.querySelector('.card')).backgroundColor,
        field: getComputedStyle(document.getElementById('target')).backgroundColor,
        pill: getComputedStyle(document.querySelector('.pill')).color,
      }));
      assert.deepEqual(await vars(p, names), Object.fromEntries(names.map((n) => [n, THEMES[n][0]])));
      const dark = await colours();
      assert.deepEqual(dark, {
        body: 'rgb(13, 17, 23)', sidebar: 'rgb(19, 23, 32)', title: 'rgb(241, 245, 249)', card: 'rgb(23, 29, 40)',
        field: 'rgb(16, 20, 29)', pill: 'rgb(148, 163, 184)',
      });
      const loads = await p.evaluate(() => performance.getEntriesByType('navigation').length);
      await p.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
      assert.deepEqual(await vars(p, names), Object.fromEntries(names.map((n) => [n, THEMES[n][1]])));
      assert.deepEqual(await colours(), {
        body: 'rgb(248, 250, 252)', sidebar: 'rgb(245, 245, 247)', title: 'rgb(15, 23, 42)', card: 'rgb(255, 255, 255)',
        field: 'rgb(248, 250, 252)', pill: 'rgb(71, 85, 105)',
      });
      assert.equal(await p.evaluate(() => performance.getEntriesByType('navigation').length), loads);
      assert.deepEqual(await vars(p, Object.keys(SHARED)), SHARED);
    });
  });

  test('an unknown theme keeps only the shared values, with the sidebar at #f5f5f7', async () => {
    await inPage({ theme: 'sepia' }, async (p) => {
      const v = await vars(p, ['--bg-sidebar', '--bg-app', '--text-1', '--action-bg']);
      assert.deepEqual(v, { '--bg-sidebar': '#f5f5f7', '--bg-app': '', '--text-1': '', '--action-bg': '#f97316' });
    });
  });

  test('base text, fonts and the box model', async () => {
    const base = await page.evaluate(() => {
      const cs = getComputedStyle(document.body);
      const any = getComputedStyle(document.querySelector('ul'));
      return {
        size: cs.fontSize, lineHeight: cs.lineHeight, family: cs.fontFamily.split(',')[0],
        boxSizing: getComputedStyle(document.querySelector('.card')).boxSizing,
        listMargin: any.marginTop, bodyMargin: cs.marginTop,
        mono: getComputedStyle(document.getElementById('current-file-label')).fontFamily.split(',')[0],
      };
    });
    assert.deepEqual(base, { size: '13.5px', lineHeight: '20.25px', family: '-apple-system', boxSizing: 'border-box', listMargin: '0px', bodyMargin: '0px', mono: 'ui-monospace' });
  });

  test('the class hidden wins over every rule that displays an element', async () => {
    await inPage({}, async (p) => {
      const displays = await p.evaluate(() => ['lightbox-modal', 'progress-card', 'view-search', 'gallery-container'].map((id) => {
        const el = document.getElementById(id);
        const hidden = getComputedStyle(el).display;
        el.classList.remove('hidden');
        const shown = getComputedStyle(el).display;
        return [id, hidden, shown];
      }));
      assert.deepEqual(displays, [
        ['lightbox-modal', 'none', 'flex'], ['progress-card', 'none', 'flex'], ['view-search', 'none', 'flex'], ['gallery-container', 'none', 'grid'],
      ]);
    });
  });

  for (const size of [{ width: 1220, height: 820 }, { width: 940, height: 620 }]) {
    test(`regions at ${size.width}x${size.height}: fixed side columns, the note area takes the rest, the page never scrolls`, async () => {
      await inPage(size, async (p) => {
        const box = (sel) => p.evaluate((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return { x: r.x, y: r.y, w: r.width, h: r.height };
        }, sel);
        const bar = await box('#custom-titlebar');
        assert.deepEqual(bar, { x: 0, y: 0, w: size.width, h: 36 });
        assert.deepEqual(await box('#app-body'), { x: 0, y: 36, w: size.width, h: size.height - 36 });
        const aside = await box('aside');
        assert.deepEqual([aside.w, aside.h], [220, size.height - 36]);
        const topbar = await box('#topbar');
        assert.deepEqual([topbar.x, topbar.h, topbar.w], [220, 52, size.width - 220]);
        const left = await box('#view-fetch');
        const right = await box('#pane-right');
        assert.equal(left.w, 440);
        assert.equal(left.x, 220 + 20);
        assert.equal(right.x, left.x + 440 + 16);
        assert.equal(right.w, size.width - 220 - 20 - 440 - 16 - 20);
        assert.equal(right.y, 36 + 52 + 16);
        assert.equal(right.h, size.height - 36 - 52 - 32);
        // 44 px high; in the minimum window's narrow pane the tabs wrap onto a second line
        const previewBar = await box('.preview-bar');
        if (size.width === 1220) assert.equal(previewBar.h, 44);
        else assert.ok(previewBar.h >= 44 && previewBar.h < right.h / 4, `preview bar ${previewBar.h} px high`);
        const scroll = await p.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight, document.body.scrollHeight]);
        assert.deepEqual(scroll, [size.width, size.height, size.height]);
      });
    });
  }

  // The right pane is what is left beside the fixed columns: 224 px at the minimum window.
  for (const size of [{ width: 1220, height: 820 }, { width: 940, height: 620 }]) {
    test(`the note preview at ${size.width}x${size.height}: title, badges and all three tabs readable`, async () => {
      await inPage(size, async (p) => {
        const r = await p.evaluate(() => {
          document.getElementById('studio-empty').classList.add('hidden');
          document.getElementById('studio-content').classList.remove('hidden');
          const texts = {
            'hero-title': '【合集】从零开始的 Python 异步编程：事件循环、协程与任务调度全解析',
            'hero-author': 'UP: 某位 UP 主', 'hero-bvid': 'BV1xx411c7mD', 'hero-duration': '1:02:03', 'hero-views': '12.3万 播放',
          };
          for (const [id, text] of Object.entries(texts)) document.getElementById(id).textContent = text;
          document.getElementById('current-file-label').textContent = 'python-async-event-loop-notes.md';
          const box = (el) => { const b = el.getBoundingClientRect(); return { l: b.left, r: b.right, t: b.top, b: b.bottom, w: b.width, h: b.height }; };
          const $ = (id) => document.getElementById(id);
          const lineOf = (el) => parseFloat(getComputedStyle(el).lineHeight);
          return {
            pane: box($('pane-right')),
            bar: box(document.querySelector('.preview-bar')),
            hero: box($('video-hero')),
            cover: box($('hero-cover')),
            title: { ...box($('hero-title')), line: lineOf($('hero-title')) },
            badges: ['hero-author', 'hero-bvid', 'hero-duration', 'hero-views'].map((id) => ({ id, ...box($(id)), line: lineOf($(id)) })),
            tabs: [...document.querySelectorAll('.view-tab')].map((t) => ({ text: t.textContent, ...box(t), cut: t.scrollWidth > t.clientWidth })),
            label: box($('current-file-label')),
          };
        });
        const inside = (inner, outer) => inner.l >= outer.l - 0.5 && inner.r <= outer.r + 0.5 && inner.t >= outer.t - 0.5 && inner.b <= outer.b + 0.5;
        assert.ok(r.title.w >= 140, `the title column is ${r.title.w} px wide`);
        assert.ok(r.title.h >= r.title.line * 2 - 1, 'the long title shows its two lines');
        assert.ok(inside(r.title, r.hero) && inside(r.cover, r.hero), 'title and cover inside the hero');
        for (const b of r.badges) {
          assert.ok(inside(b, r.hero), `${b.id} inside the hero`);
          assert.ok(b.h < b.line * 2, `${b.id} on one line (${b.h} px high)`);
        }
        for (const t of r.tabs) {
          assert.ok(inside(t, r.bar) && inside(t, r.pane), `the tab ${t.text} inside the preview bar`);
          assert.equal(t.cut, false, `the tab ${t.text} shows its whole text`);
        }
        for (const [a, b] of [[0, 1], [1, 2], [0, 2]]) {
          const [x, y] = [r.tabs[a], r.tabs[b]];
          assert.ok(x.r <= y.l || y.r <= x.l || x.b <= y.t || y.b <= x.t, `the tabs ${x.text} and ${y.text} do not overlap`);
        }
        assert.ok(inside(r.label, r.bar), 'the file label inside the preview bar');
        if (size.width === 1220) {
          // Where there is room nothing moves: cover beside the text, one bar of 44 px.
          assert.ok(r.title.l >= r.cover.r + 16 - 0.5, 'the title beside the cover');
          assert.equal(r.bar.h, 44);
        }
      });
    });
  }

  // Columns of at least 200 px, 14 apart, where the pane has room; at the minimum window the
  // pane is narrower than one column and the gallery keeps inside it.
  for (const size of [{ width: 1220, height: 820 }, { width: 940, height: 620 }]) {
    test(`the key-frame gallery at ${size.width}x${size.height} fits the note area`, async () => {
      await inPage(size, async (p) => {
        const r = await p.evaluate(() => {
          document.getElementById('studio-empty').classList.add('hidden');
          document.getElementById('studio-content').classList.remove('hidden');
          document.getElementById('md-render-container').classList.add('hidden');
          const grid = document.getElementById('gallery-container');
          grid.classList.remove('hidden');
          grid.innerHTML = '<div class="gallery-card"><img alt=""><div class="gallery-card-foot"><b>00:12</b><span>点击放大</span></div></div>'.repeat(5);
          const scroll = document.getElementById('studio-scroll');
          const inner = scroll.getBoundingClientRect();
          const cards = [...grid.children].map((c) => c.getBoundingClientRect());
          return {
            sideways: scroll.scrollWidth - scroll.clientWidth,
            right: inner.right,
            cards: cards.map((b) => ({ l: b.left, r: b.right, t: b.top, w: b.width })),
          };
        });
        assert.equal(r.sideways, 0, 'the note area does not scroll sideways');
        for (const c of r.cards) assert.ok(c.r <= r.right - 20 + 0.5, `a card ends at ${c.r}, the area's content at ${r.right - 20}`);
        const firstRow = r.cards.filter((c) => c.t === r.cards[0].t);
        if (size.width === 1220) {
          assert.ok(firstRow.length >= 2, 'several columns where there is room');
          for (const c of firstRow) assert.ok(c.w >= 200, `a column of ${c.w} px`);
          assert.ok(Math.abs(firstRow[1].l - firstRow[0].r - 14) < 0.5, 'columns 14 apart');
        } else {
          assert.equal(firstRow.length, 1, 'one column in the narrow pane');
        }
      });
    });
  }

  test('a long note title shows two lines and an ellipsis; a long history file name one line', async () => {
    await inPage({}, async (p) => {
      const r = await p.evaluate(() => {
        document.getElementById('studio-empty').classList.add('hidden');
        document.getElementById('studio-content').classList.remove('hidden');
        const title = document.getElementById('hero-title');
        title.textContent = '很长的标题'.repeat(60);
        const list = document.getElementById('history-list');
        document.getElementById('view-history').classList.remove('hidden');
        document.getElementById('view-fetch').classList.add('hidden');
        list.innerHTML = '<div class="search-card history-card"><div class="search-cover-fallback">📄</div><div class="search-info">'
          + '<div class="search-title">t</div><div class="search-meta"><span>x</span></div>'
          + `<div class="history-path" title="p">${'a-very-long-note-file-name-'.repeat(12)}.md</div></div></div>`;
        const path = list.querySelector('.history-path');
        const t = getComputedStyle(title);
        const pcs = getComputedStyle(path);
        return {
          titleLines: Math.round(title.getBoundingClientRect().height / parseFloat(t.lineHeight)),
          titleCut: title.scrollHeight > title.clientHeight,
          clamp: t.webkitLineClamp,
          pathLines: Math.round(path.getBoundingClientRect().height / parseFloat(getComputedStyle(path).lineHeight || 16)),
          pathCut: path.scrollWidth > path.clientWidth,
          pathOverflow: pcs.textOverflow,
          pathWidth: path.getBoundingClientRect().width,
        };
      });
      assert.equal(r.titleLines, 2);
      assert.equal(r.titleCut, true);
      assert.equal(r.clamp, '2');
      assert.equal(r.pathCut, true);
      assert.equal(r.pathOverflow, 'ellipsis');
      assert.ok(r.pathWidth <= 300, `path ${r.pathWidth} wide`);
      assert.ok(r.pathLines <= 1, `path on ${r.pathLines} lines`);
    });
  });

  test('text can be selected only in the note area and in fields; chips never', async () => {
    const sel = await page.evaluate(() => Object.fromEntries([
      ['body', 'body'], ['sidebar', 'aside'], ['card', '.card'], ['titlebar', '#custom-titlebar'], ['note', '#md-render-container'],
      ['scroll', '#studio-scroll'], ['raw', '#raw-textarea'], ['input', '#target'], ['password', '#cookie'],
    ].map(([k, s]) => [k, getComputedStyle(document.querySelector(s)).userSelect])));
    assert.deepEqual(sel, {
      body: 'none', sidebar: 'none', card: 'none', titlebar: 'none', note: 'text', scroll: 'text', raw: 'text', input: 'text', password: 'text',
    });
    const chip = await page.evaluate(() => {
      const c = document.createElement('a');
      c.className = 'ts-chip';
      document.getElementById('md-render-container').appendChild(c);
      const v = getComputedStyle(c).userSelect;
      c.remove();
      return v;
    });
    assert.equal(chip, 'none');
  });

  test('stacking: the notice above the page, the lightbox above the notice; notice 24 px from the corner', async () => {
    const z = await page.evaluate(() => {
      const t = getComputedStyle(document.getElementById('toast'));
      const l = getComputedStyle(document.getElementById('lightbox-modal'));
      return { toast: Number(t.zIndex), lightbox: Number(l.zIndex), position: t.position, right: t.right, bottom: t.bottom, lbPosition: l.position };
    });
    assert.ok(z.toast > 0 && z.lightbox > z.toast, JSON.stringify(z));
    assert.deepEqual([z.position, z.right, z.bottom, z.lbPosition], ['fixed', '24px', '24px', 'fixed']);
  });

  test('the small size yields to the kinds; alone it has its own space and size', async () => {
    const sizes = await page.evaluate(() => {
      const make = (cls) => {
        const b = document.createElement('button');
        b.className = cls;
        document.body.appendChild(b);
        const cs = getComputedStyle(b);
        const v = `${cs.paddingTop} ${cs.paddingLeft} ${cs.fontSize}`;
        b.remove();
        return v;
      };
      return {
        sm: make('btn btn-sm'), primary: make('btn btn-primary btn-sm'), secondary: make('btn btn-secondary btn-sm'), ghost: make('btn btn-ghost btn-sm'),
      };
    });
    assert.deepEqual(sizes, { sm: '5px 11px 12px', primary: '10px 18px 13.5px', secondary: '7px 13px 12.5px', ghost: '6px 10px 12px' });
  });

  test('the raw view keeps a near-black background and readable text in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      await inPage({ theme }, async (p) => {
        const c = await p.evaluate(() => {
          const el = document.getElementById('raw-textarea');
          const cs = getComputedStyle(el);
          return [cs.backgroundColor, cs.color];
        });
        assert.equal(c[0], 'rgb(11, 14, 20)', theme);
        const [r, g, b] = c[1].match(/\d+/g).map(Number);
        assert.ok((r + g + b) / 3 > 180, `${theme}: text ${c[1]} is light on the dark background`);
      });
    }
  });

  test('animations: the pill dot pulses every 2 s, the spinner turns every 0.8 s, the lightbox fades in over 0.15 s', async () => {
    const a = await page.evaluate(() => {
      const spin = document.createElement('span');
      spin.className = 'spin';
      document.body.appendChild(spin);
      const dot = getComputedStyle(document.querySelector('#tray-pill .tray-dot'));
      const s = getComputedStyle(spin);
      const lb = getComputedStyle(document.getElementById('lightbox-modal'));
      const out = {
        dot: [dot.animationDuration, dot.animationTimingFunction, dot.animationIterationCount],
        spin: [s.animationDuration, s.animationTimingFunction, s.animationIterationCount],
        lightbox: [lb.animationDuration, lb.animationTimingFunction],
      };
      spin.remove();
      return out;
    });
    assert.deepEqual(a, { dot: ['2s', 'ease-in-out', 'infinite'], spin: ['0.8s', 'linear', 'infinite'], lightbox: ['0.15s', 'ease-out'] });
  });

  // A running animation is repainted every frame, which costs a webview a tenth of a core; the
  // dot's pulse is held paused and moved on in steps, and must still pulse.
  test('the pill dot pulses between full and half opacity and 100 % and 85 % size, held paused between steps', async () => {
    const seen = await page.evaluate(async () => {
      const dot = document.querySelector('#tray-pill .tray-dot');
      const samples = [];
      for (let i = 0; i < 50; i++) {
        const cs = getComputedStyle(dot);
        samples.push({ opacity: Number(cs.opacity), scale: new DOMMatrix(cs.transform).a });
        await new Promise((r) => setTimeout(r, 50));
      }
      return { samples, states: dot.getAnimations().map((a) => [a.animationName, a.playState]) };
    });
    const range = (k) => [Math.min(...seen.samples.map((v) => v[k])), Math.max(...seen.samples.map((v) => v[k]))];
    const [lowOpacity, highOpacity] = range('opacity');
    const [lowScale, highScale] = range('scale');
    assert.ok(lowOpacity < 0.6 && highOpacity > 0.9, `opacity from ${lowOpacity} to ${highOpacity}`);
    assert.ok(lowScale < 0.88 && highScale > 0.97, `scale from ${lowScale} to ${highScale}`);
    assert.deepEqual(seen.states, [['pulse', 'paused']]);
  });
});
