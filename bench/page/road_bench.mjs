// The whole road of a supported print as the page walks it, against the built program on a
// loopback port: open an STL file (the server parses it), repair, the support tree, the page's
// support meshes built by the page's own modules, slicing for a 3840 x 2400 printer (until the
// progress says done), and the conversion to a printer file. Prints the time of every step.
//
//   node bench/page/road_bench.mjs [program] [format]    (defaults: build/release/tessivar, ctb)
//
// The model: a tall round part (85 mm) on a flat slab of 70 x 45 mm, lifted by the page's
// object elevation, so the slab's underside takes a few hundred heads and the print some
// 1,900 layers of 50 µm. The program runs in a folder of its own with its own temporary folder
// and a printer list holding one 3840 x 2400 machine of 50 µm pixels.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const program = resolve(process.argv[2] || join(root, 'build', 'release', 'tessivar'));
const format = process.argv[3] || 'ctb';

const dir = mkdtempSync(join(tmpdir(), 'tessivar-road-bench-'));
const load = async (name) => {
  const to = join(dir, name.replace(/\.js$/, '.mjs'));
  copyFileSync(join(root, 'assets', 'assets', name), to);
  return import(pathToFileURL(to).href);
};
const { buildSupports } = await load('supports.js');
const meshbuf = await load('meshbuf.js');
const { bounds, decodeMeshes, encodeMesh, translate } = meshbuf;
// The page's slicing request buffer (a page of before the in-place writer merged first).
const encodeMerged = meshbuf.encodeMerged || ((meshes) => encodeMesh(meshbuf.mergeMeshes(meshes)));

// The page's support settings (its defaults) and its placing of a model.
const cfg = {
  head_penetration_mm: 0.2, head_front_radius_mm: 0.2, head_back_radius_mm: 0.5, head_width_mm: 1,
  base_radius_mm: 1.5, base_height_mm: 0.5, object_elevation_mm: 5, head_fallback_radius_mm: 0.2,
  threshold: 45, Overhang_angle: 45, Min_dist: 3, bracing: true, isOrient: false, b2b: false, tree: true,
};
function placed(mesh, lift = 0) {
  const b = bounds(mesh);
  if (!isFinite(b.min[0])) return mesh;
  return translate(mesh, -(b.min[0] + b.max[0]) / 2, -(b.min[1] + b.max[1]) / 2, lift - b.min[2]);
}

// Binary STL of the slab and the round part standing on it.
function model() {
  const tris = [];
  const quad = (a, b, c, d) => { tris.push([a, b, c], [a, c, d]); };
  const [sx, sy, sz] = [70, 45, 4];
  const c = [[0, 0, 0], [sx, 0, 0], [sx, sy, 0], [0, sy, 0], [0, 0, sz], [sx, 0, sz], [sx, sy, sz], [0, sy, sz]];
  quad(c[0], c[3], c[2], c[1]); quad(c[4], c[5], c[6], c[7]);
  quad(c[0], c[1], c[5], c[4]); quad(c[1], c[2], c[6], c[5]);
  quad(c[2], c[3], c[7], c[6]); quad(c[3], c[0], c[4], c[7]);
  const n = 96, r = 15, h = 85, cx = sx / 2, cy = sy / 2;
  const ring = (i, z) => [cx + r * Math.cos((2 * Math.PI * i) / n), cy + r * Math.sin((2 * Math.PI * i) / n), z];
  for (let i = 0; i < n; i++) {
    quad(ring(i, sz), ring(i + 1, sz), ring(i + 1, sz + h), ring(i, sz + h));
    tris.push([[cx, cy, sz + h], ring(i, sz + h), ring(i + 1, sz + h)]);
    tris.push([[cx, cy, sz], ring(i + 1, sz), ring(i, sz)]);
  }
  const buf = Buffer.alloc(84 + 50 * tris.length);
  buf.writeUInt32LE(tris.length, 80);
  tris.forEach((t, k) => t.forEach((v, j) => v.forEach((x, a) => buf.writeFloatLE(x, 84 + 50 * k + 12 + 12 * j + 4 * a))));
  return buf;
}

// The printer list: the predefined machine as a 3840 x 2400 printer of 50 µm pixels.
const work = join(dir, 'work'), tmp = join(dir, 'tmp');
mkdirSync(join(work, 'db'), { recursive: true });
mkdirSync(tmp);
const list = JSON.parse(readFileSync(join(root, 'db', 'printers-predefined.json'), 'utf8'));
const printer = list.printers_array[0];
Object.assign(printer, { name: 'Bench 3840 x 2400', Width: 192, Height: 120 });
Object.assign(printer.Config, { ProjectorWidth: 3840, ProjectorHeight: 2400, XYRes: 50 });
writeFileSync(join(work, 'db', 'printers-predefined.json'), JSON.stringify(list));

