// The page's support meshes under node: the support-tree reply of a large job (350 heads, 330
// pillars, 500 bridges and cross-bridges, a pedestal under every pillar) turned into meshes by
// the page's own module, then the slicing request's mesh buffer (model, supports and base as
// one buffer) written by the page's own mesh-buffer module. Prints the best of several runs of
// each step, the facet count and a checksum of the bytes (the same bytes give the same sum).
//
//   node bench/page/supports_bench.mjs [runs]
//
// The modules are plain ES modules without imports of their own; they are loaded from copies
// ending in .mjs, so node needs no package file.
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const assets = join(here, '..', '..', 'assets', 'assets');
const dir = mkdtempSync(join(tmpdir(), 'tessivar-page-bench-'));
const load = async (name) => {
  const to = join(dir, name.replace(/\.js$/, '.mjs'));
  copyFileSync(join(assets, name), to);
  return import(pathToFileURL(to).href);
};
const supports = await load('supports.js');
const meshbuf = await load('meshbuf.js');
rmSync(dir, { recursive: true, force: true });

// A deterministic reply: heads under a 120 x 70 mm model 20 mm above the plate, pillars from
// the plate up to heads, bridges and cross-bridges between neighbouring pillars.
function reply() {
  let seed = 12345;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const P = (X, Y, Z) => ({ X, Y, Z });
  const heads = [], pillars = [], bridges = [], crossbridges = [], pedestals = [];
  for (let i = 0; i < 350; i++) {
    const x = 5 + 110 * rnd(), y = 5 + 60 * rnd(), z = 20 + 10 * rnd();
    heads.push({ id: i, pos: P(x, y, z), dir: P(0.2 * (rnd() - 0.5), 0.2 * (rnd() - 0.5), -1) });
  }
  for (let i = 0; i < 330; i++) {
    const h = heads[i];
    pillars.push({ id: i, ep: P(h.pos.X, h.pos.Y, 0), h: h.pos.Z - 3 });
    pedestals.push({ id: i, pos: P(h.pos.X, h.pos.Y, 0) });
  }
  for (let i = 0; i < 500; i++) {
    const a = pillars[i % 330], b = pillars[(i * 7 + 1) % 330];
    const za = 2 + (a.h - 2) * rnd(), zb = Math.min(b.h, za + 3);
    (i % 2 ? crossbridges : bridges).push({ id: i, start: P(a.ep.X, a.ep.Y, za), end: P(b.ep.X, b.ep.Y, zb) });
  }
  return { tree: { heads, anchors: [], pillars, bridges, crossbridges, pedestals } };
}

const cfg = {
  head_penetration_mm: 0.2, head_front_radius_mm: 0.2, head_back_radius_mm: 0.5, head_width_mm: 1,
  base_radius_mm: 2, base_height_mm: 1,
};

// A model of about 20,000 facets: a grid of triangles standing for the part.
function model() {
  const n = 100, positions = new Float32Array((n + 1) * (n + 1) * 3), indices = new Uint32Array(n * n * 6);
  for (let i = 0; i <= n; i++) for (let j = 0; j <= n; j++) positions.set([i * 1.2, j * 0.7, 25], 3 * (i * (n + 1) + j));
  let k = 0;
  for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) {
    const a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
    indices.set([a, c, d, a, d, b], k); k += 6;
  }
  return { indices, positions };
}

function checksum(buf) {
  const b = new Uint8Array(buf);
  let h = 2166136261;
  for (let i = 0; i < b.length; i++) h = Math.imul(h ^ b[i], 16777619) >>> 0;
  return h.toString(16);
}

const runs = Number(process.argv[2] || 7);
const doc = JSON.parse(JSON.stringify(reply()));  // what the page holds after parsing the reply
const m = model();
// The first run (what the page meets: code not yet optimised) and the best of all runs.
const best = (fn) => {
  let t = Infinity, first = 0, out;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    out = fn();
    const dt = performance.now() - t0;
    if (r === 0) first = dt;
    t = Math.min(t, dt);
  }
  return [t, first, out];
};
const [tBuild, fBuild, built] = best(() => supports.buildSupports(doc, cfg));
const parts = [m, built.supports, built.base].filter(Boolean);
const encode = meshbuf.encodeMerged
  ? () => meshbuf.encodeMerged(parts)
  : () => meshbuf.encodeMesh(meshbuf.mergeMeshes(parts));
const [tEncode, fEncode, buf] = best(encode);
const facets = meshbuf.triangleCount(built.supports);
console.log(`support meshes: ${built.counts.heads} heads, ${built.counts.pillars} pillars, ${built.counts.bridges} bridges, ` +
  `${built.counts.pedestals} pedestals: ${facets} facets in ${fBuild.toFixed(1)} ms first, ${tBuild.toFixed(1)} ms best of ${runs}`);
console.log(`slicing request buffer: ${(buf.byteLength / 1e6).toFixed(2)} MB in ${fEncode.toFixed(1)} ms first, ${tEncode.toFixed(1)} ms best`);
if (meshbuf.encodeMerged) {
  const merged = meshbuf.encodeMesh(meshbuf.mergeMeshes(parts));
  const same = Buffer.compare(Buffer.from(merged), Buffer.from(buf)) === 0;
  console.log(`request buffer ${same ? 'equals' : 'DIFFERS FROM'} the merged mesh's own buffer`);
  if (!same) process.exitCode = 1;
}
console.log(`checksum supports ${checksum(meshbuf.encodeMesh(built.supports))} request ${checksum(buf)}`);
