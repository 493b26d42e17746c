// The opening commands and the folder picker of the real binary: what reaches the desktop's
// default handler (a recorder named as default for the home), what reaches a file manager on
// a private session bus, and the folder dialog driven with xdotool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as h from './harness.mjs';

const REFUSED = '无法在浏览器中打开链接: 只能打开 http、https 或 mailto 链接';
const HANDLED = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'inode/directory',
  'text/plain', 'text/markdown',
  // Schemes a refused link could reach if it were handed over.
  'x-scheme-handler/javascript', 'x-scheme-handler/lumora-test'];

// A file manager offering the freedesktop FileManager1 interface: it appends every call, as
// one JSON line, to the log named by its argument.
const FILE_MANAGER = `
import json, sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
iface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
def on_call(conn, sender, path, interface, method, params, invocation):
    with open(sys.argv[1], "a") as f:
        f.write(json.dumps({"method": method, "uris": params.unpack()[0]}) + "\\n")
    invocation.return_value(None)
def on_bus(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", iface, on_call, None, None)
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *a: loop.quit())
loop.run()
`;

const x = h.useDisplay({ width: 1600, height: 1000 });

// A note file and two folders in the home, which is also the shell's working directory.
function newHome() {
  const home = x.newHome('lumora-open-');
  const notes = path.join(home.home, 'notes');
  fs.mkdirSync(notes);
  fs.mkdirSync(path.join(home.home, 'archive'));
  fs.mkdirSync(path.join(home.home, 'picked folder'));
  fs.writeFileSync(path.join(notes, '我的 笔记.md'), '# 笔记\n');
  fs.writeFileSync(path.join(home.home, 'bare.md'), '# bare\n');
  return { ...home, notes, note: path.join(notes, '我的 笔记.md') };
}

// Runs one shell of a fresh home with the recorder as default handler, on a private session
// bus that offers a file manager only when asked.
async function withShell({ fileManager = false } = {}, body) {
  const home = newHome();
  const recorder = h.installRecorder(home, HANDLED);
  let services;
  const fmLog = path.join(home.home, 'file-manager.jsonl');
  if (fileManager) {
    services = path.join(home.home, 'services');
    fs.mkdirSync(services);
    const script = path.join(home.home, 'file-manager.py');
    fs.writeFileSync(script, FILE_MANAGER);
    // Started by the bus on the first call, as an installed file manager that is not running.
    fs.writeFileSync(path.join(services, 'org.freedesktop.FileManager1.service'),
      `[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/usr/bin/python3 ${script} ${fmLog}\n`);
  }
  const bus = await h.startSessionBus(path.join(home.home, 'bus'), { serviceDir: services });
  try {
    return await h.withShell(x, home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } }, (s) => {
      const invoke = (cmd, args) => h.invoke(s.insp, cmd, args);
      const fileManagerCalls = () => (fs.existsSync(fmLog)
        ? fs.readFileSync(fmLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
      return body({ home, insp: s.insp, invoke, recorder, fileManagerCalls });
    });
  } finally {
    await bus.stop();
  }
}

// What the recorder was started with, as paths: GIO hands a local file to a `%u` program as
// its path or its file: address, and both name the same file.
function asPath(arg) {
  return arg.startsWith('file://') ? fileURLToPath(arg) : arg;
}

async function handedOver(recorder, count) {
  const calls = await h.waitFor(`${count} hand-overs`, () => {
    const now = recorder.calls();
    return now.length >= count ? now : null;
  });
  // Each start is its own process, so lines of starts close together may come in any order.
  return calls.map(asPath).sort();
}

test('open_file and open_external_url hand notes and web links to the default handler, and refuse other schemes', async () => {
  await withShell({}, async ({ home, invoke, recorder }) => {
    // Each of these schemes has a handler (a file: address of a text file would reach the
    // recorder through text/plain), so only the command's own rule keeps them away.
    for (const url of ['javascript:alert(1)', 'JavaScript:alert(1)', `file://${home.note}`, 'lumora-test:nothing',
      'ftp://example.com/', 'notes/我的 笔记.md']) {
      assert.deepEqual(await invoke('open_external_url', { url }), { rejected: REFUSED }, url);
    }

    // A failed hand-over carries GIO's own text after the command's prefix.
    const missing = path.join(home.notes, 'missing.md');
    const failures = [await invoke('open_file', { path: missing }), await invoke('open_file', { path: '/dev/null' })];
    for (const f of failures) {
      assert.equal(typeof f.rejected, 'string');
      assert.match(f.rejected, /^无法打开文件: \S/);
    }
    assert.ok(failures[0].rejected.includes(missing), failures[0].rejected);

    // A NUL would cut the text short at the system call: refused, naming it.
    const NUL_LINK = '无法在浏览器中打开链接: 链接中含有空字符 (U+0000)';
    assert.deepEqual(await invoke('open_external_url', { url: 'https://example.com/a\u0000/../b' }), { rejected: NUL_LINK });
    assert.deepEqual(await invoke('open_file', { path: `${home.note}\u0000.exe` }),
      { rejected: '无法打开文件: 路径中含有空字符 (U+0000)' });
    assert.deepEqual(await invoke('reveal_path', { path: 'bare.md\u0000/etc' }),
      { rejected: '无法在文件管理器中定位: 路径中含有空字符 (U+0000)' });
    assert.deepEqual(await invoke('open_folder', { path: 'bare.md\u0000/etc' }),
      { rejected: '无法打开目录: 路径中含有空字符 (U+0000)' });

    const links = ['https://example.com/a?b=1&c=%E4%B8%AD#top', 'http://127.0.0.1:9/x', 'HTTPS://EXAMPLE.COM/PAGE',
      'mailto:someone@example.com?subject=hi'];
    assert.equal(await invoke('open_file', { path: home.note }), null);
    for (const url of links) assert.equal(await invoke('open_external_url', { url }), null, url);

    // Links arrive unchanged, the note as itself; nothing refused or failed arrived.
    assert.deepEqual(await handedOver(recorder, links.length + 1), [...links, home.note].sort());
    await h.sleep(500);
    assert.equal(recorder.calls().length, links.length + 1);
  });
});

