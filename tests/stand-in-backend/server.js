#!/usr/bin/env node
// A stand-in for lumora's backend server, for tests: plain Node, no dependencies.
//
//   node server.js serve-ui --port P        (anything before "serve-ui" is ignored, so the
//                                           interpreter form "-m lumora.cli serve-ui ..." works)
//
// It answers the backend contract with defaults, or with behaviour scripted per request by
// the test (status, body, delay, hang, close, garbage, a list of answers given in turn), logs
// every request it receives, serves the page in web mode, and answers CORS for the shell's
// origin. README.md beside this file documents the script format and the control endpoints.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const SHELL_ORIGIN = 'lumora://localhost';
// The page served in web mode; a test may serve another copy of it.
const PAGE_FILE = process.env.LUMORA_STANDIN_PAGE || path.resolve(__dirname, '../../src/lumora/ui/index.html');
const CONTROL_PREFIX = '/__standin/';

function parseArgs(argv) {
  const at = argv.indexOf('serve-ui');
  if (at < 0) throw new Error('usage: server.js serve-ui --port P');
  const rest = argv.slice(at + 1);
  let port = null;
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === '--port') port = rest[++i];
    else if (rest[i].startsWith('--port=')) port = rest[i].slice('--port='.length);
  }
  const n = Number(port);
  if (!Number.isInteger(n) || n < 1 || n > 65535) throw new Error(`invalid or missing --port: ${port}`);
  return { port: n };
}

function truthy(v) {
  return v === '1' || v === 'true' || v === 'yes';
}

function splitList(v) {
  return String(v || '').split(',').map((s) => s.trim()).filter(Boolean);
}

function readScriptFile(file) {
  if (!file) return {};
  const text = fs.readFileSync(file, 'utf8');
  return validateScript(JSON.parse(text));
}

function validateScript(script) {
  if (script === null || typeof script !== 'object' || Array.isArray(script)) {
    throw new Error('a script is a JSON object mapping "METHOD /path" or "/path" to an answer or a list of answers');
  }
  for (const [key, value] of Object.entries(script)) {
    const answers = Array.isArray(value) ? value : [value];
    if (answers.length === 0) throw new Error(`script entry ${key}: empty list`);
    for (const a of answers) {
      if (a === null || typeof a !== 'object' || Array.isArray(a)) {
        throw new Error(`script entry ${key}: every answer is an object such as {"status":200,"body":{}}`);
      }
    }
  }
  return script;
}

// The scripted answers and how far each list has been consumed.
class Script {
  constructor(entries) {
    this.replace(entries);
  }

  replace(entries) {
    this.entries = entries;
    this.used = new Map();
  }