const port = await new Promise((ok) => { const s = createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); }); });
const child = spawn(program, [String(port)], { cwd: work, env: { TMPDIR: tmp }, stdio: 'ignore' });
const API = `http://127.0.0.1:${port}/api/editor/v1`;
let failed = false;
try {
  const form = (fields) => {
    const fd = new FormData();
    for (const [name, v] of Object.entries(fields)) {
      if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) fd.append(name, new Blob([v]), name);
      else if (v instanceof Blob) fd.append(name, v, name + '.stl');
      else if (typeof v === 'object') fd.append(name, new Blob([JSON.stringify(v)], { type: 'application/json' }), name + '.json');
      else fd.append(name, String(v));
    }
    return fd;
  };
  let task = 0;
  const call = async (path, fields, as) => {
    const q = (path.includes('?') ? '&' : '?') + 'id=bench-' + ++task;
    const res = await fetch(API + path + q, { method: 'POST', body: form(fields) });
    if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
    return as === 'json' ? res.json() : res.arrayBuffer();
  };
  for (let i = 0; ; i++) {
    try { await fetch(API + '/printer/list'); break; } catch (e) { if (i > 200) throw e; await new Promise((r) => setTimeout(r, 50)); }
  }
  const times = [];
  const step = async (name, fn) => {
    const t0 = performance.now();
    const out = await fn();
    times.push([name, performance.now() - t0]);
    return out;
  };
  const stl = model();
  let mesh = await step('upload (parse STL)', async () => placed(decodeMeshes(await call('/parse/stl', { file: new Blob([stl]) }))[0]));
  mesh = await step('repair', async () => placed(decodeMeshes(await call('/repair', { input: encodeMesh(mesh), threshold: 100 }))[0]));
  const lifted = placed(mesh, cfg.object_elevation_mm);
  const doc = await step('support tree', () => call('/support/tree?straight=false',
    { input: encodeMesh(lifted), config: cfg, points: [], baseplate: 'true' }, 'json'));
  const built = await step('page support meshes', async () => buildSupports(doc, cfg));
  const reply = await step('slice', async () => {
    const r = await call('/printer/slice/preview', {
      file: encodeMerged([lifted, built.supports, built.base].filter(Boolean)),
      profile: printer.profiles_array[0], machine: printer.Config, printer: '',
    }, 'json');
    for (;;) {
      const p = await (await fetch(API + '/printer/slice/progress')).json();
      if ((parseInt(p.percentage, 10) || 0) >= 100 || (p.layerCount > 0 && p.layerID >= p.layerCount)) return { ...r, layers: p.layerCount };
      await new Promise((ok) => setTimeout(ok, 50));
    }
  });
  // The progress can say done while the last layers are still being written, and the
  // conversion then fails: it is asked again until it succeeds (the retries are told).
  let retries = 0, lastCall = 0;
  const file = await step(`convert to .${format}`, async () => {
    for (const until = performance.now() + 60000; ;) {
      const t0 = performance.now();
      try {
        const out = await call('/printer/slice/convert/' + format, { path: reply.path });
        lastCall = performance.now() - t0;
        return out;
      } catch (e) {
        if (performance.now() > until) throw e;
        retries++;
        await new Promise((ok) => setTimeout(ok, 20));
      }
    }
  });
  const c = built.counts, facets = built.supports.indices.length / 3;
  console.log(`${c.heads} heads, ${c.pillars} pillars, ${c.bridges} bridges, ${c.pedestals} pedestals: ${facets} support facets; ` +
    `${reply.layers} layers; .${format} of ${(file.byteLength / 1e6).toFixed(1)} MB` +
    (retries ? ` (conversion asked ${retries + 1} times: the job was not finished when its progress said so)` : ''));
  let total = 0;
  for (const [name, ms] of times) { console.log(`${name.padEnd(22)} ${(ms / 1000).toFixed(2).padStart(7)} s`); total += ms; }
  console.log(`${'whole road'.padEnd(22)} ${(total / 1000).toFixed(2).padStart(7)} s`);
  if (retries) console.log(`${'(the conversion call'.padEnd(22)} ${(lastCall / 1000).toFixed(2).padStart(7)} s of it)`);
} catch (e) {
  console.error(e.message);
  failed = true;
} finally {
  child.kill('SIGTERM');
  await new Promise((ok) => child.once('exit', ok));
  if (process.env.KEEP) console.error('kept', dir); else rmSync(dir, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
