// A real panel on X11: xfce4-panel's notification area hosts XEmbed icons and
// StatusNotifierItems alike, so the shell must show exactly one icon there (the XEmbed one),
// and a real click on it must toggle the window and its menu quit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const x = h.useDisplay({ tray: false });

// One panel at the top of the screen holding only the notification area.
const PANEL_XML = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=800;y=12"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

let bus;
let dir;
const children = [];
// Started by the test itself: the display comes up in a hook of its own.
async function startPanel() {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-xfce-'));
  bus = await h.startSessionBus(path.join(dir, 'bus'));
  const channels = path.join(dir, 'config/xfce4/xfconf/xfce-perchannel-xml');
  fs.mkdirSync(channels, { recursive: true });
  fs.writeFileSync(path.join(channels, 'xfce4-panel.xml'), PANEL_XML);
  const env = { ...x.env, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: path.join(dir, 'config'), HOME: dir };
  children.push(spawn('/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd', [], { env, stdio: 'ignore' }));
  children.push(spawn('xfce4-panel', ['--disable-wm-check'], { env, stdio: 'ignore' }));
}
after(async () => {
  for (const c of children.reverse()) c.kill('SIGTERM');
  await bus?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('xfce4-panel shows one icon, the XEmbed one; a click toggles the window and the menu quits', async () => {
  await startPanel();
  const watcher = await h.startWatcher(bus.address); // only to ask the panel's watcher
  const registered = async () => {
    const [items] = await watcher.call('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
      'org.freedesktop.DBus.Properties', 'Get', '(ss)', ['org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
    return items;
  };
  await h.waitFor('the panel\'s StatusNotifierWatcher', async () => Array.isArray(await registered()));
  const s = await h.launch(x, x.newHome(), { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } }, { tray: true });
  try {
    // Embedded in the panel: its parent chain leads to a window of the panel.
    const { stdout: tree } = await x.x('xwininfo', ['-id', s.tray, '-tree']);
    assert.match(tree, /Parent window id: 0x[0-9a-f]+ (?!\(the root window\))/);
    // Give a wrongly offered item time to arrive, then check that none did.
    await h.sleep(1500);
    assert.deepEqual((await registered()).filter((i) => i.includes(String(s.shell.proc.pid))), []);

    await h.clickTray(x, s.tray, 1);
    await h.waitMapped(x, s.wid, false);
    await h.clickTray(x, s.tray, 1);
    await h.waitMapped(x, s.wid, true);

    await h.trayMenu(x, s.tray, 6); // quit
    assert.equal(await h.exitCodeOf(s.shell), 0);
  } finally {
    await s.stop();
    await watcher.stop();
  }
});
