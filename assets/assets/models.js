// Reading model files in the page: which kind a file is (by its content, not its name), and
// OBJ and 3MF read with the loaders of three.js into meshes of this page's form. STL files go
// to the server as they are. A 3MF file is a zip archive: the page unpacks it with the
// browser's own decompression and hands the loader its parts.
import * as THREE from '../vendor/three/build/three.module.js';
import { OBJLoader } from '../vendor/three/examples/jsm/loaders/OBJLoader.js';
import { ThreeMFLoader } from '../vendor/three/examples/jsm/loaders/3MFLoader.js';

export const NOT_A_MODEL = 'this is not an STL/OBJ/3MF file';

const latin = new TextDecoder('latin1');

// "stl", "obj", "3mf", or null for anything else.
export function kindOf(bytes) {
  const n = bytes.length;
  if (n >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 3 && bytes[3] === 4) {
    // A zip archive is a 3MF file when it holds a model part.
    return latin.decode(bytes).includes('3D/') ? '3mf' : null;
  }
  if (n >= 84) {
    const count = new DataView(bytes.buffer, bytes.byteOffset + 80, 4).getUint32(0, true);
    // A binary STL is exactly its header, its count and 50 bytes a facet (a few trailing bytes
    // are tolerated: some writers pad).
    if ((count > 0 && 84 + 50 * count <= n && n - (84 + 50 * count) < 512) || (count === 0 && n === 84)) return 'stl';
  }
  const head = latin.decode(bytes.subarray(0, Math.min(n, 4096)));
  if (/^\s*solid\b/.test(head) && /facet\s+normal|endsolid/.test(latin.decode(bytes.subarray(0, Math.min(n, 1 << 16))))) return 'stl';
  if (/[^\x09\x0a\x0d\x20-\x7e]/.test(head.replace(/[\x80-\xff]/g, ''))) return null;  // binary, not text
  if (/^\s*v\s+[-+.\d]/m.test(head) && /^\s*f\s+\d/m.test(latin.decode(bytes))) return 'obj';
  return null;
}

// The triangles of every mesh under a three.js object, in scene coordinates, as one
// unindexed mesh (three corners a triangle).
function collect(root) {
  root.updateMatrixWorld(true);
  const parts = [];
  let total = 0;
  root.traverse((o) => {
    if (!o.isMesh || !o.geometry) return;
    const pos = o.geometry.getAttribute ? o.geometry.getAttribute('position') : null;
    if (!pos) return;
    const idx = o.geometry.getIndex ? o.geometry.getIndex() : null;
    const e = o.matrixWorld.elements;
    const count = idx ? idx.count : pos.count;
    const out = new Float32Array(count * 3);
    for (let i = 0; i < count; i++) {
      const v = idx ? idx.getX(i) : i;
      const x = pos.getX(v), y = pos.getY(v), z = pos.getZ(v);
      out[3 * i] = e[0] * x + e[4] * y + e[8] * z + e[12];
      out[3 * i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
      out[3 * i + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
    }
    parts.push(out);
    total += out.length;
  });
  const positions = new Float32Array(total - (total % 9));
  let at = 0;
  for (const p of parts) { const k = Math.min(p.length - (p.length % 9), positions.length - at); positions.set(p.subarray(0, k), at); at += k; }
  const indices = new Uint32Array(positions.length / 3);
  for (let i = 0; i < indices.length; i++) indices[i] = i;
  return { indices, positions };
}

// The meshes of an OBJ file: one model (all its groups together).
export function readOBJ(bytes) {
  const group = new OBJLoader().parse(new TextDecoder().decode(bytes));
  const m = collect(group);
  if (!m.indices.length) throw new Error(NOT_A_MODEL + ' (the OBJ file holds no faces)');
  return [m];
}

// The members of a zip archive by name, inflated with the browser's DecompressionStream.
export async function unzip(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65535); i--) {
    if (dv.getUint32(i, true) === 0x06054b50) { end = i; break; }
  }
  if (end < 0) throw new Error(NOT_A_MODEL + ' (a damaged zip archive)');
  const entries = dv.getUint16(end + 10, true);
  let at = dv.getUint32(end + 16, true);
  const files = {};
  for (let k = 0; k < entries; k++) {
    if (at + 46 > bytes.length || dv.getUint32(at, true) !== 0x02014b50) throw new Error(NOT_A_MODEL + ' (a damaged zip archive)');
    const method = dv.getUint16(at + 10, true), csize = dv.getUint32(at + 20, true);
    const nlen = dv.getUint16(at + 28, true), xlen = dv.getUint16(at + 30, true), clen = dv.getUint16(at + 32, true);
    const local = dv.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nlen));
    at += 46 + nlen + xlen + clen;
    if (name.endsWith('/')) continue;
    const data0 = local + 30 + dv.getUint16(local + 26, true) + dv.getUint16(local + 28, true);
    const raw = bytes.subarray(data0, data0 + csize);
    if (method === 0) files[name] = raw.slice();
    else if (method === 8) files[name] = new Uint8Array(await new Response(new Blob([raw]).stream().pipeThrough(new DecompressionStream('deflate-raw'))).arrayBuffer());
    else throw new Error(`zip member ${name} uses a compression this page cannot read`);
  }
  return files;
}

// The loader of three.js asks a global JSZip for the archive's parts; this one serves the
// parts unpacked beforehand.
class UnpackedZip {
  constructor(files) {
    this.files = {};
    for (const name of Object.keys(files)) this.files[name] = { name };
    this._data = files;
  }
  file(name) {
    const d = this._data[name];
    return d ? { asArrayBuffer: () => d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength), asText: () => new TextDecoder().decode(d) } : null;
  }
}

// The meshes of a 3MF file: one per build item, placed by the item's transform.
export async function read3MF(bytes) {
  const files = await unzip(bytes);
  if (!Object.keys(files).some((n) => /^3D\/.*\.model$/.test(n))) throw new Error(NOT_A_MODEL + ' (the archive holds no 3D model)');
  const before = globalThis.JSZip;
  globalThis.JSZip = function JSZip() { return new UnpackedZip(files); };
  let group;
  try {
    group = new ThreeMFLoader().parse(bytes.buffer);
  } catch (e) {
    throw new Error(NOT_A_MODEL + ' (the 3MF model could not be read: ' + e.message + ')');
  } finally {
    globalThis.JSZip = before;
  }
  if (!group) throw new Error(NOT_A_MODEL + ' (the 3MF model could not be read)');
  const out = [];
  for (const item of group.children) {
    const m = collect(item);
    if (m.indices.length) out.push(m);
  }
  if (!out.length) throw new Error(NOT_A_MODEL + ' (the 3MF file holds no triangles)');
  return out;
}

// 3D text in the embedded typeface: the letters extruded, size mm high and a fifth of that
// deep, standing on the plate's plane.
let typeface = null;
export async function textMesh(text, size) {
  if (!typeface) {
    const json = await fetch('fonts/optimer_regular.typeface.json').then((r) => {
      if (!r.ok) throw new Error('the typeface for 3D text is not part of this build');
      return r.json();
    });
    typeface = new THREE.Font(json);
  }
  const g = new THREE.TextBufferGeometry(text, { font: typeface, size, height: size / 5, curveSegments: 6, bevelEnabled: false });
  const m = collect(new THREE.Mesh(g));
  if (!m.indices.length) throw new Error('the text has no letters to print');
  return m;
}
