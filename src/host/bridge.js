// The page's side of the command bridge, injected before the page's own
// scripts. The host writes the media endpoint's base address (a JSON string)
// in place of the placeholder `mediaBase` is given.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvak;
  if (!handler || window.__CORVAK_IPC__) return;
  const listeners = new Map();
  const channels = new Map();
  let next = 1;
  const pageBytes = (raw) => {
    if (ArrayBuffer.isView(raw)) return Uint8Array.from(raw);
    const bytes = new Uint8Array(raw ? Object.keys(raw).length : 0);
    for (let i = 0; i < bytes.length; i++) bytes[i] = raw[i];
    return bytes;
  };
  // A ready-written answer (the library's listing, tens of megabytes) waits
  // in the host under a one-time address: fetched from the page scheme, its
  // bytes come across without being turned into one script string first.
  const fetchAnswer = async (address) => {
    const response = await fetch(address);
    if (!response.ok) throw `yanıt alınamadı (${response.status})`;
    return response.json();
  };
  const ipc = {
    async invoke(command, args) {
      const raw = await handler.postMessage(JSON.stringify({ cmd: command, args: args ?? {} }));
      // A bytes answer (a hover frame) is a typed array, not JSON text. The
      // reply reaches the page serialized, as an object of indexed bytes.
      if (typeof raw !== 'string') return pageBytes(raw);
      const answer = JSON.parse(raw);
      if ('err' in answer) throw answer.err;
      if ('yanit' in answer) return fetchAnswer(answer.yanit);
      return answer.ok;
    },
    async listen(event, fn) {
      const id = next++;
      listeners.set(id, { event, fn });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    openChannel(fn) {
      const id = next++;
      channels.set(id, fn);
      return id;
    },
    mediaBase: __MEDIA_BASE__,
    mediaUrl(path) {
      return this.mediaBase + String(path).split('/').map(encodeURIComponent).join('/');
    },
    fileUrl(path) {
      return 'asset://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
    },
    __deliver(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        try { l.fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
    __channel(id, message) {
      const fn = channels.get(id);
      if (fn) fn(message);
    },
  };
  Object.defineProperty(window, '__CORVAK_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();
