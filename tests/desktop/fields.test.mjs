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
const CHOICES = FIELDS.filter(([, id]) => ['transcribe', 'channel'].includes(id));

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
  // The transitions that the theme, the blur and the pointer leaving set off have ended and
  // their last frame is drawn, however long a loaded machine took over them.
  await h.waitFor('the transitions to end', () => s.insp.evaluate("!document.getAnimations().some((a) => 'transitionProperty' in a)"));
  await s.insp.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))');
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

// The value of the choice and the values its change events carried, seen by the page.
async function choiceState(s, id) {
  return s.insp.evaluate(`(() => {
    const e = document.getElementById(${JSON.stringify(id)});
    if (!e.__changes) { e.__changes = []; e.addEventListener('change', () => e.__changes.push(e.value)); }
    return { value: e.value, index: e.selectedIndex, values: [...e.options].map((o) => o.value), changes: [...e.__changes] };
  })()`);
}

// The window shown at the left edge of a region's top, as { x, y, width, height }: an open
// list is an override-redirect window of its own.
async function popupBelow(g) {
  const { stdout } = await x.x('xwininfo', ['-root', '-children']);
  for (const m of stdout.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$/gm)) {
    const [wx, wy, width, height] = [Number(m[6]), Number(m[7]), Number(m[2]), Number(m[3])];
    if (Math.abs(wx - g.x) > 8 || wy < g.y - 2 || wy > g.y + 12 || width < 20 || height < 20) continue;
    if ((await h.geometry(x, m[1])).mapped) return { x: wx, y: wy, width, height };
  }
  return null;
}

// The open list of every choice is drawn in the page's colours, whichever theme it shows,
// and answers the pointer and the keyboard as a list does.
test('the open list of a choice shows the theme and takes a choice by pointer and keyboard', async () => {
  const home = x.newHome('lumora-fields-');
  await h.withShell(x, home, {}, async (s) => {
    const win = await h.geometry(x, s.wid);
    for (const [theme, [view, id]] of ['dark', 'light'].flatMap((t) => CHOICES.map((c) => [t, c]))) {
      await h.openView(x, s, view);
      await useTheme(s, theme);
      const r = await rectOf(s, id);
      await h.sleep(300);
      // Below the choice, where the list opens on this screen, as wide as the choice.
      const below = { x: win.x + r.x, y: win.y + r.y + r.height, width: r.width, height: 400 };
      const grab = async (name) => h.pixels(x, await h.screenshot(x, path.join(home.home, `${name}-${theme}-${id}.png`)), below);
      const closed = await grab('closed');
      // The list is a window of its own, just below the choice; it is open once it shows.
      const open = async () => {
        await h.clickElement(x, s, `#${id}`);
        const menu = await h.waitFor('the open list', () => popupBelow(below));
        const area = { x: menu.x - below.x, y: menu.y - below.y, width: Math.min(menu.width, below.width - (menu.x - below.x)), height: menu.height };
        const region = (p) => ({ width: area.width, height: area.height, at: (px, py) => p.at(area.x + px, area.y + py) });
        const shot = await h.waitFor('the list drawn', async () => {
          const now = await grab('open');
          return changed(region(now), region(closed)) > 0.05 ? now : null;
        });
        return { px: region(shot), area };
      };
      const shut = async () => {
        await h.waitFor('the list to close', async () => !(await popupBelow(below)));
        await h.waitFor('the page under it again', async () => changed(await grab('shut'), closed) < 0.02);
      };

      const { px: list, area } = await open();
      const top = 0, bottom = area.height - 1;
      const whole = backgroundAndInk(list, { x: 0, y: top, width: list.width, height: bottom - top + 1 });
      assert.ok(near(whole.background, INPUT_BACKGROUND[theme]),
        `${theme} ${id}: list background ${hex(whole.background)}, want ${hex(INPUT_BACKGROUND[theme])}`);
      assert.ok(whole.ratio >= 4.5, `${theme} ${id}: entries ${hex(whole.ink)} on ${hex(whole.background)}, contrast ${whole.ratio.toFixed(2)}`);
      // The current entry is highlighted, and stays readable.
      const marked = [];
      for (let y = top + 2; y < bottom - 1; y++) if (!near(list.at(5, y), whole.background)) marked.push(y);
      assert.ok(marked.length >= 10, `${theme} ${id}: no highlighted entry`);
      const mark = backgroundAndInk(list, { x: 0, y: marked[0], width: list.width, height: marked.at(-1) - marked[0] + 1 });
      assert.ok(mark.ratio >= 4.5, `${theme} ${id}: highlighted entry ${hex(mark.ink)} on ${hex(mark.background)}, contrast ${mark.ratio.toFixed(2)}`);

      if (id !== 'transcribe') {
        await x.x('xdotool', ['key', 'Escape']);
        await shut();
        continue;
      }

      // A click on the last entry chooses it.
      const before = await choiceState(s, 'transcribe');
      const n = before.values.length;
      const rowHeight = (bottom - top + 1) / n;
      await x.x('xdotool', ['mousemove', String(below.x + area.x + 20), String(below.y + area.y + bottom - Math.round(rowHeight / 2)), 'click', '1']);
      await shut();
      await h.waitFor('the clicked choice', async () => (await choiceState(s, 'transcribe')).value === before.values[n - 1]);
      let state = await choiceState(s, 'transcribe');
      assert.deepEqual(state.changes.slice(before.changes.length), before.index === n - 1 ? [] : [before.values[n - 1]]);

      // The keyboard starts at the current entry: up one and Return chooses the one above.
      await open();
      await x.x('xdotool', ['key', '--delay', '80', 'Up', 'Return']);
      await shut();
      await h.waitFor('the chosen entry', async () => (await choiceState(s, 'transcribe')).value === before.values[n - 2]);
      state = await choiceState(s, 'transcribe');
      assert.deepEqual(state.changes.slice(before.changes.length).at(-1), before.values[n - 2]);

      // Escape closes the list and leaves the choice as it was, with no change event.
      const kept = state;
      await open();
      await x.x('xdotool', ['key', '--delay', '80', 'Up', 'Escape']);
      await shut();
      await h.sleep(300);
      state = await choiceState(s, 'transcribe');
      assert.equal(state.value, kept.value);
      assert.deepEqual(state.changes, kept.changes);
    }
    assert.doesNotMatch(s.shell.stderr(), /Gtk-WARNING|Gtk-CRITICAL|GLib-GObject-CRITICAL|could not open/);
  });
});

