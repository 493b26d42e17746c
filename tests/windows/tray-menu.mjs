// The notification-area icon of lumora.exe under Wine, docked by trayer, and its menu.
import { waitFor } from '../desktop/harness.mjs';

// The icon: the explorer.exe window embedded in trayer's panel.
export async function trayIcon(display) {
  const { stdout } = await display.x('xwininfo', ['-root', '-tree']);
  const panel = stdout.indexOf('("panel" "trayer")');
  if (panel < 0) return null;
  const m = /(0x[0-9a-f]+) \(has no name\): \("explorer\.exe" "explorer\.exe"\)\s+\d+x\d+/.exec(stdout.slice(panel));
  return m ? m[1] : null;
}

export const clickIcon = (display, icon, button) =>
  display.x('xdotool', ['mousemove', '--window', icon, '8', '8', 'click', String(button)]);

// Opens the menu with a right click and clicks its n-th row (see chooseRow).
export async function pickRow(display, icon, n) {
  await clickIcon(display, icon, 3);
  await chooseRow(display, n);
}

// Clicks the n-th row of the open menu (counting the rows that are not separators, from 1).
// Wine's menu: a 3-pixel border, rows of equal height, separators of 9. The mouse, not the
// keyboard: with the window hidden no window of the shell has the X focus.
export async function chooseRow(display, n) {
  const popup = await waitFor('the tray menu', async () => {
    const { stdout } = await display.x('xwininfo', ['-root', '-tree']);
    const m = /(0x[0-9a-f]+) \(has no name\): \("lumora\.exe" "lumora\.exe"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/g;
    for (const row of stdout.matchAll(m)) {
      const [w, h] = [Number(row[2]), Number(row[3])];
      if (w > 1 && h > 1 && !(w === 1220 && h === 820)) return { x: Number(row[4]), y: Number(row[5]), w, h };
    }
    return null;
  });
  const kinds = ['item', 'item', 'sep', 'item', 'item', 'sep', 'item', 'item'];
  const itemHeight = (popup.h - 6 - 2 * 9) / 6;
  let y = popup.y + 3, seen = 0;
  for (const kind of kinds) {
    const h = kind === 'sep' ? 9 : itemHeight;
    if (kind === 'item' && ++seen === n) break;
    y += h;
  }
  await display.x('xdotool', ['mousemove', String(popup.x + 40), String(Math.round(y + itemHeight / 2)), 'click', '1']);
}
