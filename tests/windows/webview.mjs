// Debian's Chromium as the webview of the real lumora.exe under Wine: the stand-in loader
// reports what the shell does to its webview (document-created scripts, navigations, posted
// messages, executed scripts) and this plays it in a browser page, while every request of
// the app's origin, every web message of the page, every navigation the page starts and
// every new window it asks for goes back to the shell's own handlers through the loader.
// WebView2 is Chromium, so the page and the page-API script's WebView2 branch run here as
// they would in Edge's engine; WebView2's own plumbing (its IPC, its rendering, its profile)
// does not.
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { repo } from '../desktop/harness.mjs';
import { StandIn } from './wine.mjs';

// playwright-core comes with the page tests' packages (scripts/install-deps installs them).
const { chromium } = createRequire(path.join(repo, 'tests/page/package.json'))('playwright-core');

export const ORIGIN = 'http://lumora.localhost';
const isAppAddress = (url) => url === ORIGIN || url.startsWith(ORIGIN + '/');

// window.chrome.webview as WebView2 documents it, installed at document creation before the
// shell's own scripts: postMessage hands the message's JSON (and the text itself when the
// message is a string) to the host; the host's messages arrive as MessageEvents named
// "message" whose data is the parsed JSON, or the string as it is. Only the top frame talks
// to the host. `post` is the binding to the test; `deliver` is how the test hands a message in.
const WEBVIEW_SHIM = `(() => {
  if (window.top !== window) return;
  const post = window.__standInWebviewPost;
  const target = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('the message cannot be serialized');
      post(json, typeof message === 'string' ? message : null);
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(window, '__standInWebviewDeliver', {
    value: (text, asString) => { target.dispatchEvent(new MessageEvent('message', { data: asString ? text : JSON.parse(text) })); },
  });
})();`;

// "Name: value\\r\\nName: value" as the shell gives CreateWebResourceResponse its headers.
function parseHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n').filter(Boolean)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
  }
  return headers;
}

// The loader's event stream: one connection that subscribed, its lines handed to `onEvent`
// one after the other (the next only once the last has been handled).
async function subscribe(port, onEvent) {
  const socket = net.connect(port, '127.0.0.1');
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  socket.setEncoding('utf8');
  let buffer = '';
  let chain = Promise.resolve();
  socket.on('data', (d) => {
    buffer += d;
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const message = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      if (message.event) chain = chain.then(() => onEvent(message));
    }
  });
  socket.write(JSON.stringify({ op: 'subscribe' }) + '\n');
  return socket;
}

export class ChromiumWebview {
  // Connects to the stand-in loader on `port` (lumora.exe started with LUMORA_STANDIN_PORT)
  // and plays its webview from the shell's first navigation on.
  static async start(port) {
    const webview = new ChromiumWebview(await StandIn.connect(port));
    webview.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium', headless: true,
      // WebView2 leaves Chromium's Local Network Access checks off unless the app turns them
      // on, so the page may load the backend's images from 127.0.0.1 as it does there.
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-features=LocalNetworkAccessChecks'],
    });
    webview.events = await subscribe(port, (event) => webview.handle(event).catch((e) => webview.faults.push(String(e))));
    return webview;
  }

  constructor(standIn) {
    this.standIn = standIn;
    this.scripts = [];        // the shell's document-created scripts, in order
    this.page = null;
    this.shellNavigation = null;
    // What crossed between the page and the shell, for the tests to read.
    this.resources = [];      // {url, method, status} of every request of the origin
    this.sent = [];           // {source, json} of every web message of the page
    this.posted = [];         // the shell's posted messages, parsed
    this.cancelled = [];      // navigations the shell cancelled
    this.newWindows = [];     // {uri, handled}
    this.executed = [];       // the scripts the shell ran in the page
    this.pageErrors = [];
    this.faults = [];         // the harness's own failures
  }

  async handle(event) {
    if (event.event === 'script') {
      this.scripts.push(event.script);
      if (this.page) await this.page.addInitScript(event.script);  // from the next document on
    } else if (event.event === 'navigate') {
      if (event.cancelled) return;
      if (!this.page) await this.makePage();
      // The shell's own navigation has passed its navigation handler already.
      this.shellNavigation = event.uri;
      await this.page.goto(event.uri, { waitUntil: 'commit' });
    } else if (event.event === 'posted' || event.event === 'posted-string') {
      const asString = event.event === 'posted-string';
      const text = asString ? event.text : event.json;
      if (!asString) this.posted.push(JSON.parse(text));
      // A message for a document that has gone is dropped, as WebView2 drops it.
      await this.page?.evaluate(([t, s]) => window.__standInWebviewDeliver?.(t, s), [text, asString]).catch(() => {});
    } else if (event.event === 'execute') {
      // ExecuteScript runs in the top document's own world.
      this.executed.push(event.script);
      await this.cdp?.send('Runtime.evaluate', { expression: event.script }).catch(() => {});
    }
  }

  // The webview's page, made as the shell set up its webview: its settings, the web-message
  // channel, the document-created scripts, the origin's requests and the navigation handlers.
  async makePage() {
    const { settings, bounds } = await this.standIn.state();
    const context = await this.browser.newContext({
      javaScriptEnabled: settings.script !== false,
      viewport: { width: Math.max(bounds[2] - bounds[0], 200), height: Math.max(bounds[3] - bounds[1], 200) },
    });
    const page = await context.newPage();
    this.page = page;
    this.cdp = await context.newCDPSession(page);
    page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    await page.exposeBinding('__standInWebviewPost', async (source, json, asString) => {
      const message = { source: source.frame.url(), json };
      this.sent.push(message);
      await this.standIn.request({ op: 'message', ...message, ...(asString === null ? {} : { string: asString }) });
    });
    if (settings.web_message !== false) await page.addInitScript(WEBVIEW_SHIM);
    for (const script of this.scripts) await page.addInitScript(script);
    await context.route(() => true, (route, request) => this.route(route, request).catch((e) => {
      this.faults.push(`${request.url()}: ${e}`);
      return route.abort('failed').catch(() => {});
    }));
  }

  async route(route, request) {
    const url = request.url();
    let frame = null;
    try {
      frame = request.frame();
    } catch {
      // a new window's first request comes before the window's frame exists
    }
    if (request.isNavigationRequest() && (!frame || frame === frame.page().mainFrame())) {
      if (!frame || frame.page() !== this.page) {
        // A new browsing context: the shell's new-window handler decides.
        const { handled } = await this.standIn.request({ op: 'new-window', uri: url });
        this.newWindows.push({ uri: url, handled });
        if (handled) {
          await route.abort('aborted');
          for (const other of this.page.context().pages()) if (other !== this.page) await other.close();
          return;
        }
      } else if (this.shellNavigation === url) {
        this.shellNavigation = null;
      } else {
        const { cancelled } = await this.standIn.request({ op: 'navigate', uri: url });
        if (cancelled) {
          this.cancelled.push(url);
          return route.abort('aborted');
        }
      }
    }
    if (!isAppAddress(url)) return route.continue();
    const method = request.method();
    const answer = await this.standIn.request({ op: 'resource', uri: url, method, base64: true });
    this.resources.push({ url, method, status: answer.answered ? answer.status : null });
    if (!answer.answered) return route.continue();
    return route.fulfill({ status: answer.status, headers: parseHeaders(answer.headers), body: Buffer.from(answer.body_base64, 'base64') });
  }

  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }

  async close() {
    this.events?.destroy();
    this.standIn.close();
    await this.browser?.close();
  }
}
