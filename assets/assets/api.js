// Calls to the editor API. A long call gets a fresh task id in the query "id"; while it runs
// the task's progress is polled a few times a second, and cancel() asks the server to stop it.
// A failed call throws an Error with the text of the reply's "message".

export const API = '/api/editor/v1';

export function newTaskId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  return 't' + Date.now().toString(36) + Math.random().toString(36).slice(2);
}

// The error text of a failed reply: its JSON "message", else its plain text, else its status.
async function failure(res) {
  const text = await res.text();
  try {
    const j = JSON.parse(text);
    if (j && typeof j.message === 'string') return new Error(j.message);
  } catch (e) { /* not JSON */ }
  return new Error(text.trim() || `${res.status} ${res.statusText}`);
}

// A multipart form from { name: value }: ArrayBuffers and Blobs become files, objects JSON files.
export function form(fields) {
  const fd = new FormData();
  for (const [name, v] of Object.entries(fields)) {
    if (v === undefined || v === null) continue;
    if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) fd.append(name, new Blob([v]), name);
    else if (v instanceof Blob) fd.append(name, v, v.name || name);
    else if (typeof v === 'object') fd.append(name, new Blob([JSON.stringify(v)], { type: 'application/json' }), name + '.json');
    else fd.append(name, String(v));
  }
  return fd;
}

async function call(method, path, body, as, signal) {
  let res;
  try {
    res = await fetch(API + path, { method, body, signal });
  } catch (e) {
    if (e && e.name === 'AbortError') throw new Error('request canceled');
    throw new Error('the editor\'s server did not answer (' + e.message + ')');
  }
  if (!res.ok) throw await failure(res);
  if (as === 'json') return res.json();
  if (as === 'text') return res.text();
  if (as === 'blob') return res.blob();
  return res.arrayBuffer();
}

export const get = (path, as = 'json', signal) => call('GET', path, undefined, as, signal);
export const post = (path, fields, as = 'json', signal) => call('POST', path, form(fields), as, signal);
export const postBody = (path, body, as = 'json', signal) => call('POST', path, body, as, signal);

// What a failure means to a user, from the server's text: { words, detail }. The words say
// what happened in plain language; the detail keeps the server's own text when it adds to it.
const PLAIN = [
  [/^request canceled$|^operation canceled$/, 'it was cancelled'],
  [/^code=\d+, message=reading upload as bytes|^code=\d+, message=.*no such file/, 'the page sent no model to work on'],
  [/^code=\d+, message=/, 'the model data could not be read'],
  [/^Internal Server Error$/, 'the server could not do it (its log has the cause)'],
  [/could not send sliced file/, 'the printer did not take the job'],
  [/could not slice/, 'slicing could not start'],
  [/input length should be consistent/, 'every model needs a resin profile'],
  [/error multi-mat slice/, 'slicing one of the materials failed'],
  [/server did not answer/, 'the editor\'s server did not answer'],
  [/Not Found/, 'the server has no such file'],
];

export function plainWords(err) {
  const text = String((err && err.message) || err || '').trim();
  if (err && err.cause) return { words: text, detail: String(err.cause.message || err.cause) };
  for (const [re, words] of PLAIN) if (re.test(text)) return { words, detail: words === text ? '' : text };
  return { words: text || 'an unknown failure', detail: '' };
}

// One running task: its id, a cancel switch and progress reports to onProgress(percent).
// Cancel asks the server to stop and also abandons the request, so the page is free at once
// even when the far side never answers.
export class Task {
  constructor(onProgress) {
    this.id = newTaskId();
    this.canceled = false;
    this.onProgress = onProgress || (() => {});
    this.timer = null;
    this.controller = new AbortController();
    this.stall = null;
  }
  get signal() { return this.controller.signal; }
  query(path, extra = '') {
    return path + (path.includes('?') ? '&' : '?') + 'id=' + encodeURIComponent(this.id) + extra;
  }
  // Polls the progress; with stallMs, a task whose progress has not moved for that long is
  // abandoned with the reason "stalled".
  startPolling(stallMs) {
    let last = -1, since = Date.now();
    const poll = async () => {
      try {
        const p = Number(await get('/progress/' + encodeURIComponent(this.id))) || 0;
        if (this.timer === null) return;
        this.onProgress(p);
        if (p !== last) { last = p; since = Date.now(); }
      } catch (e) { /* the next poll tries again */ }
      if (stallMs && this.timer !== null && Date.now() - since > stallMs) {
        this.stall = `no progress for ${Math.round(stallMs / 1000)} seconds`;
        this.controller.abort();
      }
    };
    this.timer = setInterval(poll, 250);
  }
  stopPolling() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
  async cancel() {
    this.canceled = true;
    this.controller.abort();
    await get('/cancel/' + encodeURIComponent(this.id), 'text');
  }
  // Runs a POST under this task with progress polling.
  async post(path, fields, as, { stallMs = 0 } = {}) {
    this.startPolling(stallMs);
    try {
      return await post(this.query(path), fields, as, this.signal);
    } catch (e) {
      if (this.stall) throw new Error(this.stall);
      throw e;
    } finally {
      this.stopPolling();
    }
  }
  async postBody(path, body, as) {
    this.startPolling(0);
    try {
      return await postBody(this.query(path), body, as, this.signal);
    } finally {
      this.stopPolling();
    }
  }
  get(path, as) { return get(path, as, this.signal); }
}
