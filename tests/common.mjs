// Small helpers shared by the test suites and the bench. Node's own modules only: the desktop
// harness loads this without the page suite's browser driver.
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls `fn` every `interval` ms until it gives a truthy value, which is returned; after
// `timeout` ms the wait fails, with the last error `fn` threw. Each suite sets its own
// defaults for both.
export async function waitFor(what, fn, { timeout, interval }) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// The first line, without its newline, that a child writes on `stream` (its stdout unless
// told) and that contains `match`. Rejects with the message `ended(code)` when the child ends
// before. The stream is read on to its end, so that the child never blocks on a full pipe.
export function firstLine(child, { stream = child.stdout, match = '', ended = (code) => `ended with ${code}` } = {}) {
  return new Promise((resolve, reject) => {
    let text = '';
    let found = false;
    stream.on('data', (d) => {
      if (found) return;
      text += d;
      for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n')) {
        const line = text.slice(0, nl);
        text = text.slice(nl + 1);
        if (line.includes(match)) {
          found = true;
          resolve(line);
          return;
        }
      }
    });
    child.on('exit', (code) => reject(new Error(ended(code))));
  });
}
