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

async function call(method, path, body, as) {
  const res = await fetch(API + path, { method, body });
  if (!res.ok) throw await failure(res);
  if (as === 'json') return res.json();
  if (as === 'text') return res.text();
  if (as === 'blob') return res.blob();
  return res.arrayBuffer();
}

export const get = (path, as = 'json') => call('GET', path, undefined, as);
export const post = (path, fields, as = 'json') => call('POST', path, form(fields), as);

// One running task: its id, a cancel switch and progress reports to onProgress(percent).
export class Task {
  constructor(onProgress) {
    this.id = newTaskId();
    this.canceled = false;
    this.onProgress = onProgress || (() => {});
    this.timer = null;
  }
  query(path, extra = '') {
    return path + (path.includes('?') ? '&' : '?') + 'id=' + encodeURIComponent(this.id) + extra;
  }
  startPolling() {
    const poll = async () => {
      try {
        const p = await get('/progress/' + encodeURIComponent(this.id));
        if (this.timer !== null) this.onProgress(Number(p) || 0);
      } catch (e) { /* the next poll tries again */ }
    };
    this.timer = setInterval(poll, 250);
  }
  stopPolling() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
  async cancel() {
    this.canceled = true;
    await get('/cancel/' + encodeURIComponent(this.id), 'text');
  }
  // Runs a POST under this task with progress polling.
  async post(path, fields, as) {
    this.startPolling();
    try {
      return await post(this.query(path), fields, as);
    } finally {
      this.stopPolling();
    }
  }
}
