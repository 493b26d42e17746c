// The framework's page-API script, injected at document start into the top frame of the
// app's own pages: the whole of the bridge on the page's side. The framework runs only short
// scripts beside it (the event delivery of dispatch_script, which calls into this one, and the
// choice list's styling in a world of its own).
#include "lumora/framework/context.h"

#include <string>

#include "core/bridge.h"

namespace lumora::fw {

// Builds the script once by splicing the origin marker, the bridge-key marker, kMaxCallBytes and
// the window-label marker between raw-string pieces; the shell replaces the markers before
// injection. The script stops early when the bridge already exists or the page is off the app's
// origin. invoke checks the argument text and then the whole call against the limit before
// sending. It posts to WebKit as text, or to WebView2 as an object tagged with an id, and unwraps
// the reply by its json, text or fetch field. listen stores a handler only after the shell accepts
// it, so dispatch skips any event that arrives before then.
const std::string& page_api_script() {
  static const std::string script = std::string(R"JS(
(function () {
  'use strict';
  if (window.__LUMORA_IPC__) return;
  if (location.origin !== ')JS") + std::string(kAppOriginMarker) + R"JS(') return;
  // The run's bridge key, spliced in by the shell. Kept in this closure, out of the page's
  // globals; but a page script that wraps postMessage sees it go by, so the shell checks the
  // page's address too and trusts no field of a call.
  var key = ')JS" + std::string(kBridgeKeyMarker) + R"JS(';

  // Taken before any script of the page runs, so a page that replaces it cannot change
  // what the shell's answers say.
  var parse = JSON.parse;
  var fetchFrom = window.fetch;
  var bodyText = window.Response && Response.prototype.text;

  // A large answer waits on the app's origin at an address of its own, served once, and
  // comes as the body of one request, which holds far fewer copies of it than the reply.
  function fetchAnswer(address, cmd) {
    var failed = function (why) { return 'the answer of ' + cmd + ' could not be read: ' + why; };
    return fetchFrom.call(window, address, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw failed('the shell holds no answer at ' + address);
      return bodyText.call(response);
    }, function (e) { throw failed(String(e)); });
  }

  // The channel to the shell: WebKit's script message handler answers each message itself;
  // WebView2's web messages carry no answer, so there a call carries an id, first of its
  // fields, and the shell posts the answer back with it as {id, ok, json|text}.
  var webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
  var webview = !webkit && window.chrome && window.chrome.webview;
  var pending = Object.create(null);
  var nextCall = 1;
  if (webview) {
    webview.addEventListener('message', function (e) {
      var reply = e.data;
      if (!reply || typeof reply !== 'object' || !(reply.id in pending)) return;
      var settle = pending[reply.id];
      delete pending[reply.id];
      settle(reply);
    });
  }
  // A call goes to WebKit as its JSON text, which the shell can measure before it reads a
  // byte of it; WebView2 makes that text itself from the object posted.
  function send(text, message) {
    if (webkit) return webkit.postMessage(text);
    return new Promise(function (resolve) {
      var call = { id: nextCall++ };
      for (var field in message) call[field] = message[field];
      pending[call.id] = resolve;
      webview.postMessage(call);
    });
  }

  // As the shell counts a call, in UTF-8 bytes; a text has at least as many as UTF-16 units.
  var maxCallBytes = )JS" + std::to_string(kMaxCallBytes) + R"JS(;
  function tooLong(atLeast) {
    return 'the call is at least ' + atLeast + ' bytes long, more than the ' + maxCallBytes + ' a call may carry';
  }

  // Calls travel as {key, cmd, args, raw}. The shell answers a value with its JSON text,
  // parsed here so that objects keep the order of their keys; a string value as {ok, text}
  // with the text as it is, or a large one as {ok, fetch} with the address it waits at; a
  // failure as {ok: false, json} or {ok: false, text}. The promise rejects with the plain
  // error value so the page sees the text itself. A call too large for the shell is refused
  // here, before it is copied to the shell at all; the shell checks again.
  function invoke(cmd, args) {
    if (!webkit && !webview) return Promise.reject('the shell bridge is not available');
    var raw = false;
    var payload = args === undefined ? {} : args;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      var view = payload instanceof ArrayBuffer ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
      // Each byte is at least one digit and a comma.
      if (view.length * 2 > maxCallBytes) return Promise.reject(tooLong(view.length * 2));
      payload = Array.prototype.slice.call(view);
      raw = true;
    }
    var text, message;
    try {
      var argsText = payload === undefined ? 'null' : JSON.stringify(payload);
      if (argsText === undefined) throw new TypeError('they have no JSON form');
      if (argsText.length > maxCallBytes) return Promise.reject(tooLong(argsText.length));
      text = '{"key":' + JSON.stringify(key) + ',"cmd":' + JSON.stringify(String(cmd)) + ',"args":' + argsText +
        ',"raw":' + raw + '}';
      if (text.length > maxCallBytes) return Promise.reject(tooLong(text.length));
      if (webview) message = { key: key, cmd: String(cmd), args: JSON.parse(argsText), raw: raw };
    } catch (e) {
      return Promise.reject('the arguments of ' + cmd + ' cannot be sent: ' + e);
    }
    return send(text, message).then(function (reply) {
      if (typeof reply === 'string') return parse(reply);
      if (reply && typeof reply.fetch === 'string') {
        return fetchAnswer(reply.fetch, cmd).then(function (text) {
          if (reply.ok === true) return text;
          throw text;
        });
      }
      var value;
      if (reply && typeof reply.text === 'string') value = reply.text;
      else if (reply && typeof reply.json === 'string') value = parse(reply.json);
      else throw 'the shell sent no answer for ' + cmd;
      if (reply.ok === true) return value;
      throw value;
    });
  }

  var listeners = Object.create(null);  // id -> {event, handler}
  var nextId = 1;

  // Called by the shell for every event it delivers to this page.
  function dispatch(event, payload) {
    var ids = Object.keys(listeners);
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners[ids[i]];
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: Number(ids[i]), payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function unlisten(event, id) {
    delete listeners[id];
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function listen(event, handler) {
    var id = nextId++;
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      listeners[id] = { event: String(event), handler: handler };
      return function () { return unlisten(event, id); };
    });
  }

  function once(event, handler) {
    var stop = null;
    return listen(event, function (e) {
      if (stop) stop();
      handler(e);
    }).then(function (fn) { stop = fn; return fn; });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  function windowCommand(label, cmd) {
    return function (args) {
      var a = args || {};
      a.label = label;
      return invoke('plugin:window|' + cmd, a);
    };
  }

  function windowHandle(label) {
    var names = ['start_dragging', 'internal_toggle_maximize', 'is_maximized', 'is_minimized', 'is_visible',
      'is_focused', 'is_decorated', 'is_resizable', 'is_fullscreen', 'inner_size', 'outer_size',
      'inner_position', 'outer_position', 'scale_factor', 'title', 'theme', 'minimize', 'maximize',
      'unmaximize', 'close', 'hide', 'show', 'set_title', 'set_size', 'set_decorations'];
    var handle = { label: label };
    names.forEach(function (n) {
      var camel = n.replace(/_([a-z])/g, function (m, c) { return c.toUpperCase(); });
      handle[camel] = windowCommand(label, n);
    });
    return handle;
  }
  // The label of the window this page shows in, spliced in by the shell as a string.
  var current = windowHandle()JS" + std::string(kWindowLabelMarker) + R"JS();

  // A primary press on an element that itself carries the drag-region mark starts a window
  // move; the second press of a double click starts nothing (the page decides what a double
  // click does). The framework does not look at the outcome.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail !== 1) return;
    var target = e.target;
    if (!target || !target.hasAttribute || !target.hasAttribute('data-lumora-drag-region')) return;
    invoke('plugin:window|start_dragging', { label: current.label }).catch(function () {});
  }, true);

  Object.defineProperty(window, '__LUMORA_IPC__', {
    value: Object.freeze({ invoke: invoke, dispatch: dispatch }),
    configurable: false, enumerable: false, writable: false
  });
  window.__LUMORA__ = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    window: Object.freeze({ getCurrentWindow: function () { return current; } })
  });
})();
)JS";
  // Every call returns the same static string. The window handle's names are the same window
  // commands the builtin catalogue lists, turned to camel case: set_title becomes setTitle, which
  // adds the label and invokes plugin:window|set_title. start_dragging is outside the catalogue's
  // default set, and the drag-region press swallows any rejection, so a page without that
  // permission sees no error. once holds stop as null until listen resolves, but no event can
  // reach its handler before then, because dispatch only sees the listener after that point.
  return script;
}

}  // namespace lumora::fw
