// A MessagePack encoder for the multi-material slicing body: maps, lists, texts, numbers,
// booleans, null and byte strings (Uint8Array or ArrayBuffer, sent as "bin").
const text = new TextEncoder();

export function encode(value) {
  const out = [];
  let size = 0;
  const push = (bytes) => { out.push(bytes); size += bytes.length; };
  const head = (small, base, n) => {
    if (small !== null && n < 16) { push(Uint8Array.of(small | n)); return; }
    if (n < 0x10000) { push(Uint8Array.of(base, n >> 8, n & 255)); return; }
    push(Uint8Array.of(base + 1, n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255));
  };
  const walk = (v) => {
    if (v === null || v === undefined) { push(Uint8Array.of(0xc0)); return; }
    if (v === true) { push(Uint8Array.of(0xc3)); return; }
    if (v === false) { push(Uint8Array.of(0xc2)); return; }
    if (typeof v === 'number') {
      const b = new Uint8Array(9);
      const dv = new DataView(b.buffer);
      if (Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 32) {
        if (v >= 0 && v < 128) { push(Uint8Array.of(v)); return; }
        if (v >= 0) { b[0] = 0xce; dv.setUint32(1, v); push(b.subarray(0, 5)); return; }
        b[0] = 0xd2; dv.setInt32(1, v); push(b.subarray(0, 5)); return;
      }
      b[0] = 0xcb; dv.setFloat64(1, v); push(b); return;
    }
    if (typeof v === 'string') {
      const s = text.encode(v);
      if (s.length < 32) push(Uint8Array.of(0xa0 | s.length));
      else if (s.length < 256) push(Uint8Array.of(0xd9, s.length));
      else head(null, 0xda, s.length);
      push(s);
      return;
    }
    if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) {
      const bytes = v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
      const n = bytes.length;
      if (n < 256) push(Uint8Array.of(0xc4, n));
      else if (n < 0x10000) push(Uint8Array.of(0xc5, n >> 8, n & 255));
      else push(Uint8Array.of(0xc6, n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255));
      push(bytes);
      return;
    }
    if (Array.isArray(v)) {
      head(0x90, 0xdc, v.length);
      for (const x of v) walk(x);
      return;
    }
    const keys = Object.keys(v).filter((k) => v[k] !== undefined);
    head(0x80, 0xde, keys.length);
    for (const k of keys) { walk(k); walk(v[k]); }
  };
  walk(value);
  const all = new Uint8Array(size);
  let at = 0;
  for (const b of out) { all.set(b, at); at += b.length; }
  return all;
}
