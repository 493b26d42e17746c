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
  };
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

  function answerScripted(req, res, plan) {
    const act = () => {
      if (plan.hang) return; // never answer; the socket stays open until the client or the server ends
      if (plan.close) {
        req.socket.destroy();
        return;
      }
      if (plan.garbage !== undefined && plan.garbage !== false) {
        const bytes = typeof plan.garbage === 'string' ? plan.garbage : '\u0000\u0001 not an HTTP answer \u00ff\r\n';
        req.socket.end(Buffer.from(bytes, 'latin1'));
        return;
      }
      let body;
      if (plan.bodyBase64 !== undefined) body = Buffer.from(plan.bodyBase64, 'base64');
      else if (plan.body === undefined) body = '';
      else body = typeof plan.body === 'string' ? plan.body : json(plan.body);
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
        if (c.requireToken !== undefined) config.requireToken = !!c.requireToken;
        if (c.corsOrigins !== undefined) config.corsOrigins = [SHELL_ORIGIN, ...c.corsOrigins.map(String)];
        return send(req, res, 200, json({ ok: true, requireToken: config.requireToken, corsOrigins: config.corsOrigins }));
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

    if (!pathname.startsWith('/api/')) return send(req, res, 404, json({ error: `not found: ${pathname}` }));

    if (probe) return send(req, res, 200, json({ ok: true }));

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
