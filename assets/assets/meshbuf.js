// The mesh buffer form the editor API speaks: for each mesh a u32 byte length and that many
// bytes of u32 triangle indices, then a u32 byte length and the vertices as f32 x, y, z; all
// little-endian. Replies may hold several meshes back to back.

// A mesh here: { indices: Uint32Array, positions: Float32Array } in millimetres, Z up.

// Typed arrays use the machine's byte order; on a little-endian machine (nearly every one) the
// blocks are copied whole, else value by value.
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

export function encodeMesh(mesh) {
  const ib = mesh.indices.length * 4, vb = mesh.positions.length * 4;
  const buf = new ArrayBuffer(8 + ib + vb);
  const dv = new DataView(buf);
  dv.setUint32(0, ib, true);
  dv.setUint32(4 + ib, vb, true);
  const base = 8 + ib;
  if (littleEndian) {
    new Uint32Array(buf, 4, mesh.indices.length).set(mesh.indices);
    new Float32Array(buf, base, mesh.positions.length).set(mesh.positions);
    return buf;
  }
  for (let i = 0; i < mesh.indices.length; i++) dv.setUint32(4 + i * 4, mesh.indices[i], true);
  for (let i = 0; i < mesh.positions.length; i++) dv.setFloat32(base + i * 4, mesh.positions[i], true);
  return buf;
}

// The buffer of one mesh made of several (as encodeMesh(mergeMeshes(meshes)) gives), written
// in place: each mesh's indices go into the buffer shifted past the vertices before them, with
// no merged mesh in between.
export function encodeMerged(meshes) {
  let ni = 0, nv = 0;
  for (const m of meshes) { ni += m.indices.length; nv += m.positions.length; }
  const ib = ni * 4, vb = nv * 4;
  const buf = new ArrayBuffer(8 + ib + vb);
  const dv = new DataView(buf);
  dv.setUint32(0, ib, true);
  dv.setUint32(4 + ib, vb, true);
  const base = 8 + ib;
  const indices = littleEndian ? new Uint32Array(buf, 4, ni) : null;
  const positions = littleEndian ? new Float32Array(buf, base, nv) : null;
  let ai = 0, av = 0;
  for (const m of meshes) {
    const shift = av / 3, src = m.indices;
    if (!littleEndian) {
      for (let i = 0; i < src.length; i++) dv.setUint32(4 + (ai + i) * 4, src[i] + shift, true);
      for (let i = 0; i < m.positions.length; i++) dv.setFloat32(base + (av + i) * 4, m.positions[i], true);
    } else if (shift === 0) {
      indices.set(src, ai);
      positions.set(m.positions, av);
    } else {
      for (let i = 0; i < src.length; i++) indices[ai + i] = src[i] + shift;
      positions.set(m.positions, av);
    }
    ai += src.length;
    av += m.positions.length;
  }
  return buf;
}

// Every mesh of a stream; a stream cut short (a reply that failed half-way) is an error.
export function decodeMeshes(buffer) {
  const dv = new DataView(buffer);
  const out = [];
  let at = 0;
  while (at < buffer.byteLength) {
    if (at + 4 > buffer.byteLength) throw new Error('mesh stream cut short');
    const ib = dv.getUint32(at, true);
    at += 4;
    if (ib % 4 !== 0 || at + ib + 4 > buffer.byteLength) throw new Error('mesh stream cut short');
    // Every block starts at a multiple of 4, so typed views over copies are aligned.
    const indices = littleEndian ? new Uint32Array(buffer.slice(at, at + ib)) : new Uint32Array(ib / 4);
    if (!littleEndian) for (let i = 0; i < indices.length; i++) indices[i] = dv.getUint32(at + i * 4, true);
    at += ib;
    const vb = dv.getUint32(at, true);
    at += 4;
    if (vb % 12 !== 0 || at + vb > buffer.byteLength) throw new Error('mesh stream cut short');
    const positions = littleEndian ? new Float32Array(buffer.slice(at, at + vb)) : new Float32Array(vb / 4);
    if (!littleEndian) for (let i = 0; i < positions.length; i++) positions[i] = dv.getFloat32(at + i * 4, true);
    at += vb;
    out.push({ indices, positions });
  }
  return out;
}

// One mesh made of several, each one's indices shifted past the vertices before it.
export function mergeMeshes(meshes) {
  let ni = 0, nv = 0;
  for (const m of meshes) { ni += m.indices.length; nv += m.positions.length; }
  const indices = new Uint32Array(ni), positions = new Float32Array(nv);
  let ai = 0, av = 0;
  for (const m of meshes) {
    const shift = av / 3;
    for (let i = 0; i < m.indices.length; i++) indices[ai + i] = m.indices[i] + shift;
    positions.set(m.positions, av);
    ai += m.indices.length;
    av += m.positions.length;
  }
  return { indices, positions };
}

export function triangleCount(mesh) { return Math.floor(mesh.indices.length / 3); }

// The box over the vertices that triangles use.
export function bounds(mesh) {
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  const p = mesh.positions;
  for (let t = 0; t < mesh.indices.length; t++) {
    const i = mesh.indices[t] * 3;
    for (let k = 0; k < 3; k++) {
      const v = p[i + k];
      if (v < min[k]) min[k] = v;
      if (v > max[k]) max[k] = v;
    }
  }
  return { min, max };
}

// The box over several meshes (as bounds of their merged mesh), without merging them.
export function boundsOf(meshes) {
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  for (const m of meshes) {
    const b = bounds(m);
    for (let k = 0; k < 3; k++) {
      if (b.min[k] < min[k]) min[k] = b.min[k];
      if (b.max[k] > max[k]) max[k] = b.max[k];
    }
  }
  return { min, max };
}

// A moved copy.
export function translate(mesh, dx, dy, dz) {
  const positions = new Float32Array(mesh.positions);
  for (let i = 0; i < positions.length; i += 3) {
    positions[i] += dx; positions[i + 1] += dy; positions[i + 2] += dz;
  }
  return { indices: mesh.indices, positions };
}