  // Keys are tried from the most to the least specific. A key without a method never answers
  // a preflight, so scripting "/api/x" to hang does not also hang the browser's OPTIONS.
  lookup(method, target) {
    const pathname = target.split('?')[0];
    const keys = [`${method} ${target}`, `${method} ${pathname}`];
    if (method !== 'OPTIONS') keys.push(target, pathname);
    for (const key of keys) {
      if (!Object.prototype.hasOwnProperty.call(this.entries, key)) continue;
      const value = this.entries[key];
      if (!Array.isArray(value)) return value;
      const n = this.used.get(key) || 0;
      this.used.set(key, n + 1);
      return value[Math.min(n, value.length - 1)];
    }
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// Default answers of the page's feature endpoints, so that the page works against the
// stand-in without a script (and a web-mode user sees something). Images are data: SVGs, so
// nothing is fetched from elsewhere.
// ---------------------------------------------------------------------------------------
function svgData(label, background) {
  const text = String(label).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100" viewBox="0 0 160 100">`
    + `<rect width="160" height="100" fill="${background}"/>`
    + `<text x="80" y="56" font-size="14" text-anchor="middle" fill="#fff" font-family="sans-serif">${text}</text></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}

// A QR-like square pattern drawn from the key, so each login shows a different code.
function qrData(key) {
  let cells = '';
  let h = 0;
  for (const ch of key) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  for (let y = 0; y < 21; y++) {
    for (let x = 0; x < 21; x++) {
      h = (h * 1103515245 + 12345) >>> 0;
      // the three corner marks: a ring with a square inside
      const lx = x > 13 ? x - 14 : x;
      const ly = y > 13 ? y - 14 : y;
      const finder = lx < 7 && ly < 7 && !(x > 13 && y > 13);
      const mark = lx === 0 || lx === 6 || ly === 0 || ly === 6 || (lx >= 2 && lx <= 4 && ly >= 2 && ly <= 4);
      if (finder ? mark : (h >>> 16) & 1) {
        cells += `<rect x="${x}" y="${y}" width="1" height="1"/>`;
      }
    }
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">`
    + `<rect width="21" height="21" fill="#fff"/><g fill="#000">${cells}</g></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}

// Three videos or two authors made from the keyword; a blank keyword finds nothing.
function searchItems(q, type, limit) {
  const keyword = q.trim();
  if (!keyword) return [];
  const items = type === 'author'
    ? [1, 2].map((i) => ({
        mid: 1000 + i,
        name: `${keyword} ${i === 1 ? '官方' : '频道'}`,
        avatar: svgData(`UP ${i}`, i === 1 ? '#f97316' : '#fb7299'),
        fans: i === 1 ? 123456 : 987,
        videos: i === 1 ? 42 : 7,
      }))
    : [1, 2, 3].map((i) => ({
        bvid: `BV1stand${i}in${i}`,
        title: `${keyword} 第 ${i} 讲`,
        author: '替身 UP 主',
        duration: `${10 + i}:0${i}`,
        cover: svgData(`${keyword} ${i}`, ['#0ea5e9', '#10b981', '#8b5cf6'][i - 1]),
      }));
  const n = Number(limit);
  return Number.isInteger(n) && n > 0 ? items.slice(0, n) : items;
}

// QR logins by key: the first poll is waiting, the second scanned, the third logged in;
// afterwards, and for a key never handed out, the login is expired.
function pollAnswer(logins, key) {
  if (!logins.has(key)) return { status: 'expired', message: '二维码已失效，请重新生成' };
  const polls = logins.get(key) + 1;
  logins.set(key, polls);
  if (polls === 1) return { status: 'waiting' };
  if (polls === 2) return { status: 'scanned', message: '已扫码，请在手机上确认登录' };
  logins.delete(key);
  return { status: 'ok', cookie: `SESSDATA=${key}; bili_jct=standin`, user: { name: '替身用户' } };
}

function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`lumora stand-in backend: ${e.message}\n`);
    process.exit(2);
  }

  const token = process.env.LUMORA_UI_TOKEN || '';
  const logFile = process.env.LUMORA_STANDIN_LOG || '';
  const config = {
    requireToken: truthy(process.env.LUMORA_STANDIN_REQUIRE_TOKEN),
    corsOrigins: [SHELL_ORIGIN, ...splitList(process.env.LUMORA_STANDIN_CORS_ORIGINS)],
    // the form of the default search answer: "array" (the items) or "results" ({results: items})
    searchForm: process.env.LUMORA_STANDIN_SEARCH_FORM === 'results' ? 'results' : 'array',
  };
  // State of the default feature answers: QR logins by key (polls so far), and the runtime.
  const logins = new Map();
  let qrCount = 0;
  let depsInstalled = false;
  let script;
  try {
    script = new Script(readScriptFile(process.env.LUMORA_STANDIN_SCRIPT));
  } catch (e) {
    process.stderr.write(`lumora stand-in backend: script: ${e.message}\n`);
    process.exit(2);
  }
  const log = [];
  const sockets = new Set();

  function record(req, body) {
    const entry = { method: req.method, path: req.url, headers: req.headers, body };
    log.push(entry);
    if (logFile) fs.appendFileSync(logFile, `${JSON.stringify(entry)}\n`);
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !config.corsOrigins.includes(origin)) return {};
    return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
  }

  function send(req, res, status, body, { contentType = 'application/json; charset=utf-8', headers = {} } = {}) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body === undefined ? '' : body, 'utf8');
    res.writeHead(status, {
      ...corsHeaders(req),
      ...(contentType ? { 'Content-Type': contentType } : {}),
      'Content-Length': bytes.length,
      Connection: 'close',
      ...headers,
    });
    res.end(bytes);
  }

  const json = (v) => JSON.stringify(v);

  // An answer that goes on and on: a head without a length, then filler as fast as the client
  // takes it, until `total` bytes are out or the client has gone. The client's close ends it
  // at once, so nothing piles up here.
  function flood(socket, total) {
    const piece = Buffer.alloc(1 << 20, 'x');
    let sent = 0;
    const more = () => {
      while (!socket.destroyed && sent < total) {
        const chunk = total - sent < piece.length ? piece.subarray(0, total - sent) : piece;
        sent += chunk.length;
        if (!socket.write(chunk)) return socket.once('drain', more);
      }
      if (!socket.destroyed) socket.end();
    };
    socket.on('error', () => {});
    socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n');
    more();
  }

  function answerScripted(req, res, plan) {
    const act = () => {
      if (plan.hang) return; // never answer; the socket stays open until the client or the server ends
      if (plan.close) {
        req.socket.destroy();
        return;
      }
      if (plan.flood > 0) return flood(req.socket, Math.floor(plan.flood));
      if (plan.garbage !== undefined && plan.garbage !== false) {
        const bytes = typeof plan.garbage === 'string' ? plan.garbage : '\u0000\u0001 not an HTTP answer \u00ff\r\n';
        req.socket.end(Buffer.from(bytes, 'latin1'));
        return;
      }
      let body;
      if (plan.bodyBase64 !== undefined) body = Buffer.from(plan.bodyBase64, 'base64');
      else if (plan.body === undefined) body = '';
      else body = typeof plan.body === 'string' ? plan.body : json(plan.body);
      // A large answer without a large script: the body's bytes, `repeat` times over.
      if (plan.repeat > 1) {
        const one = Buffer.from(body);
        body = Buffer.alloc(one.length * Math.floor(plan.repeat), one);
      }
      send(req, res, plan.status || 200, body, {
        contentType: plan.contentType === undefined ? 'application/json; charset=utf-8' : plan.contentType,
        headers: plan.headers || {},
      });
    };
    if (plan.delay > 0) setTimeout(act, plan.delay);
    else act();
  }

  function answerControl(req, res, pathname, body) {
    try {
      if (req.method === 'GET' && pathname === '/__standin/log') {
        return send(req, res, 200, log.map((e) => `${json(e)}\n`).join(''), { contentType: 'application/x-ndjson' });
      }
      if (req.method === 'DELETE' && pathname === '/__standin/log') {
        log.length = 0;
        return send(req, res, 200, json({ ok: true }));
      }
      if (req.method === 'GET' && pathname === '/__standin/script') {
        return send(req, res, 200, json(script.entries));
      }
      if (req.method === 'POST' && pathname === '/__standin/script') {
        script.replace(validateScript(JSON.parse(body || '{}')));
        return send(req, res, 200, json({ ok: true }));
      }
      if (req.method === 'POST' && pathname === '/__standin/config') {
        const c = JSON.parse(body || '{}');
        if (c.searchForm !== undefined && c.searchForm !== 'array' && c.searchForm !== 'results') {
          throw new Error('searchForm is "array" or "results"');
        }
        if (c.requireToken !== undefined) config.requireToken = !!c.requireToken;
        if (c.corsOrigins !== undefined) config.corsOrigins = [SHELL_ORIGIN, ...c.corsOrigins.map(String)];
        if (c.searchForm !== undefined) config.searchForm = c.searchForm;
        return send(req, res, 200, json({
          ok: true, requireToken: config.requireToken, corsOrigins: config.corsOrigins, searchForm: config.searchForm,
        }));
      }
      return send(req, res, 404, json({ error: `unknown control request ${req.method} ${pathname}` }));
    } catch (e) {
      return send(req, res, 400, json({ error: e.message }));
    }
  }

  function tokenOf(req, query) {
    return req.headers['x-pellor-token'] || query.get('token') || '';
  }

  function answer(req, res, body) {
    const target = req.url;
    const [pathname, search = ''] = target.split(/\?(.*)/s);
    const query = new URLSearchParams(search);

    if (pathname.startsWith(CONTROL_PREFIX)) return answerControl(req, res, pathname, body);

    // The probes carry no token, and neither does a browser's preflight; everything else
    // under /api/ may be made to demand it (header, or the query parameter for images).
    const probe = req.method === 'GET' && (pathname === '/api/health' || pathname === '/api/ping');
    if (config.requireToken && req.method !== 'OPTIONS' && pathname.startsWith('/api/') && !probe
        && tokenOf(req, query) !== token) {
      return send(req, res, 401, json({ error: 'invalid or missing token' }));
    }

    const plan = script.lookup(req.method, target);
    if (plan) return answerScripted(req, res, plan);

    if (req.method === 'OPTIONS') {
      const cors = corsHeaders(req);
      const headers = cors['Access-Control-Allow-Origin']
        ? {
            'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
            'Access-Control-Allow-Headers': 'content-type, x-pellor-token',
            'Access-Control-Max-Age': '600',
          }
        : {};
      return send(req, res, 204, '', { contentType: null, headers });
    }

    if (req.method === 'GET' && (pathname === '/' || pathname === '/index.html')) {
      let page;
      try {
        page = fs.readFileSync(PAGE_FILE);
      } catch (e) {
        return send(req, res, 500, json({ error: `page not readable: ${e.message}` }));
      }
      return send(req, res, 200, page, { contentType: 'text/html; charset=utf-8', headers: { 'Cache-Control': 'no-store' } });
    }

    // What the QR code of a default login stands for: the code itself, for a browser.
    if (req.method === 'GET' && pathname === '/standin/qr') {
      const svg = Buffer.from(qrData(query.get('key') || '').split(',')[1], 'base64');
      return send(req, res, 200, svg, { contentType: 'image/svg+xml' });
    }

    if (!pathname.startsWith('/api/')) return send(req, res, 404, json({ error: `not found: ${pathname}` }));

    if (probe) return send(req, res, 200, json({ ok: true }));

    if (req.method === 'GET' && pathname === '/api/search') {
      const items = searchItems(query.get('q') || '', query.get('type') || 'video', query.get('limit'));
      return send(req, res, 200, json(config.searchForm === 'results' ? { results: items } : items));
    }
    if (req.method === 'GET' && pathname === '/api/login/qr') {
      const key = `standin-qr-${++qrCount}`;
      logins.set(key, 0);
      return send(req, res, 200, json({
        key,
        image: qrData(key),
        url: `http://127.0.0.1:${args.port}/standin/qr?key=${encodeURIComponent(key)}`,
      }));
    }
    if (req.method === 'GET' && pathname === '/api/login/poll') {
      return send(req, res, 200, json(pollAnswer(logins, query.get('key') || '')));
    }
    if (req.method === 'GET' && pathname === '/api/deps') return send(req, res, 200, json({ installed: depsInstalled }));
    if (req.method === 'POST' && pathname === '/api/deps/install') {
      // The installation "finishes" at once: the next check reports the runtime present.
      depsInstalled = true;
      return send(req, res, 200, json({ ok: true }));
    }
    if (req.method === 'POST' && pathname === '/api/open-url') {
      // Opens nothing: the log shows what the page asked for.
      let url = '';
      try {
        url = String(JSON.parse(body || '{}').url || '');
      } catch (_) {
        url = '';
      }
      if (!/^https?:\/\//.test(url)) return send(req, res, 400, json({ error: 'url must be an http or https address' }));
      return send(req, res, 200, json({ ok: true }));
    }

    return send(req, res, 404, json({ error: `unknown endpoint: ${req.method} ${pathname}` }));
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const pathname = req.url.split('?')[0];
      if (!pathname.startsWith(CONTROL_PREFIX)) record(req, body);
      answer(req, res, body);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
  });

  server.listen(args.port, '127.0.0.1', () => {
    process.stdout.write(`lumora stand-in backend: http://127.0.0.1:${args.port}/#token=${encodeURIComponent(token)}\n`);
  });
  server.on('error', (e) => {
    process.stderr.write(`lumora stand-in backend: ${e.message}\n`);
    process.exit(1);
  });

  const stop = () => {
    server.close(() => process.exit(0));
    for (const s of sockets) s.destroy();
    setTimeout(() => process.exit(0), 500).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