// A choice with no opaque colours of its own still opens a working list, in the desktop's
// look, from the pointer or the keyboard, and typing finds an entry.
test('the open list of a choice works without the page\'s colours, and from the keyboard', async () => {
  const home = x.newHome('lumora-fields-');
  await h.withShell(x, home, {}, async (s) => {
    const win = await h.geometry(x, s.wid);
    await h.openView(x, s, 'fetch');
    await useTheme(s, 'dark');
    const r = await rectOf(s, 'transcribe');
    const below = { x: win.x + r.x, y: win.y + r.y + r.height };
    const open = async () => {
      await h.clickElement(x, s, '#transcribe');
      return h.waitFor('the open list', () => popupBelow(below));
    };
    const shut = () => h.waitFor('the list to close', async () => !(await popupBelow(below)));

    // See-through colours tell nothing about what the list would lie on.
    await s.insp.evaluate(`(() => {
      const e = document.getElementById('transcribe');
      for (const o of [e, ...e.options]) o.style.background = 'transparent';
      return 1;
    })()`);
    const before = await choiceState(s, 'transcribe');
    const menu = await open();
    // Readable once drawn.
    await h.waitFor('readable entries', async () => {
      const px = await h.pixels(x, await h.screenshot(x, path.join(home.home, 'plain.png')), menu);
      return backgroundAndInk(px, { x: 0, y: 0, width: menu.width, height: menu.height }).ratio >= 4.5;
    });
    await x.x('xdotool', ['key', '--delay', '80', before.index === 0 ? 'Down' : 'Up', 'Return']);
    await shut();
    const want = before.values[before.index === 0 ? 1 : before.index - 1];
    await h.waitFor('the chosen entry', async () => (await choiceState(s, 'transcribe')).value === want);
    assert.deepEqual((await choiceState(s, 'transcribe')).changes, [want]);

    // Opened from the keyboard (no press to take the pointer from), it still takes the keys.
    await s.insp.evaluate(`(document.getElementById('transcribe').focus(), 1)`);
    await x.x('xdotool', ['key', 'space']);
    await h.waitFor('the list opened by a key', () => popupBelow(below));
    await x.x('xdotool', ['key', '--delay', '80', 'Down', 'Escape']);
    await shut();
    await h.sleep(300);
    assert.deepEqual(await choiceState(s, 'transcribe'), { ...before, value: want, index: before.values.indexOf(want), changes: [want] });

    // Typing jumps to the entry that starts with what was typed; the same letter again steps
    // through the entries it starts.
    const labels = await s.insp.evaluate(`[...document.getElementById('transcribe').options].map((o) => o.textContent.toLowerCase())`);
    const after = (from, prefix) => {
      for (let k = 1; k <= labels.length; k++) if (labels[(from + k) % labels.length].startsWith(prefix)) return (from + k) % labels.length;
      return -1;
    };
    for (const [typed, find] of [
      ['v', (from) => after(from, 'v')],
      ['ww', (from) => after(after(from, 'w'), 'w')],
      ['whisper s', () => labels.findIndex((l) => l.startsWith('whisper s'))],
    ]) {
      const from = (await choiceState(s, 'transcribe')).index;
      const target = find(from);
      assert.ok(target >= 0 && target !== from, `an entry to find with ${typed}`);
      await open();
      await x.x('xdotool', ['type', '--delay', '60', typed]);
      await x.x('xdotool', ['key', 'Return']);
      await shut();
      await h.waitFor(`the entry found by ${typed}`, async () => (await choiceState(s, 'transcribe')).index === target);
    }
    assert.doesNotMatch(s.shell.stderr(), /Gtk-WARNING|Gtk-CRITICAL|GLib-GObject-CRITICAL|could not open/);
  });
});
