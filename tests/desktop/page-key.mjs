// Reads the key off the page-API's next call, as any script of the page could, and keeps a
// poster that sends a message built from it and unwraps the shell's envelope.
export const CAPTURE_KEY = `new Promise((resolve) => {
  const channel = window.webkit.messageHandlers.lumora;
  const post = channel.postMessage;
  channel.postMessage = function (message) {
    channel.postMessage = post;
    resolve(typeof message === 'string' ? JSON.parse(message).key : message.key);
    return post.call(channel, message);
  };
  window.__LUMORA_IPC__.invoke('get_server_port');
}).then((key) => {
  window.__key = key;
  // Calls travel as their JSON text.
  window.__post = (build) => window.webkit.messageHandlers.lumora.postMessage(JSON.stringify(build(key))).then((r) =>
    typeof r === 'string' ? { ok: true, value: JSON.parse(r) }
      : { ok: r.ok, value: typeof r.text === 'string' ? r.text : JSON.parse(r.json) });
  return key.length;
})`;
