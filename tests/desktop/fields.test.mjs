// The form fields as WebKitGTK paints them in the real shell, in both themes: a choice or a
// number field drawn as a native GTK widget ignores the page's colours, which only a
// screenshot of the shell shows (Chromium paints them as styled).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import * as h from './harness.mjs';

const x = h.useDisplay({ width: 1600, height: 1000 });

// The input background and the first text colour of each theme, and the fields as [view, id].
const INPUT_BACKGROUND = { dark: [0x10, 0x14, 0x1d], light: [0xf8, 0xfa, 0xfc] };
const TEXT_1 = { dark: [0xf1, 0xf5, 0xf9], light: [0x0f, 0x17, 0x2a] };
const FIELDS = [['fetch', 'target'], ['fetch', 'page'], ['fetch', 'frames'], ['fetch', 'transcribe'], ['download', 'channel']];

// WCAG contrast ratio of two sRGB colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

// The most frequent colour of the pixels, and the pixel that contrasts most with it: the
// background and the strongest stroke of the text drawn on it.
function backgroundAndInk(px, area) {
  const counts = new Map();
  const all = [];
  for (let y = area.y; y < area.y + area.height; y++) {
    for (let xx = area.x; xx < area.x + area.width; xx++) {
      const c = px.at(xx, y);
      all.push(c);
      const k = c.join(',');
      counts.set(k, (counts.get(k) || 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((p, q) => q[1] - p[1])[0][0].split(',').map(Number);
  const ink = all.reduce((best, c) => (contrast(c, background) > contrast(best, background) ? c : best), background);
  return { background, ink, ratio: contrast(ink, background) };
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

// Where the field is, once scrolled into view as a click would.
async function rectOf(s, id) {
  return s.insp.evaluate(`(() => {
    const e = document.getElementById(${JSON.stringify(id)});
    e.scrollIntoView({ block: 'center' });
    const b = e.getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top), width: Math.round(b.width), height: Math.round(b.height) };
  })()`);
}

async function useTheme(s, theme) {
  if (await s.insp.evaluate(`document.documentElement.getAttribute('data-theme')`) !== theme) {
    await h.clickElement(x, s, '#btn-theme');
  }
  await h.waitFor(`the ${theme} theme`, async () => (await s.insp.evaluate(`document.documentElement.getAttribute('data-theme')`)) === theme);
  // Nothing focused, nothing under the pointer: each field in its resting look.
  await s.insp.evaluate('(document.activeElement && document.activeElement.blur(), 1)');
  await x.x('xdotool', ['mousemove', '0', '999']);
  await h.sleep(400);
}

test('every field and choice shows the input background and a readable value, in both themes', async () => {
  const home = x.newHome('lumora-fields-');
  await h.withShell(x, home, {}, async (s) => {
    const win = await h.geometry(x, s.wid);
    for (const theme of ['dark', 'light']) {
      for (const view of new Set(FIELDS.map(([v]) => v))) {
        await h.openView(x, s, view);
        await useTheme(s, theme);
        const shot = await h.screenshot(x, path.join(home.home, `fields-${theme}-${view}.png`));
        for (const [, id] of FIELDS.filter(([v]) => v === view)) {
          const r = await rectOf(s, id);
          const px = await h.pixels(x, shot, { x: win.x + r.x, y: win.y + r.y, width: r.width, height: r.height });
          // Inside the border, left of any arrow or spin buttons: above the text, then the text.
          const blank = backgroundAndInk(px, { x: 4, y: 2, width: r.width - 44, height: 5 });
          assert.ok(near(blank.background, INPUT_BACKGROUND[theme]),
            `${theme} ${id}: background ${hex(blank.background)}, want ${hex(INPUT_BACKGROUND[theme])}`);
          const text = backgroundAndInk(px, { x: 10, y: 8, width: r.width - 44, height: r.height - 16 });
          assert.ok(near(text.background, INPUT_BACKGROUND[theme]), `${theme} ${id}: behind the value ${hex(text.background)}`);
          assert.ok(text.ratio >= 4.5, `${theme} ${id}: value ${hex(text.ink)} on ${hex(text.background)}, contrast ${text.ratio.toFixed(2)}`);
          // The right end (an arrow, spin buttons, an inner button) is no widget of another
          // theme: the theme's own text stays readable on it.
          const end = backgroundAndInk(px, { x: r.width - 27, y: Math.round(r.height / 2) - 6, width: 10, height: 12 });
          assert.ok(contrast(end.background, TEXT_1[theme]) >= 4.5, `${theme} ${id}: right end ${hex(end.background)}`);
        }
      }
    }
  });
});

// The share of pixels of a region that differ between two grabs of it.
function changed(p, q) {
  let n = 0;
  for (let y = 0; y < p.height; y++) for (let xx = 0; xx < p.width; xx++) if (!near(p.at(xx, y), q.at(xx, y))) n++;
  return n / (p.width * p.height);
}

// The open list of a choice is the platform's own menu (GTK's theme, not the page's); its
// entries must be readable whichever theme the page shows.
test('the open list of a choice is readable in both themes', async () => {
  const home = x.newHome('lumora-fields-');
  await h.withShell(x, home, {}, async (s) => {
    const win = await h.geometry(x, s.wid);
    await h.openView(x, s, 'fetch');
    for (const theme of ['dark', 'light']) {
      await useTheme(s, theme);
      const r = await rectOf(s, 'transcribe');
      await h.sleep(300);
      // Just below the choice, where the list opens on this screen.
      const below = { x: win.x + r.x + 4, y: win.y + r.y + r.height + 4, width: r.width - 8, height: 60 };
      const grab = async (name) => h.pixels(x, await h.screenshot(x, path.join(home.home, `${name}-${theme}.png`)), below);
      const whole = { x: 0, y: 0, width: below.width, height: below.height };
      const closed = await grab('closed');
      await h.clickElement(x, s, '#transcribe');
      const open = await h.waitFor('the open list', async () => {
        const now = await grab('open');
        return changed(now, closed) > 0.3 ? now : null;
      });
      const list = backgroundAndInk(open, whole);
      assert.ok(list.ratio >= 4.5, `${theme}: entries ${hex(list.ink)} on ${hex(list.background)}, contrast ${list.ratio.toFixed(2)}`);
      await x.x('xdotool', ['key', 'Escape']);
      await h.waitFor('the list to close', async () => changed(await grab('shut'), closed) < 0.05);
    }
  });
});
