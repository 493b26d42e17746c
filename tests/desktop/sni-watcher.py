#!/usr/bin/python3
# A bare StatusNotifierWatcher on the session bus, driven by a test over stdin and stdout,
# one JSON object a line each way. It owns the watcher's name only when told ("own"), so a
# test can start it before or after the shell. Items that register are announced as
# {"event": "registered", "service": S, "sender": UNIQUE}; a request {"id": N, "op": ...}
# gets {"id": N, "ok": true, "value": ...} or {"id": N, "ok": false, "error": TEXT}.
#   own                       take org.kde.StatusNotifierWatcher
#   call dest path iface method sig args   a method call, its reply unpacked; an argument
#                             {"$v": [SIG, VALUE]} stands for a variant
#   props dest path iface     every property of an interface, unpacked
import json
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = 'org.kde.StatusNotifierWatcher'
XML = f'''<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>'''

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + '\n')
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        service = params.unpack()[0]
        items.append(service)
        invocation.return_value(None)
        conn.emit_signal(None, '/StatusNotifierWatcher', WATCHER, 'StatusNotifierItemRegistered',
                         GLib.Variant('(s)', (service,)))
        say({'event': 'registered', 'service': service, 'sender': sender})
    else:
        invocation.return_value(None)


def on_property(conn, sender, path, iface, name):
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', items)
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object('/StatusNotifierWatcher', node.interfaces[0], on_call, on_property, None)


def plain(value):
    # Byte arrays (icon pixels) come back as lists of numbers.
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def lift(value):
    if isinstance(value, dict) and '$v' in value:
        sig, inner = value['$v']
        return GLib.Variant(sig, lift(inner))
    if isinstance(value, list):
        return tuple(lift(v) for v in value)
    return value


def handle(req):
    op = req['op']
    if op == 'own':
        Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: say({'event': 'owned'}), None)
        return None
    if op == 'call':
        args = GLib.Variant(req['sig'], lift(req['args'])) if req.get('sig') else None
        reply = bus.call_sync(req['dest'], req['path'], req['iface'], req['method'], args, None,
                              Gio.DBusCallFlags.NONE, 10000, None)
        return plain(reply.unpack()) if reply else None
    if op == 'props':
        reply = bus.call_sync(req['dest'], req['path'], 'org.freedesktop.DBus.Properties', 'GetAll',
                              GLib.Variant('(s)', (req['iface'],)), None, Gio.DBusCallFlags.NONE, 10000, None)
        return plain(reply.unpack()[0])
    raise ValueError(f'unknown op {op}')


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    req = json.loads(line)
    try:
        say({'id': req['id'], 'ok': True, 'value': handle(req)})
    except Exception as e:  # the test reads the failure
        say({'id': req['id'], 'ok': False, 'error': str(e)})
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
say({'event': 'ready'})
loop.run()