test('open_folder shows a note\'s folder, reveal_path falls back to the folder without a file manager on the bus', async () => {
  await withShell({}, async ({ home, invoke, recorder }) => {
    const archive = path.join(home.home, 'archive');
    const missing = path.join(home.home, 'missing');
    assert.deepEqual(await invoke('open_folder', { path: missing }), { rejected: `目录不存在: ${missing}` });
    // A bare file name's folder is the empty path, which does not exist.
    assert.deepEqual(await invoke('open_folder', { path: 'bare.md' }), { rejected: '目录不存在: ' });
    assert.deepEqual(await invoke('reveal_path', { path: 'notes//gone.md' }), { rejected: '路径不存在: notes//gone.md' });

    assert.equal(await invoke('open_folder', { path: home.note }), null);
    // Relative to the shell's working directory (the home).
    assert.equal(await invoke('open_folder', { path: 'notes/我的 笔记.md' }), null);
    assert.equal(await invoke('open_folder', { path: archive }), null);
    // No FileManager1 on this bus: the note's folder is opened instead.
    assert.equal(await invoke('reveal_path', { path: home.note }), null);
    assert.equal(await invoke('reveal_path', { path: 'archive' }), null);

    assert.deepEqual(await handedOver(recorder, 5), [home.notes, home.notes, archive, home.notes, archive].sort());
  });
});

test('reveal_path asks a file manager offering FileManager1 to select the file, starting it when needed', async () => {
  await withShell({ fileManager: true }, async ({ home, invoke, recorder, fileManagerCalls }) => {
    assert.equal(await invoke('reveal_path', { path: home.note }), null);
    assert.equal(await invoke('reveal_path', { path: 'notes/我的 笔记.md' }), null);
    const calls = await h.waitFor('two ShowItems calls', () => (fileManagerCalls().length >= 2 ? fileManagerCalls() : null));
    for (const c of calls) {
      assert.equal(c.method, 'ShowItems');
      assert.equal(c.uris.length, 1);
      assert.match(c.uris[0], /^file:\/\//);
      assert.equal(fileURLToPath(c.uris[0]), home.note);
    }
    // A folder is still opened by the default handler, and the file manager saw no more.
    assert.equal(await invoke('reveal_path', { path: home.notes }), null);
    assert.deepEqual(await handedOver(recorder, 1), [home.notes]);
    assert.equal(fileManagerCalls().length, 2);
  });
});

test('pick_folder shows the dialog "选择笔记保存目录": Escape answers null, a typed folder answers its path', async () => {
  await withShell({}, async ({ home, invoke }) => {
    const dialogGone = () => h.waitFor('the dialog to close', async () => {
      const { stdout } = await x.x('xdotool', ['search', '--onlyvisible', '--name', '^选择笔记保存目录$'])
        .catch(() => ({ stdout: '' }));
      return stdout.trim() === '';
    });

    // Keys go to the focused window, so each dialog is given time to take the focus first.
    const openDialog = async () => {
      const wid = await h.findWindow(x, '选择笔记保存目录');
      await h.waitFor('the dialog to have the focus', async () => {
        const { stdout } = await x.x('xdotool', ['getwindowfocus']);
        return stdout.trim() === wid;
      });
    };

    const cancelled = invoke('pick_folder');
    await openDialog();
    await x.x('xdotool', ['key', 'Escape']);
    assert.equal(await cancelled, null);
    await dialogGone();

    const target = path.join(home.home, 'picked folder');
    const chosen = invoke('pick_folder');
    await openDialog();
    // A "/" opens the dialog's location entry; keys typed while it appears can be lost, so
    // the whole path is typed over it once it is there.
    await x.x('xdotool', ['type', '/']);
    await h.sleep(400);
    await x.x('xdotool', ['key', 'ctrl+a']);
    await x.x('xdotool', ['type', '--delay', '20', target]);
    await h.sleep(500);
    await x.x('xdotool', ['key', 'Return']);
    assert.equal(await chosen, target);
    await dialogGone();
  });
});
