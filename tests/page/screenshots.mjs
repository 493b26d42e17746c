// Takes screenshots of the whole layout for a person to look at (not a test; nothing here is
// asserted or kept in the repository):
//
//   node tests/page/screenshots.mjs OUT_DIR [WIDTHxHEIGHT]
//
// For each theme: the page at load (web mode), every view of the left pane, and a look at
// the parts hidden at load (progress card, note hero, notice, lightbox), shown by the script
// here the way the feature code will show them.
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, newPage, startStandIn } from './support.mjs';

const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: node tests/page/screenshots.mjs OUT_DIR [WIDTHxHEIGHT]\n');
  process.exit(2);
}
const [width, height] = (process.argv[3] || '1220x820').split('x').map(Number);
fs.mkdirSync(out, { recursive: true });

const standIn = await startStandIn();
const browser = await launchBrowser();
try {
  for (const theme of ['dark', 'light']) {
    const { page, context } = await newPage(browser, { viewport: { width, height } });
    await page.goto(standIn.webUrl());
    await page.waitForTimeout(3500); // let the load notice come and go
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    const shot = (name) => page.screenshot({ path: path.join(out, `${theme}-${name}.png`) });
    await shot('load');
    for (const view of ['search', 'login', 'api', 'download', 'history', 'tips']) {
      await page.evaluate((v) => {
        for (const el of document.querySelectorAll('.pane-left')) el.classList.toggle('hidden', el.id !== `view-${v}`);
        for (const el of document.querySelectorAll('.nav-item')) el.classList.toggle('active', el.dataset.view === v);
      }, view);
      await shot(`view-${view}`);
    }
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('.pane-left')) el.classList.toggle('hidden', el.id !== 'view-fetch');
      for (const el of document.querySelectorAll('.nav-item')) el.classList.toggle('active', el.dataset.view === 'fetch');
      document.getElementById('progress-card').classList.remove('hidden');
      document.getElementById('step-1').className = 'step-node done';
      document.getElementById('step-2').className = 'step-node active';
      document.getElementById('progress-bar').style.width = '45%';
      document.getElementById('studio-empty').classList.add('hidden');
      document.getElementById('studio-content').classList.remove('hidden');
      document.getElementById('hero-title').textContent = '一个很长很长的视频标题，用来看两行之后的省略号是否出现在正确的位置上，以及换行时的行高与字重是否合适，再多写一些文字';
      document.getElementById('md-render-container').innerHTML = `
        <div class="note-meta-badges"><span class="meta-chip">BV <b>BV1xx411c7mD</b></span><span class="meta-chip">时长 <b>12:34</b></span></div>
        <h1>标题一</h1><h2>第二级标题</h2><p>正文段落，带 <code class="inline-code">code</code>、<b>粗体</b>、<a class="note-link" href="#">链接</a> 与 <a class="ts-chip" href="#">▶ 1:23</a>。</p>
        <blockquote><p>引用的一行</p><p>引用的第二行</p></blockquote>
        <ul><li>列表项一</li><li>列表项二</li></ul><h3>第三级标题</h3>
        <div class="note-table-wrap"><table class="note-table"><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table></div>
        <hr><div class="keyframe-card"><div style="height:120px"></div><div class="keyframe-caption">关键帧 0:42</div></div>`;
      const t = document.getElementById('toast');
      t.style.transition = 'none';
      t.textContent = '笔记生成成功！';
      t.className = 'toast show ok';
    });
    await shot('shown-parts');
    await page.evaluate(() => {
      document.getElementById('lightbox-modal').classList.remove('hidden');
      document.getElementById('lightbox-img').src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360"><rect width="640" height="360" fill="#334155"/></svg>');
    });
    await page.waitForTimeout(300);
    await shot('lightbox');
    await context.close();
  }
} finally {
  await browser.close();
  await standIn.stop();
}
process.stdout.write(`screenshots in ${out}\n`);
