// A stand-in for the application window: answers commands from a table set
// up by each test, records every call and lets the test emit events.
(() => {
  const config = window.__FAKE__ || {};
  const answers = config.answers || {};
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const channels = new Map();
  let nextId = 1;

  window.__calls = calls;
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
  });
  window.__fakeRelease = (command) => {
    for (const resume of held.get(command) || []) resume();
    held.set(command, []);
  };
  window.__fakeChannel = (id, message) => channels.get(id)?.(message);
  window.__fakeEmit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
  };

  async function answer(command, args) {
    let answer = answers[command];
    // one clip read again: by default the row the listing gave for that id, as the catalogue would
    if (answer === undefined && command === 'row_by_id') {
      const listed = answers.list_videos && Array.isArray(answers.list_videos.value) ? answers.list_videos.value : [];
      return listed.find((row) => row.id === args.id) ?? null;
    }
    // a list of answers, one per call, the last one repeated
    if (answer && answer.seq) {
      const n = calls.filter((c) => c.command === command).length - 1;
      answer = answer.seq[Math.min(n, answer.seq.length - 1)];
    }
    if (answer && answer.byArg) answer = answer.byArg[args[answer.arg]] ?? answer.otherwise;
    if (answer && answer.hold) {
      await new Promise((resume) => {
        if (!held.has(command)) held.set(command, []);
        held.get(command).push(resume);
      });
    }
    if (answer && answer.delay) await new Promise((r) => setTimeout(r, answer.delay));
    if (answer && 'error' in answer) throw answer.error;
    // raw bytes answers reach the page as a Uint8Array
    if (answer && answer.bytes) return new Uint8Array(answer.bytes);
    return answer && 'value' in answer ? answer.value : null;
  }

  window.__CORVAK_IPC__ = {
    async invoke(command, args) {
      // when each call began and answered, so tests can see overlaps and delays
      const call = { command, args: JSON.parse(JSON.stringify(args)), at: performance.now(), end: null };
      calls.push(call);
      // the listing's first screen goes ahead on its channel, as the window
      // sends it, unless the answer says `noFirstScreen` (no rows have come yet)
      const first = args && args.ilkEkran && channels.get(args.ilkEkran.__kanal);
      const listed = answers.list_videos;
      if (command === 'list_videos' && first && listed && Array.isArray(listed.value) && !listed.noFirstScreen)
        queueMicrotask(() => first(JSON.parse(JSON.stringify(listed.value.slice(0, args.ilkEkranSayisi)))));
      try {
        return await answer(command, args);
      } finally {
        call.end = performance.now();
      }
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    fileUrl(path) {
      // unknown files answer 404 from the page's own server, as a missing picture would
      return (config.files || {})[path] ?? `/__asset${path}`;
    },
    openChannel(handler) {
      const id = nextId++;
      channels.set(id, handler);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
  };
})();
