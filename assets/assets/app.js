// The editor page: a scene of models on the build plate, each with its own placement matrix
// (kept in the server's object store, so a reload finds the scene again), the model tools,
// supports from the support tree, splitting and packing, slicing for the chosen printer (one
// resin, or one per model through the multi-material routes), the layer viewer and the
// exports. Geometric work happens on the server; this page keeps the scene, its undo history
// and its settings.
import * as THREE from '../vendor/three/build/three.module.js';
import { API, Task, get, plainWords, post } from './api.js';
import { bounds, decodeMeshes, encodeMerged, encodeMesh, mergeMeshes, triangleCount } from './meshbuf.js';
import { NOT_A_MODEL, kindOf, read3MF, readOBJ, textMesh } from './models.js';
import { encode as msgpack } from './msgpack.js';
import { buildSupports } from './supports.js';
import { View } from './view.js';

const $ = (id) => document.getElementById(id);

const FORMATS = ['uvj', 'ctb', 'cbddlp', 'photon', 'fdg', 'phz', 'pws', 'pw0', 'lgs', 'lgs30', 'cws', 'zip', 'sl1', 'zcodex'];

// The page's own settings, kept in the server's file store.
const settings = {
  printer: '',
  profile: 0,
  wall: 2,
  infill: false,
  holeDiameter: 3,
  withBase: true,
  format: 'uvj',
  uploadStallSeconds: 120,  // a send whose progress stands still this long fails
  scene: [],                // the ids of the scene's models in the object store, in order
  support: {
    head_penetration_mm: 0.2, head_front_radius_mm: 0.2, head_back_radius_mm: 0.5, head_width_mm: 1,
    base_radius_mm: 1.5, base_height_mm: 0.5, object_elevation_mm: 5, head_fallback_radius_mm: 0.2,
    threshold: 45, Overhang_angle: 45, Min_dist: 3, bracing: true, isOrient: false, b2b: false, tree: true,
  },
};

// A model: { id, name, mesh (its own coordinates, box centred in X and Y, bottom at 0),
// matrix (16 numbers, column order, as three.js keeps them), original (the mesh as opened),
// supports and base (scene coordinates, or null), profile (index of the printer's resin
// profiles, or -1 for the resin chosen at the top) }. Records are never changed in place: an
// operation makes new ones, so the undo history holds the scene as it was.
const state = {
  models: [],
  selected: null,
  printers: [],
  loadingPrinters: false,
  job: null,        // { path, layerCount, done, suffix }
  busy: null,       // the running Task
  drilling: false,
  undo: [],
  redo: [],
  cups: [],
};

let view;

// ---- matrices and meshes -------------------------------------------------------------------

const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
const translation = (x, y, z) => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1];

function applyMatrix(mesh, m) {
  const p = mesh.positions, out = new Float32Array(p.length);
  for (let i = 0; i < p.length; i += 3) {
    const x = p[i], y = p[i + 1], z = p[i + 2];
    out[i] = m[0] * x + m[4] * y + m[8] * z + m[12];
    out[i + 1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    out[i + 2] = m[2] * x + m[6] * y + m[10] * z + m[14];
  }
  // A mirroring matrix turns the facets inside out: their corners swap to keep them outward.
  const det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9]) + m[8] * (m[1] * m[6] - m[2] * m[5]);
  let indices = mesh.indices;
  if (det < 0) {
    indices = new Uint32Array(mesh.indices);
    for (let t = 0; t + 2 < indices.length; t += 3) { const a = indices[t + 1]; indices[t + 1] = indices[t + 2]; indices[t + 2] = a; }
  }
  return { indices, positions: out };
}

// The mesh moved so that its box's middle in X and Y and its bottom lie at the origin, and
// where that middle was.
function centred(mesh) {
  const b = bounds(mesh);
  if (!isFinite(b.min[0])) return { mesh, at: [0, 0, 0] };
  const at = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, b.min[2]];
  return { mesh: applyMatrix(mesh, translation(-at[0], -at[1], -at[2])), at };
}

const worldMesh = (m) => applyMatrix(m.mesh, m.matrix);

function worldBounds(models) {
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  for (const m of models) {
    for (const part of [worldMesh(m), m.supports, m.base]) {
      if (!part) continue;
      const b = bounds(part);
      for (let k = 0; k < 3; k++) { min[k] = Math.min(min[k], b.min[k]); max[k] = Math.max(max[k], b.max[k]); }
    }
  }
  return { min, max };
}

// Row-major "X00" .. "X33" of the object store and the packing reply from column order.
function storeMatrix(m) {
  const o = {};
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) o[`X${r}${c}`] = m[c * 4 + r];
  return o;
}
function fromStoreMatrix(o) {
  const m = new Array(16).fill(0);
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) m[c * 4 + r] = Number(o[`X${r}${c}`] ?? o[`x${r}${c}`]) || 0;
  return m;
}

// ---- messages and the task bar ---------------------------------------------------------

function say(text, kind = 'info', detail = '') {
  const p = document.createElement('p');
  p.className = kind;
  p.textContent = text;
  if (detail) {
    const d = document.createElement('span');
    d.className = 'detail';
    d.textContent = ' (' + detail + ')';
    p.appendChild(d);
  }
  const box = $('messages');
  box.appendChild(p);
  box.scrollTop = box.scrollHeight;
}

function setProgress(pct, text) {
  $('progress').value = Math.max(0, Math.min(100, pct));
  if (text !== undefined) $('task-text').textContent = text;
}

// Runs one long call with the progress bar, the Cancel button and plain error messages.
// Returns the call's result, or undefined when it failed or was cancelled.
async function run(label, fn) {
  if (state.busy) { say('Another task is running; wait for it or cancel it.', 'error'); return undefined; }
  const task = new Task((p) => setProgress(p));
  state.busy = task;
  setProgress(0, label + '…');
  document.body.classList.add('busy');
  refresh();
  try {
    const r = await fn(task);
    if (task.canceled) throw new Error('request canceled');
    setProgress(100, label + ': done.');
    return r;
  } catch (e) {
    if (task.canceled) {
      setProgress(0, label + ': cancelled.');
      say(label + ' cancelled.');
    } else {
      const { words, detail } = plainWords(e);
      setProgress(0, label + ' failed.');
      say(label + ' failed: ' + words, 'error', detail);
    }
    return undefined;
  } finally {
    state.busy = null;
    document.body.classList.remove('busy');
    refresh();
  }
}

// ---- the scene ----------------------------------------------------------------------------

const selectedModel = () => state.models.find((m) => m.id === state.selected) || null;

// The model the tools work on: the selected one, or the only one.
function target() {
  const m = selectedModel() || (state.models.length === 1 ? state.models[0] : null);
  if (!m) say(state.models.length ? 'Select a model first: click it in the view.' : 'Open a model first.', 'error');
  return m;
}

function newId() {
  return crypto.randomUUID ? crypto.randomUUID() : 'm' + Date.now().toString(36) + Math.random().toString(36).slice(2);
}

// A new model record from a mesh in scene coordinates, keeping it where it is.
function modelFrom(world, name, extra = {}) {
  const { mesh, at } = centred(world);
  return { id: newId(), name, mesh, matrix: translation(at[0], at[1], at[2]), original: mesh, supports: null, base: null, profile: -1, ...extra };
}

// The same model with a mesh from the server in scene coordinates; onPlate puts it back on the
// plate (its supports go: they no longer fit).
function withWorldMesh(m, world, { onPlate = true, keepSupports = false } = {}) {
  const { mesh, at } = centred(world);
  return { ...m, mesh, matrix: translation(at[0], at[1], onPlate ? 0 : at[2]), supports: keepSupports ? m.supports : null, base: keepSupports ? m.base : null };
}

// Replaces the scene (one undoable step): the old scene goes to the undo history, the job
// and every figure of it are cleared, the view, the object store and the settings follow.
function commit(models, selected = state.selected) {
  state.undo.push({ models: state.models, selected: state.selected });
  if (state.undo.length > 100) state.undo.shift();
  state.redo = [];
  setScene(models, selected);
}

function setScene(models, selected) {
  state.models = models;
  state.selected = models.some((m) => m.id === selected) ? selected : (models.length === 1 ? models[0].id : null);
  clearJob();
  setCups([]);
  showScene();
  syncStore();
}

function undo() {
  if (state.busy || !state.undo.length) return;
  state.redo.push({ models: state.models, selected: state.selected });
  const s = state.undo.pop();
  setScene(s.models, s.selected);
  say('Undone.');
}
function redo() {
  if (state.busy || !state.redo.length) return;
  state.undo.push({ models: state.models, selected: state.selected });
  const s = state.redo.pop();
  setScene(s.models, s.selected);
  say('Redone.');
}

function showScene() {
  view.setModels(state.models, state.selected);
  const m = selectedModel();
  const info = $('model-info');
  if (!state.models.length) info.textContent = 'No model open: open an STL, OBJ or 3MF file to start.';
  else if (!m) info.textContent = `${state.models.length} models on the plate: click one to select it.`;
  else {
    const b = bounds(worldMesh(m));
    const size = isFinite(b.min[0]) ? b.max.map((v, k) => (v - b.min[k]).toFixed(1)).join(' × ') + ' mm' : 'empty';
    info.textContent = `${m.name}: ${triangleCount(m.mesh)} triangles, ${size}` + (state.models.length > 1 ? ` (${state.models.length} models)` : '');
  }
  info.title = info.textContent;
  showTransform();
  showModelProfile();
  refresh();
}

function select(id) {
  if (state.busy) return;
  state.selected = id;
  setCups([]);
  showScene();
}

// Where a new model goes: beside what is on the plate already.
function besideScene(model) {
  if (!state.models.length) return { ...model, matrix: translation(0, 0, 0) };
  const b = worldBounds(state.models);
  const own = bounds(model.mesh);
  const x = b.max[0] + 5 - own.min[0];
  return { ...model, matrix: translation(x, 0, 0) };
}

// ---- opening files ---------------------------------------------------------------------------

// Opens a model file: STL through the server, OBJ and 3MF read here (their facets rebuilt
// with shared corners on the server); the new models are repaired at once, keeping the
// original one click away.
async function openFile(file) {
  const label = 'Opening ' + file.name;
  const result = await run(label, async (t) => {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const kind = kindOf(bytes);
    if (!kind) throw new Error(NOT_A_MODEL);
    let meshes;
    if (kind === 'stl') {
      const buf = await t.post('/parse/stl', { file }, 'buffer');
      meshes = decodeMeshes(buf);
      if (!meshes.length || !meshes[0].indices.length) throw new Error('the file holds no triangles');
      meshes = [meshes[0]];
    } else {
      const read = kind === 'obj' ? readOBJ(bytes) : await read3MF(bytes);
      meshes = [];
      for (const m of read) {
        const shared = decodeMeshes(await t.post('/indexedbuffer', { input: encodeMesh(m) }, 'buffer'));
        if (!shared.length || !shared[0].indices.length) throw new Error('the file holds no triangles');
        meshes.push(shared[0]);
      }
    }
    return { id: t.id, kind, meshes };
  });
  if (!result) return false;
  // An STL or OBJ model lands beside what is on the plate (in the middle of an empty plate);
  // the models of a 3MF file keep their arrangement and move onto the plate as a group.
  let added = result.meshes.map((mesh, i) => modelFrom(mesh, result.meshes.length > 1 ? `${file.name} (${i + 1})` : file.name));
  const group = worldBounds(added);
  const spot = besideScene({ mesh: applyMatrix(mergeMeshes(added.map(worldMesh)), translation(-(group.min[0] + group.max[0]) / 2, -(group.min[1] + group.max[1]) / 2, -group.min[2])) });
  const dx = spot.matrix[12] - (group.min[0] + group.max[0]) / 2, dy = -(group.min[1] + group.max[1]) / 2, dz = -group.min[2];
  added = added.map((m) => { const mm = m.matrix.slice(); mm[12] += dx; mm[13] += dy; mm[14] += dz; return { ...m, matrix: mm }; });
  const scene = [...state.models, ...added];
  commit(scene, added[added.length - 1].id);
  view.frame();
  if (result.kind === 'stl') showThumb(result.id);
  const tris = added.reduce((n, m) => n + triangleCount(m.mesh), 0);
  say(`Opened ${file.name}: ${added.length > 1 ? added.length + ' models, ' : ''}${tris} triangles.`);
  for (const m of added) {
    state.selected = m.id;
    await repair();
  }
  return true;
}

// The server draws a preview image per task id; it appears a moment after the request.
async function showThumb(id) {
  for (let i = 0; i < 20; i++) {
    const res = await fetch(API + '/preview/mesh/' + encodeURIComponent(id));
    if (res.ok) {
      $('thumb').src = URL.createObjectURL(await res.blob());
      $('thumb').hidden = false;
      return;
    }
    await new Promise((r) => setTimeout(r, 500));
  }
}

// ---- model tools ---------------------------------------------------------------------------

async function meshCall(label, model, path, fields) {
  return run(label, async (t) => {
    const meshes = decodeMeshes(await t.post(path, { input: encodeMesh(worldMesh(model)), ...fields }, 'buffer'));
    if (!meshes.length || !meshes[0].indices.length) throw new Error('the server answered no mesh');
    return meshes[0];
  });
}

function replaceModel(m) {
  commit(state.models.map((x) => (x.id === m.id ? m : x)), m.id);
}

async function repair() {
  const model = target();
  if (!model) return;
  const before = triangleCount(model.mesh);
  // The largest threshold the route takes: every hole that can be closed is closed (flat
  // holes of any size, others up to the repair's own safe size).
  const r = await meshCall('Repair', model, '/repair', { threshold: 4294967295 });
  if (!r) return;
  const m = withWorldMesh(model, r);
  replaceModel(m);
  const after = triangleCount(m.mesh);
  const plural = (n, w) => `${n} ${w}${n === 1 ? '' : 's'}`;
  const change = after === before ? 'facet count unchanged' : after < before ? `${plural(before - after, 'facet')} removed` : `${plural(after - before, 'facet')} added to close holes`;
  say(`Repaired: ${before} → ${after} triangles (${change}); facet facing made consistent. "Undo repair" restores the file as opened.`);
  $('tools').querySelector('[data-tool="undo-repair"]').hidden = false;
  // A fresh preview of the repaired model.
  const t = new Task();
  post(t.query('/mesh/preview'), { input: encodeMesh(worldMesh(m)) }, 'text').then(() => showThumb(t.id)).catch(() => {});
}

async function orient() {
  const model = target();
  if (!model) return;
  const r = await meshCall('Orient', model, '/orient', { threshold: settings.support.threshold, suppdiam: 2 * settings.support.head_back_radius_mm });
  if (r) { replaceModel(withWorldMesh(model, r)); view.frame(); say('Oriented for the least overhang.'); }
}

async function hollow() {
  const model = target();
  if (!model) return;
  const wall = parseFloat($('wall').value);
  if (!(wall > 0)) { say('Hollow: the wall thickness must be more than 0 mm.', 'error'); $('wall').focus(); return; }
  settings.wall = wall;
  const r = await meshCall('Hollow', model, '/hollowing', { thickness: wall, precision: 3, infill: settings.infill ? 'true' : 'false' });
  if (r) { replaceModel(withWorldMesh(model, r, { onPlate: false })); say(`Hollowed with ${wall} mm walls: ${triangleCount(r)} triangles. Drill a drain hole before printing.`); }
}

function setDrilling(on) {
  state.drilling = on;
  $('view').classList.toggle('drilling', on);
  const b = document.querySelector('[data-tool="drill"]');
  if (b) b.classList.toggle('active', on);
}

function toggleDrill() {
  if (!target()) return;
  setDrilling(!state.drilling);
  if (state.drilling) say('Click the model where the drain hole goes (Escape leaves drill mode).');
}

async function drill(point, normal, id) {
  setDrilling(false);
  const model = state.models.find((m) => m.id === id);
  if (!model) return;
  const r = settings.holeDiameter / 2, depth = Math.max(settings.wall * 2, 3) + 1;
  const hole = {
    radius: r,
    start_x: point[0] + normal[0], start_y: point[1] + normal[1], start_z: point[2] + normal[2],
    end_x: point[0] - normal[0] * depth, end_y: point[1] - normal[1] * depth, end_z: point[2] - normal[2] * depth,
  };
  const m = await meshCall('Drill', model, '/hole', { holes: [hole] });
  if (m) { replaceModel(withWorldMesh(model, m, { onPlate: false, keepSupports: true })); say(`Drilled a ${settings.holeDiameter} mm hole.`); }
}

async function supports() {
  const model = target();
  if (!model) return;
  const cfg = settings.support;
  // The model stands at the support height above the plate.
  const onPlate = { ...model, matrix: model.matrix.slice() };
  const w0 = bounds(worldMesh(model));
  onPlate.matrix[14] += cfg.object_elevation_mm - w0.min[2];
  const doc = await run('Supports', (t) => t.post(t.query('/support/tree', '&straight=false'),
    { input: encodeMesh(worldMesh(onPlate)), config: cfg, points: [], baseplate: settings.withBase ? 'true' : 'false' }, 'json'));
  if (!doc) return;
  const built = buildSupports(doc, cfg);
  const m = { ...onPlate, supports: built.supports.indices.length ? built.supports : null, base: built.base };
  replaceModel(m);
  view.frame();
  const c = built.counts;
  say(c.heads ? `Supports: ${c.heads} heads, ${c.pillars} pillars, ${c.bridges} bridges${m.base ? ', base plate' : ''}.` : 'The model needs no supports.');
  if (doc.unsupported > 0) offerAnchors(doc.unsupported, cfg);
}

// Support points whose way down the model blocks are left out of the tree: the page says how
// many, and when "b2b" is off offers to anchor them on the model.
function offerAnchors(n, cfg) {
  say(`${n} support point${n === 1 ? ' was' : 's were'} left unsupported: the model blocks the way down.`, 'error');
  if (cfg.b2b) return;
  const p = $('messages').lastElementChild;
  const b = document.createElement('button');
  b.textContent = 'Anchor them on the model';
  b.addEventListener('click', () => { b.disabled = true; settings.support.b2b = true; saveSettings(); supports(); });
  p.append(' ', b);
}

// A base plate under the model and its supports through the base-plate route.
async function basePlate() {
  const model = target();
  if (!model) return;
  const fields = { input_1: encodeMesh(worldMesh(model)), type_1: 'object', number: 1 };
  if (model.supports) { fields.input_2 = encodeMesh(model.supports); fields.type_2 = 'support'; fields.number = 2; }
  const base = await run('Base plate', async (t) => {
    const m = decodeMeshes(await t.post(t.query('/baseplate', '&height=' + settings.support.base_height_mm), fields, 'buffer'));
    return m[0] || { indices: new Uint32Array(0), positions: new Float32Array(0) };
  });
  if (!base) return;
  replaceModel({ ...model, base: base.indices.length ? base : null });
  say(base.indices.length ? 'Base plate added.' : 'No base plate: nothing stands on the plate.');
}

function setCups(list) {
  state.cups = list;
  const ul = $('cups');
  ul.replaceChildren(...list.map((c) => {
    const li = document.createElement('li');
    li.className = c.trap ? 'error' : '';
    li.textContent = `${c.trap ? 'Resin trap' : 'Cup'} at ${c.from.toFixed(1)}–${c.to.toFixed(1)} mm`;
    li.title = `${li.textContent}, lowest point at x ${c.x.toFixed(1)}, y ${c.y.toFixed(1)} mm`;
    return li;
  }));
  ul.hidden = !list.length;
  if (view) view.setMarkers(list);
}

async function cups() {
  const model = target();
  if (!model) return;
  const issues = await run('Cup detection', (t) => t.post('/cup', { input: encodeMesh(worldMesh(model)) }, 'json'));
  if (issues === undefined) return;
  if (!issues || !issues.length) { setCups([]); say('No cups or resin traps found.'); return; }
  const list = issues.map((i) => {
    const s = i.start || {}, e = i.end || {};
    const lo = Math.min(s.Z ?? 0, e.Z ?? 0), hi = Math.max(s.Z ?? 0, e.Z ?? 0);
    const p = (s.Z ?? 0) <= (e.Z ?? 0) ? s : e;
    return { trap: i.type === 'trap', from: lo, to: hi, x: p.X ?? 0, y: p.Y ?? 0, z: p.Z ?? 0 };
  });
  setCups(list);
  say(`${list.length === 1 ? 'One cup' : list.length + ' cups'} found: the markers in the view show where; drill a drain hole there.`, 'error');
}

// Splits the model into its shells: one model each, where it was.
async function split() {
  const model = target();
  if (!model) return;
  const shells = await run('Split', async (t) => decodeMeshes(await t.post('/split', { input: encodeMesh(worldMesh(model)) }, 'buffer')));
  if (!shells) return;
  const parts = shells.filter((s) => s.indices.length);
  if (!parts.length) { say('Split: the model could not be split into shells.', 'error'); return; }
  if (parts.length === 1) { say('Split: the model is one piece; nothing to split.'); return; }
  const made = parts.map((s, i) => modelFrom(s, `${model.name} (part ${i + 1})`, { profile: model.profile }));
  const at = state.models.findIndex((m) => m.id === model.id);
  const next = [...state.models.slice(0, at), ...made, ...state.models.slice(at + 1)];
  commit(next, made[0].id);
  say(`Split ${model.name} into ${made.length} models.`);
}

// Packs the plate tightly: every model once, the selected one as many times as "Copies" says.
async function pack() {
  if (!state.models.length) { say('Open a model first.', 'error'); return; }
  const copies = Math.max(1, Math.min(50, parseInt($('copies').value, 10) || 1));
  const sel = selectedModel() || (state.models.length === 1 ? state.models[0] : null);
  // Each model as it is turned and scaled, without its place (the packing chooses that).
  const shaped = state.models.map((m) => {
    const lin = m.matrix.slice();
    lin[12] = lin[13] = lin[14] = 0;
    return centred(applyMatrix(m.mesh, lin)).mesh;
  });
  const fields = { accuracy: 1, number: state.models.length };
  state.models.forEach((m, i) => { fields[`input_${i + 1}`] = encodeMesh(shaped[i]); fields[`count_${i + 1}`] = m === sel ? copies : 1; });
  const mats = await run('Packing', (t) => t.post('/tight', fields, 'json'));
  if (!mats) return;
  const next = [];
  let failed = false;
  state.models.forEach((m, i) => {
    (mats[i] || []).forEach((mat, j) => {
      const mm = fromStoreMatrix(mat);
      if (mm.every((v) => v === 0)) failed = true;
      const base = { ...m, mesh: shaped[i], matrix: mm, supports: null, base: null };
      next.push(j === 0 ? base : { ...base, id: newId(), name: `${m.name} (copy ${j + 1})`, original: shaped[i] });
    });
  });
  if (failed || !next.length) { say('Packing found no placement for the models.', 'error'); return; }
  commit(next, sel ? sel.id : null);
  view.frame();
  const w = worldBounds(next);
  const p = currentPrinter();
  const fits = !p || !(p.Width > 0) || (w.max[0] - w.min[0] <= p.Width + 1e-3 && w.max[1] - w.min[1] <= p.Height + 1e-3);
  say(`Packed ${next.length} models on the plate${fits ? '' : ', but they take more room than the plate has'}.`, fits ? 'info' : 'error');
}

// Text as a model of its own, in the embedded typeface, 10 mm high.
async function addText() {
  const text = $('text3d').value.trim();
  if (!text) { say('Write the text to add first.', 'error'); $('text3d').focus(); return; }
  const mesh = await run('Adding text', async (t) => {
    const shared = decodeMeshes(await t.post('/indexedbuffer', { input: encodeMesh(await textMesh(text, 10)) }, 'buffer'));
    if (!shared.length || !shared[0].indices.length) throw new Error('the text has no letters to print');
    return shared[0];
  });
  if (!mesh) return;
  const m = besideScene(modelFrom(mesh, `Text "${text}"`));
  commit([...state.models, m], m.id);
  view.frame();
  say(`Added the text "${text}": ${triangleCount(m.mesh)} triangles.`);
}

function removeModel() {
  const m = target();
  if (!m) return;
  commit(state.models.filter((x) => x.id !== m.id), null);
  say(`Removed ${m.name}.`);
}

// ---- transform -------------------------------------------------------------------------------

const AXES = ['x', 'y', 'z'];

function showTransform() {
  const m = selectedModel();
  const fields = document.querySelectorAll('#transform input');
  if (!m) { for (const f of fields) f.value = ''; return; }
  const pos = new THREE.Vector3(), q = new THREE.Quaternion(), s = new THREE.Vector3();
  new THREE.Matrix4().fromArray(m.matrix).decompose(pos, q, s);
  const e = new THREE.Euler().setFromQuaternion(q, 'XYZ');
  const r = (v, d) => String(Math.round(v * 10 ** d) / 10 ** d);
  AXES.forEach((a, k) => {
    $('pos-' + a).value = r(pos.getComponent(k), 2);
    $('rot-' + a).value = r(THREE.MathUtils ? THREE.MathUtils.radToDeg(e.toArray()[k]) : e.toArray()[k] * 180 / Math.PI, 1);
    $('scale-' + a).value = r(s.getComponent(k) * 100, 1);
  });
}

// The selected model with a new matrix (from the numbers or the handles): its supports move
// with it when it only moved, and go when it turned or changed size.
function transformTo(matrix, how) {
  const m = selectedModel();
  if (!m || state.busy) return;
  if (matrix.some((v) => !isFinite(v))) { showTransform(); return; }
  const old = new THREE.Matrix4().fromArray(m.matrix), now = new THREE.Matrix4().fromArray(matrix);
  const delta = now.clone().multiply(new THREE.Matrix4().getInverse(old));
  const d = delta.elements;
  const moveOnly = [0, 1, 2, 4, 5, 6, 8, 9, 10].every((i) => Math.abs(d[i] - IDENTITY[i]) < 1e-6);
  let supports = m.supports, base = m.base;
  if ((supports || base) && moveOnly) {
    supports = supports && applyMatrix(supports, d);
    base = base && applyMatrix(base, d);
  } else if (supports || base) {
    supports = base = null;
    say('Supports removed: add them again after turning or scaling the model.');
  }
  replaceModel({ ...m, matrix: Array.from(matrix), supports, base });
  if (how) say(how);
}

function transformFromFields() {
  const m = selectedModel();
  if (!m) return;
  const n = (id) => parseFloat($(id).value);
  const pos = new THREE.Vector3(n('pos-x'), n('pos-y'), n('pos-z'));
  const rad = (v) => v * Math.PI / 180;
  const q = new THREE.Quaternion().setFromEuler(new THREE.Euler(rad(n('rot-x')), rad(n('rot-y')), rad(n('rot-z')), 'XYZ'));
  const s = new THREE.Vector3(n('scale-x') / 100, n('scale-y') / 100, n('scale-z') / 100);
  if (!(s.x > 0 && s.y > 0 && s.z > 0)) { say('The scale must be more than 0 %.', 'error'); showTransform(); return; }
  transformTo(new THREE.Matrix4().compose(pos, q, s).elements, '');
}

// ---- printers -------------------------------------------------------------------------------

function currentPrinter() {
  return state.printers.find((p) => (p.UUID || p.name) === settings.printer) || state.printers[0] || null;
}
function printerProfiles() {
  const p = currentPrinter();
  return (p && p.profiles_array) || [];
}
function currentProfile() {
  const list = printerProfiles();
  if (!list.length) return null;
  return list[Math.min(settings.profile, list.length - 1)];
}
function profileOf(model) {
  const list = printerProfiles();
  return model.profile >= 0 && model.profile < list.length ? list[model.profile] : currentProfile();
}
const hostOf = (p) => (p && p.ip ? p.ip + (p.port ? ':' + p.port : '') : '');

function option(value, text, disabled = false) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  o.title = text;
  o.disabled = disabled;
  return o;
}

async function loadPrinters() {
  // Discovery takes seconds: the lists say so meanwhile.
  state.loadingPrinters = true;
  $('printer').replaceChildren(option('', 'Loading printers…', true));
  $('profile').replaceChildren(option('', 'Loading…', true));
  $('printer').classList.add('loading');
  refresh();
  try {
    const list = await get('/printer/list');
    state.printers = list.printers_array || [];
  } catch (e) {
    const { words, detail } = plainWords(e);
    say('Could not list printers: ' + words, 'error', detail);
    state.printers = [];
  } finally {
    state.loadingPrinters = false;
    $('printer').classList.remove('loading');
  }
  const sel = $('printer');
  sel.replaceChildren(...state.printers.map((p) => option(p.UUID || p.name, p.name + (p.ip ? ` (${hostOf(p)}${p.Online ? '' : ', offline'})` : ''))));
  if (!state.printers.length) {
    sel.replaceChildren(option('', 'No printer', true));
    say('No printer: add one, or put the default machine into db/printers-predefined.json.', 'error');
  }
  const p = currentPrinter();
  if (p) settings.printer = p.UUID || p.name;
  sel.value = settings.printer;
  sel.title = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : '';
  showPrinter();
}

function showPrinter() {
  const p = currentPrinter();
  const sel = $('profile');
  const profiles = printerProfiles();
  sel.replaceChildren(...profiles.map((r, i) => option(String(i), r.Title || 'Profile ' + (r.ProfileID ?? i))));
  sel.value = String(Math.min(settings.profile, Math.max(0, profiles.length - 1)));
  sel.title = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : '';
  const r = currentProfile();
  const facts = [];
  if (p) {
    facts.push(['Printer', p.name], ['Build area', `${(+p.Width).toFixed(1)} × ${(+p.Height).toFixed(1)} × ${(+p.Depth).toFixed(0)} mm`]);
    if (p.Config) facts.push(['Screen', `${p.Config.ProjectorWidth} × ${p.Config.ProjectorHeight} px`]);
    if (p.Width > 0 && p.Height > 0) view.setPlate(+p.Width, +p.Height);
  }
  if (r) facts.push(['Layer height', `${r.Depth / 1000} mm`], ['Cure time', `${r.CureTime} s`], ['Bottom layers', `${r.SupportLayerNumber} × ${r.SupportCureTime} s`]);
  $('printer-facts').replaceChildren(...facts.flatMap(([k, v]) => {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = k; dd.textContent = v; dd.title = v;
    return [dt, dd];
  }));
  showModelProfile();
  refresh();
}

function showModelProfile() {
  const sel = $('model-profile');
  const m = selectedModel();
  sel.replaceChildren(option('-1', 'As chosen above'), ...printerProfiles().map((r, i) => option(String(i), r.Title || 'Profile ' + (r.ProfileID ?? i))));
  sel.value = m ? String(m.profile) : '-1';
  sel.title = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : '';
  $('slice-static').hidden = !multiMaterial();
}

// "host:port" with a host name, an IPv4 address or a bracketed IPv6 address, and a port from
// 1 to 65535.
export function checkAddress(text) {
  const s = text.trim();
  const m = /^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*):(\d{1,5})$/.exec(s);
  if (!m) return null;
  const port = parseInt(m[2], 10);
  if (port < 1 || port > 65535) return null;
  if (/^[\d.]+$/.test(m[1])) {
    const parts = m[1].split('.');
    if (parts.length !== 4 || parts.some((p) => p === '' || +p > 255)) return null;
  }
  return s;
}

function addPrinter() {
  if (state.busy) return;
  $('printer-address-error').textContent = '';
  $('printer-dialog').showModal();
  $('printer-address').focus();
}

async function addPrinterAt(text) {
  const err = $('printer-address-error');
  const host = checkAddress(text);
  if (!host) { err.textContent = 'malformed address: write it as address:port, for example 192.168.1.20:8080'; return false; }
  err.textContent = 'Asking the printer…';
  let p;
  try {
    p = await run('Adding printer', (t) => t.get('/printer/detail/-/' + encodeURIComponent(host)).catch((e) => {
      if (t.canceled) throw e;
      throw Object.assign(new Error('no printer answered at that address'), { cause: e });
    }));
  } finally {
    err.textContent = '';
  }
  if (!p) { if (!err.textContent) err.textContent = 'no printer answered at that address'; return false; }
  // Kept as added by hand: a predefined entry of another kind does not replace it.
  const record = { ...p, Type: 2 };
  try {
    await post('/printer/add', { file: record }, 'json');
  } catch (e) {
    const { words, detail } = plainWords(e);
    err.textContent = 'the printer could not be stored: ' + words;
    say('Adding printer failed: ' + words, 'error', detail);
    return false;
  }
  settings.printer = record.UUID || record.name;
  await loadPrinters();
  const kept = state.printers.find((x) => x.UUID === record.UUID && hostOf(x) === hostOf(record));
  if (!kept) {
    say(`${record.name} was not added: the installation's printer list has an entry with the same identity, which takes its place.`, 'error');
    err.textContent = 'not added: a predefined printer takes its place';
    return false;
  }
  saveSettings();
  say(`Added printer ${record.name} at ${hostOf(record)}.`);
  $('printer-dialog').close();
  return true;
}

async function deletePrinter() {
  const p = currentPrinter();
  if (!p || !confirm(`Remove ${p.name} from the list?`)) return;
  await get('/printer/delete/' + encodeURIComponent(p.UUID || '-'));
  settings.printer = '';
  await loadPrinters();
}

// ---- slicing ------------------------------------------------------------------------------

// What is sliced of a model: the model, its supports and its base plate, in scene coordinates.
const printParts = (m) => [worldMesh(m), m.supports, m.base].filter(Boolean);

// Whether the scene's models use more than one resin profile.
function multiMaterial() {
  const ids = new Set(state.models.map((m) => { const p = profileOf(m); return p ? p.ProfileID : null; }));
  return ids.size > 1;
}

function clearJob() {
  state.job = null;
  $('layers').hidden = true;
  $('slice-info').textContent = '';
  $('layer-label').textContent = '';
  $('layer-view').dataset.shown = '';
  const v = $('layer-view');
  v.getContext('2d').clearRect(0, 0, v.width, v.height);
  layerView.box = null;
  showFaulty(null);
}

// A message with buttons that act on it.
function offer(text, actions) {
  say(text, 'error');
  const p = $('messages').lastElementChild;
  for (const [label, act] of actions) {
    const b = document.createElement('button');
    b.textContent = label;
    b.className = 'offer';
    b.addEventListener('click', () => { for (const x of p.querySelectorAll('button')) x.disabled = true; act(); });
    p.append(' ', b);
  }
}

// The model turned or scaled by a matrix about its own middle, back on the plate where it
// stood; its supports and base plate go, as they no longer fit it.
function reshape(model, m) {
  const { mesh, at } = centred(worldMesh(model));
  replaceModel(withWorldMesh(model, applyMatrix(applyMatrix(mesh, m), translation(at[0], at[1], 0))));
  view.frame();
}

// How far the scene goes past the plate and the build height, in mm (0 where it fits).
function overhangOf(size, printer) {
  const room = [+printer.Width || 0, +printer.Height || 0, +printer.Depth || 0];
  return size.map((v, k) => (room[k] > 0 ? Math.max(0, v - room[k]) : 0));
}

// Refuses to slice what the printer cannot hold: says by how much it is too large and offers a
// turn that makes a lone model fit, or a scale; several models, a packing of the plate.
function checkFit(printer) {
  const b = worldBounds(state.models);
  if (!isFinite(b.min[0])) return true;
  const size = b.max.map((v, k) => v - b.min[k]);
  const over = overhangOf(size, printer);
  if (over.every((v) => v === 0)) return true;
  const parts = [];
  if (over[0] > 0 || over[1] > 0) {
    parts.push(`larger than the plate of ${(+printer.Width).toFixed(1)} × ${(+printer.Height).toFixed(1)} mm` +
      ` by ${over[0].toFixed(1)} × ${over[1].toFixed(1)} mm`);
  }
  if (over[2] > 0) parts.push(`taller than the build height of ${(+printer.Depth).toFixed(1)} mm by ${over[2].toFixed(1)} mm`);
  const actions = [];
  const one = state.models.length === 1 ? state.models[0] : null;
  if (one) {
    // Turns about the vertical axis, then onto a side (column-order matrices), and the axes of
    // the size that each leaves along X, Y and Z.
    const turns = [
      ['Turn 90° on the plate', [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [1, 0, 2]],
      ['Lay it on its side', [0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1], [2, 1, 0]],
      ['Stand it on its front', [1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1], [0, 2, 1]],
    ];
    for (const [label, m, axes] of turns) {
      if (overhangOf(axes.map((k) => size[k]), printer).every((v) => v === 0)) {
        actions.push([label, () => { const cur = state.models.find((x) => x.id === one.id); if (cur) { reshape(cur, m); say('Turned; slice again.'); } }]);
        break;
      }
    }
    const room = [+printer.Width, +printer.Height, +printer.Depth];
    const factor = Math.floor(Math.min(...size.map((v, k) => (room[k] > 0 && v > 0 ? room[k] / v : Infinity))) * 0.99 * 1000) / 1000;
    if (factor > 0 && factor < 1) {
      actions.push([`Scale to ${(factor * 100).toFixed(1)} %`, () => {
        const cur = state.models.find((x) => x.id === one.id);
        if (cur) { reshape(cur, [factor, 0, 0, 0, 0, factor, 0, 0, 0, 0, factor, 0, 0, 0, 0, 1]); say(`Scaled to ${(factor * 100).toFixed(1)} %; slice again.`); }
      }]);
    }
  } else if (over[2] === 0) {
    actions.push(['Pack the plate', () => pack()]);
  }
  const what = one ? 'the model' : `the ${state.models.length} models`;
  offer(`Not sliced: ${what} (${size.map((v) => v.toFixed(1)).join(' × ')} mm) ${one ? 'is' : 'are'} ${parts.join(' and ')} of ${printer.name}.`, actions);
  return false;
}

async function slice() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!printer || !printer.Config || !profile) { say('Choose a printer with a machine configuration and a resin profile first.', 'error'); return; }
  if (!state.models.length) { say('Open a model first.', 'error'); return; }
  if (!checkFit(printer)) return;
  if (multiMaterial()) return sliceMaterials(false);
  clearJob();
  const job = await run('Slicing', async (t) => {
    const reply = await t.post('/printer/slice/preview',
      { file: encodeMerged(state.models.flatMap(printParts)), profile, machine: printer.Config, printer: hostOf(printer) }, 'json');
    const j = { path: reply.path, layerCount: parseInt(reply.layerCount, 10) || 0, done: false, suffix: '', profile, faulty: [] };
    state.job = j;
    layerView.box = null;
    showJob();
    // The slicing goes on in the background: follow this job by its task id (another tab may
    // slice at the same time) until it ended whole or failed with its cause.
    const progress = '/printer/slice/progress?id=' + encodeURIComponent(t.id);
    for (;;) {
      if (t.canceled) throw new Error('request canceled');
      const p = await t.get(progress);
      const pct = parseInt(p.percentage, 10) || 0;
      setProgress(pct, `Slicing: layer ${p.layerID} of ${p.layerCount}`);
      if (p.layerCount) j.layerCount = p.layerCount;
      if (p.done) {
        if (p.error) throw new Error(p.error);
        j.faulty = p.faultyLayers || [];
        break;
      }
      await new Promise((r) => setTimeout(r, 250));
    }
    j.done = true;
    return j;
  });
  if (!job) { clearJob(); return; }
  showJob();
  $('slice-info').textContent = `${job.layerCount} layers`;
  say(`Sliced into ${job.layerCount} layers.`);
  if (job.faulty.length) {
    say(`${job.faulty.length === 1 ? 'One layer has' : job.faulty.length + ' layers have'} open contours that could not be closed` +
      ' and may print wrongly: see "Faulty layers" in the layer panel.', 'error');
  }
  estimate();
}

// Several resins: each model with its own profile, sliced into one job folder, one set of layer
// images per material. "exported" slices in the machine's own export form and adds its
// configuration and the list of profiles each layer uses.
async function sliceMaterials(exported) {
  const printer = currentPrinter();
  if (!printer || !printer.Config) { say('Choose a printer with a machine configuration first.', 'error'); return; }
  const profiles = state.models.map(profileOf);
  if (profiles.some((p) => !p)) { say('Every model needs a resin profile.', 'error'); return; }
  if (!checkFit(printer)) return;
  clearJob();
  const n = new Set(profiles.map((p) => p.ProfileID)).size;
  const body = msgpack({ config: printer.Config, count: state.models.length, buffers: state.models.map((m) => new Uint8Array(encodeMerged(printParts(m)))), meshes: [], profiles });
  const label = exported ? 'Slicing materials for export' : `Slicing ${n} materials`;
  const job = await run(label, async (t) => {
    const reply = await t.postBody(exported ? '/slice/multi/static' : '/slice/multi', new Blob([body]), 'json');
    if (!reply.path) throw new Error('nothing was sliced');
    return { path: reply.path, layerCount: parseInt(reply.layerCount, 10) || 0, done: true, suffix: exported ? '-1' : '', profile: profiles[0], materials: n };
  });
  if (!job) { clearJob(); return; }
  state.job = job;
  showJob();
  $('slice-info').textContent = `${job.layerCount} layers, ${n} materials`;
  say(`Sliced ${n} materials into one job of ${job.layerCount} layers${exported ? ' for export' : ''}.`);
}

// The job's faulty layers, each a link to it in the layer viewer.
function showFaulty(j) {
  let box = $('faulty-layers');
  if (!box) {
    box = document.createElement('div');
    box.id = 'faulty-layers';
    $('layer-slider').before(box);
  }
  const list = (j && j.done && j.faulty) || [];
  box.hidden = list.length === 0;
  if (!list.length) { box.replaceChildren(); return; }
  const title = document.createElement('p');
  title.className = 'error';
  title.textContent = 'Faulty layers:';
  box.replaceChildren(title, ...list.map((f) => {
    const b = document.createElement('button');
    b.className = 'faulty-layer';
    b.dataset.layer = String(f.layer);
    b.textContent = `${f.layer} (${(+f.height).toFixed(3)} mm)`;
    b.addEventListener('click', () => { $('layer-slider').value = String(f.layer); showLayer(f.layer); });
    return b;
  }));
}

function showJob() {
  const j = state.job;
  if (!j) return;
  $('layers').hidden = false;
  $('slice-info').textContent = `${j.layerCount} layers${j.done ? '' : ' (slicing…)'}`;
  const s = $('layer-slider');
  s.max = String(Math.max(1, j.layerCount));
  showFaulty(j);
  showLayer(parseInt(s.value, 10) || 1);
  refresh();
}

// The layer viewer shows the part of the screen where the job lies: the box of the lit pixels
// of every layer looked at so far, with a margin (the whole screen on request).
const layerView = { box: null };

function drawLayer() {
  const img = $('layer-image'), view = $('layer-view');
  if (!state.job || !img.complete || !img.naturalWidth) return;
  const w = img.naturalWidth, h = img.naturalHeight;
  const scan = document.createElement('canvas');
  scan.width = w; scan.height = h;
  const g = scan.getContext('2d');
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, w, h).data;
  let x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (let y = 0; y < h; y++) {
    for (let x = 0, p = y * w * 4; x < w; x++, p += 4) {
      if (d[p] | d[p + 1] | d[p + 2]) { if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y; }
    }
  }
  if (x1 >= 0) {
    const b = layerView.box;
    layerView.box = b ? [Math.min(b[0], x0), Math.min(b[1], y0), Math.max(b[2], x1), Math.max(b[3], y1)] : [x0, y0, x1, y1];
  }
  let sx = 0, sy = 0, sw = w, sh = h;
  if (layerView.box && !$('whole-screen').checked) {
    const [bx0, by0, bx1, by1] = layerView.box;
    const m = Math.max(20, 0.15 * Math.max(bx1 - bx0, by1 - by0));
    sx = Math.max(0, bx0 - m); sy = Math.max(0, by0 - m);
    sw = Math.min(w, bx1 + m + 1) - sx; sh = Math.min(h, by1 + m + 1) - sy;
  }
  // As wide as the panel and at most 160 pixels high, in the crop's proportions.
  const room = view.parentElement.clientWidth || 300;
  const scale = Math.min(room / sw, 160 / sh);
  view.width = Math.max(1, Math.round(sw * scale));
  view.height = Math.max(1, Math.round(sh * scale));
  const v = view.getContext('2d');
  v.imageSmoothingEnabled = sw > view.width;
  v.fillStyle = '#000';
  v.fillRect(0, 0, view.width, view.height);
  v.drawImage(img, sx, sy, sw, sh, 0, 0, view.width, view.height);
  view.dataset.shown = [sx, sy, sw, sh].map(Math.round).join(' ');
}

function showLayer(n) {
  const j = state.job;
  if (!j) return;
  const profile = j.profile || currentProfile();
  const h = profile ? (n * profile.Depth / 1000).toFixed(3) : '?';
  $('layer-label').textContent = `Layer ${n} of ${j.layerCount}, ${h} mm`;
  $('layer-image').src = `${API}/printer/slice/preview/${n}${j.suffix || ''}/${encodeURIComponent(j.path)}`;
}

async function estimate() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!state.job || !profile) return;
  const job = state.job;
  const b = worldBounds(state.models);
  const height = isFinite(b.max[2]) ? b.max[2] : 0;
  try {
    const r = await post('/estimate', { host: hostOf(printer), profileID: profile.ProfileID, height, profile }, 'json');
    if (r.estimate && state.job === job) $('slice-info').textContent = `${job.layerCount} layers, about ${r.estimate} to print`;
  } catch (e) { /* an estimate is optional */ }
}

function saveBlob(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function baseName() {
  const m = selectedModel() || state.models[0];
  return ((m && m.name) || 'model').replace(/ \((part|copy) \d+\)$| \(\d+\)$/, '').replace(/\.[^.]*$/, '');
}

async function convert() {
  const fmt = $('format').value;
  const blob = await run('Converting to .' + fmt, (t) => t.post('/printer/slice/convert/' + fmt, { path: state.job.path }, 'blob'));
  if (!blob) return;
  // The printer's own ".zip" format is told apart from the job folder's archive by its name.
  const name = `${baseName()}.${fmt}`;
  saveBlob(blob, name);
  window.lastDownload = { name, size: blob.size };
  say(`Saved ${name} (${(blob.size / 1024).toFixed(0)} KiB).`);
}

function downloadZip() {
  const a = document.createElement('a');
  a.href = `${API}/printer/slice/download?path=${encodeURIComponent(state.job.path)}`;
  a.download = baseName() + '-job-folder.zip';
  a.click();
  say(`Saving the job folder as ${a.download}.`);
}

async function send() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!hostOf(printer)) { say('This printer has no network address; download the file instead.', 'error'); return; }
  const stallMs = Math.max(1, Number(settings.uploadStallSeconds) || 120) * 1000;
  const text = await run('Sending to ' + printer.name, (t) => t.post('/printer/slice/send',
    { path: state.job.path, printer: hostOf(printer), ProfileID: profile ? profile.ProfileID : 0, name: baseName() }, 'text', { stallMs })
    .catch((e) => {
      if (/^no progress for/.test(e.message)) { t.cancel().catch(() => {}); t.canceled = false; throw new Error(`the printer did not answer: ${e.message}`); }
      throw e;
    }));
  if (text) say(text);
}

// ---- updates -------------------------------------------------------------------------------

const versionNumber = (v) => String(v || '').split('.').map((x) => parseInt(x, 10) || 0);
function newer(a, b) {
  const x = versionNumber(a), y = versionNumber(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) > (y[i] || 0);
  return false;
}

// Looks for a newer version in the makers' change log, and has the server refresh its record
// of the latest versions.
async function checkUpdates() {
  const found = await run('Looking for updates', async (t) => {
    const [log, app] = await Promise.all([t.get('/upgrade/info', 'text'), fetch('app/app.json').then((r) => r.json())]);
    // The server's refresh answers with a redirect to "/", which is not followed.
    await fetch(API + '/upgrade/go/stable', { redirect: 'manual', signal: t.signal }).catch(() => {});
    return { log, current: app.version };
  });
  if (!found) return;
  if (!found.log.trim()) { say('Could not reach the makers\' site to look for updates; try again when online.', 'error'); return; }
  let entries;
  try { entries = JSON.parse(found.log); } catch (e) { say('The makers\' change log could not be read.', 'error', e.message); return; }
  if (!Array.isArray(entries)) entries = entries && Array.isArray(entries.versions) ? entries.versions : [entries];
  const latest = entries.filter((e) => e && e.version).reduce((a, e) => (!a || newer(e.version, a.version) ? e : a), null);
  if (!latest) { say('The makers\' change log names no version.', 'error'); return; }
  if (newer(latest.version, found.current)) {
    const notes = latest.changes || latest.notes || latest.description || '';
    say(`Version ${latest.version} is available (this is ${found.current}).${notes ? ' ' + [].concat(notes).join(' ') : ''}`);
  } else {
    say(`Tessivar ${found.current} is the latest version.`);
  }
}

// ---- the object store ----------------------------------------------------------------------

// What the store holds of each model, to send only what changed.
const stored = new Map();
let syncing = Promise.resolve();

function storeObject(id, mesh, record) {
  const fields = { Object: { UUID: id, MeshUUID: '', LastChange: Date.now(), UIStore: '', Type: 0, Matrix: storeMatrix(IDENTITY), ...record } };
  if (mesh) fields.Mesh = encodeMesh(mesh);
  return post('/mesh/set', fields, 'json');
}

// Writes every changed model (its mesh, its matrix and its page state; supports and base plate
// as objects of their own) to the object store, and the scene's list to the settings.
function syncStore() {
  const models = state.models;
  syncing = syncing.then(async () => {
    for (const m of models) {
      const s = stored.get(m.id) || {};
      const ui = JSON.stringify({ name: m.name, profile: m.profile, supports: !!m.supports, base: !!m.base });
      const matrix = m.matrix.join(',');
      try {
        if (s.mesh !== m.mesh || s.matrix !== matrix || s.ui !== ui) {
          await storeObject(m.id, s.mesh !== m.mesh ? m.mesh : null, { UIStore: ui, Type: 0, Matrix: storeMatrix(m.matrix) });
        }
        if (m.supports && s.supports !== m.supports) await storeObject(m.id + '-supports', m.supports, { Type: 1 });
        if (m.base && s.base !== m.base) await storeObject(m.id + '-base', m.base, { Type: 2 });
        stored.set(m.id, { mesh: m.mesh, matrix, ui, supports: m.supports, base: m.base });
      } catch (e) {
        say('The scene could not be kept for a reload: ' + plainWords(e).words, 'error');
        return;
      }
    }
    settings.scene = models.map((m) => m.id);
    await saveSettings();
    await keepScene(models);
  });
  return syncing;
}

// The object store lasts one run of the program: for the next run the scene is also kept in
// the file store, as "scene.json" (the models' records) and "scene.mesh" (their meshes, supports
// and base plates as one mesh stream, an empty mesh for a part a model does not have). It is
// written again only when a mesh changed.
let keptMeshes = [];
const EMPTY = { indices: new Uint32Array(0), positions: new Float32Array(0) };
async function keepScene(models) {
  const meshes = models.flatMap((m) => [m.mesh, m.supports, m.base]);
  const records = models.map((m) => ({ id: m.id, name: m.name, profile: m.profile, matrix: m.matrix }));
  const save = (name, body) => fetch(API + '/file/save/' + name, { method: 'POST', body }).then((r) => { if (!r.ok) throw new Error(r.statusText); });
  try {
    if (meshes.length !== keptMeshes.length || meshes.some((x, i) => x !== keptMeshes[i])) {
      await save('scene.mesh', new Blob(meshes.map((x) => encodeMesh(x || EMPTY))));
      keptMeshes = meshes;
    }
    await save('scene.json', JSON.stringify(records));
  } catch (e) {
    say('The scene could not be kept for the next start: ' + plainWords(e).words, 'error');
  }
}

// The scene as the file store kept it at the end of an earlier run.
async function keptScene(ids) {
  const [recRes, meshRes] = await Promise.all([fetch(API + '/file/load/scene.json'), fetch(API + '/file/load/scene.mesh')]);
  if (!recRes.ok || !meshRes.ok) return [];
  const records = await recRes.json();
  const meshes = decodeMeshes(await meshRes.arrayBuffer());
  if (!Array.isArray(records) || meshes.length !== 3 * records.length) return [];
  if (records.map((r) => r.id).join(' ') !== ids.join(' ')) return [];
  const part = (x) => (x.indices.length ? x : null);
  return records.map((r, i) => ({
    id: r.id, name: r.name || 'model', mesh: meshes[3 * i], original: meshes[3 * i], matrix: r.matrix, profile: Number.isInteger(r.profile) ? r.profile : -1,
    supports: part(meshes[3 * i + 1]), base: part(meshes[3 * i + 2]),
  })).filter((m) => m.mesh.indices.length && Array.isArray(m.matrix) && m.matrix.length === 16);
}

async function fetchMesh(id) {
  const res = await fetch(API + '/mesh/get/mesh/' + encodeURIComponent(id));
  if (!res.ok) return null;
  const meshes = decodeMeshes(await res.arrayBuffer());
  return meshes.length && meshes[0].indices.length ? meshes[0] : null;
}

// The scene as it was before a reload, from the object store.
async function restoreScene() {
  const ids = Array.isArray(settings.scene) ? settings.scene : [];
  const models = [];
  for (const id of ids) {
    try {
      const meta = await get('/mesh/get/' + encodeURIComponent(id));
      if (!meta || !meta.Version) continue;
      const mesh = await fetchMesh(id);
      if (!mesh) continue;
      const ui = JSON.parse(meta.UIStore || '{}');
      const m = { id, name: ui.name || 'model', mesh, original: mesh, matrix: fromStoreMatrix(meta.Matrix || {}), profile: Number.isInteger(ui.profile) ? ui.profile : -1, supports: null, base: null };
      if (ui.supports) m.supports = await fetchMesh(id + '-supports');
      if (ui.base) m.base = await fetchMesh(id + '-base');
      models.push(m);
      stored.set(id, { mesh, matrix: m.matrix.join(','), ui: JSON.stringify({ name: m.name, profile: m.profile, supports: !!m.supports, base: !!m.base }), supports: m.supports, base: m.base });
    } catch (e) { /* a model the store no longer has is left out */ }
  }
  let restored = models;
  if (models.length < ids.length) {
    // A new run of the program: its object store is empty; the file store kept the scene.
    try {
      const kept = await keptScene(ids);
      if (kept.length > models.length) {
        restored = kept;
        stored.clear();
      }
    } catch (e) { /* nothing kept */ }
  }
  if (!restored.length) return;
  state.models = restored;
  state.selected = restored.length === 1 ? restored[0].id : null;
  showScene();
  view.frame();
  if (restored !== models) syncStore();
  else keptMeshes = restored.flatMap((m) => [m.mesh, m.supports, m.base]);
  const lost = ids.length - restored.length;
  if (lost > 0) say(`Restored the scene: ${restored.length} of ${ids.length} models; ${lost} could not be read back.`, 'error');
  else say(`Restored the scene: ${restored.length} model${restored.length === 1 ? '' : 's'}.`);
}

// ---- settings -----------------------------------------------------------------------------

// In the program's own window (standalone mode) every run starts a fresh browser profile, so the
// settings live in the server's file store; in an ordinary browser tab, in its local storage.
const standalone = new URLSearchParams(location.search).get('ApplicationMode') === 'standalone';
const kSettingsFile = 'localStorage.json';

async function loadSettings() {
  try {
    let text = null;
    if (standalone) {
      const res = await fetch(API + '/file/load/' + kSettingsFile);
      if (res.ok) text = await res.text();
    } else {
      text = window.localStorage.getItem('tessivar');
    }
    if (!text) return;
    const s = JSON.parse(text);
    Object.assign(settings, s, { support: { ...settings.support, ...(s.support || {}) } });
  } catch (e) { /* first start, or a broken file: the defaults */ }
}

function saveSettings() {
  const text = JSON.stringify(settings, null, 1);
  if (!standalone) { try { window.localStorage.setItem('tessivar', text); } catch (e) { /* storage off */ } return; }
  return fetch(API + '/file/save/' + kSettingsFile, { method: 'POST', body: text })
    .then((r) => { if (!r.ok) throw new Error(r.statusText); })
    .catch((e) => { say('The settings could not be saved: ' + plainWords(e).words, 'error', e.message); });
}

// ---- wiring -------------------------------------------------------------------------------

// While a task runs every control that would start another is off.
function refresh() {
  const busy = !!state.busy, has = state.models.length > 0, one = !!(selectedModel() || state.models.length === 1);
  for (const b of $('tools').querySelectorAll('button')) b.disabled = busy || !one;
  for (const i of $('tools').querySelectorAll('input, select')) i.disabled = busy;
  for (const i of document.querySelectorAll('#transform input, #model-profile')) i.disabled = busy || !selectedModel();
  $('pack').disabled = busy || !has;
  $('add-text').disabled = busy;
  $('text3d').disabled = busy;
  $('copies').disabled = busy || !has;
  $('slice').disabled = busy || !has || !currentProfile() || state.loadingPrinters;
  $('slice-static').disabled = busy || !has || state.loadingPrinters;
  const sliced = !!(state.job && state.job.done);
  for (const id of ['convert', 'download-zip', 'send', 'format']) $(id).disabled = busy || !sliced;
  $('layer-slider').disabled = busy && !(state.job && !state.job.done);
  for (const id of ['file-input', 'printer', 'profile', 'printer-add', 'printer-delete', 'updates']) $(id).disabled = busy || (state.loadingPrinters && id !== 'file-input' && id !== 'updates');
  $('open-label').classList.toggle('disabled', busy);
  $('undo').disabled = busy || !state.undo.length;
  $('redo').disabled = busy || !state.redo.length;
  $('cancel').disabled = !busy;
  view.setHandles(!busy);
  for (const b of document.querySelectorAll('#handle-modes .mode')) b.classList.toggle('active', view.handles && view.handles.mode === b.dataset.mode);
}

async function start() {
  view = new View($('view'));
  view.onPick = (p, n, id) => {
    if (!state.drilling || state.busy) return false;
    drill(p, n, id);
    return true;
  };
  view.onSelect = (id) => select(id);
  view.onTransform = (id, m) => { if (id === state.selected) transformTo(m, ''); };
  $('format').replaceChildren(...FORMATS.map((f) => option(f, '.' + f)));
  // Narrow panels may cut a label short: the whole of it is the tooltip.
  for (const b of document.querySelectorAll('nav button, aside button')) if (!b.title) b.title = b.textContent.trim();
  for (const sel of document.querySelectorAll('select')) sel.addEventListener('change', () => { sel.title = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : ''; });
  await loadSettings();
  $('wall').value = settings.wall;
  $('infill').checked = settings.infill;
  $('hole-diameter').value = settings.holeDiameter;
  $('with-base').checked = settings.withBase;
  $('format').value = settings.format;

  $('file-input').addEventListener('change', async (ev) => {
    const files = [...ev.target.files];
    ev.target.value = '';
    for (const f of files) if (!(await openFile(f))) break;
  });
  const tools = {
    repair, orient, hollow, supports, cups,
    drill: toggleDrill,
    base: basePlate,
    'undo-repair': () => {
      const m = target();
      if (m && m.original) { replaceModel({ ...m, mesh: m.original, supports: null, base: null }); say('Back to the model as opened.'); }
    },
    'clear-supports': () => {
      const m = target();
      if (!m) return;
      const mm = m.matrix.slice();
      mm[14] -= bounds(worldMesh(m)).min[2];
      replaceModel({ ...m, matrix: mm, supports: null, base: null });
    },
  };
  $('tools').addEventListener('click', (ev) => {
    const t = ev.target.closest('button');
    if (t && tools[t.dataset.tool]) tools[t.dataset.tool]();
    if (t && t.dataset.mode) { view.select(state.selected, t.dataset.mode); refresh(); }
  });
  $('split').addEventListener('click', split);
  $('pack').addEventListener('click', pack);
  $('remove-model').addEventListener('click', removeModel);
  $('add-text').addEventListener('click', addText);
  for (const i of document.querySelectorAll('#transform input')) i.addEventListener('change', transformFromFields);
  $('model-profile').addEventListener('change', (ev) => {
    const m = selectedModel();
    if (m) replaceModel({ ...m, profile: parseInt(ev.target.value, 10) });
  });
  const setting = (id, key, read) => $(id).addEventListener('change', (ev) => { const v = read(ev.target); if (v === undefined) return; settings[key] = v; saveSettings(); });
  setting('wall', 'wall', (e) => {
    const v = parseFloat(e.value);
    if (v > 0) return v;
    say('The wall thickness must be more than 0 mm.', 'error');
    return undefined;
  });
  setting('infill', 'infill', (e) => e.checked);
  setting('hole-diameter', 'holeDiameter', (e) => parseFloat(e.value) || 3);
  setting('with-base', 'withBase', (e) => e.checked);
  setting('format', 'format', (e) => e.value);
  $('printer').addEventListener('change', (ev) => { settings.printer = ev.target.value; settings.profile = 0; saveSettings(); clearJob(); showPrinter(); });
  $('profile').addEventListener('change', (ev) => { settings.profile = parseInt(ev.target.value, 10) || 0; saveSettings(); clearJob(); showPrinter(); });
  $('printer-add').addEventListener('click', addPrinter);
  $('printer-dialog-add').addEventListener('click', (ev) => { ev.preventDefault(); addPrinterAt($('printer-address').value); });
  $('printer-delete').addEventListener('click', deletePrinter);
  $('slice').addEventListener('click', slice);
  $('slice-static').addEventListener('click', () => sliceMaterials(true));
  $('layer-slider').addEventListener('input', (ev) => showLayer(parseInt(ev.target.value, 10)));
  $('layer-image').addEventListener('load', drawLayer);
  $('whole-screen').addEventListener('change', drawLayer);
  $('convert').addEventListener('click', convert);
  $('download-zip').addEventListener('click', downloadZip);
  $('send').addEventListener('click', send);
  $('updates').addEventListener('click', checkUpdates);
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('cancel').addEventListener('click', () => { if (state.busy) state.busy.cancel().catch(() => {}); });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && state.drilling) { setDrilling(false); say('Left drill mode.'); return; }
    const typing = ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement;
    if (typing || !(ev.ctrlKey || ev.metaKey)) return;
    const k = ev.key.toLowerCase();
    if (k === 'z' && !ev.shiftKey) { ev.preventDefault(); undo(); } else if ((k === 'z' && ev.shiftKey) || k === 'y') { ev.preventDefault(); redo(); }
  });
  // Leaving while a task runs loses it: the browser asks first.
  window.addEventListener('beforeunload', (ev) => { if (state.busy) { ev.preventDefault(); ev.returnValue = ''; } });
  refresh();

  get('/crashed').then((c) => { if (c) say('The previous run ended unexpectedly. The debug bundle at /debug helps to report it.', 'error'); }).catch(() => {});
  await Promise.all([loadPrinters(), restoreScene()]);
  showScene();
  document.body.dataset.ready = 'true';
}

// For scripted use (and the browser test): the page's own operations.
window.tessivar = {
  openFile, addText, repair, orient, hollow, drill, supports, basePlate, cups, split, pack, slice, sliceMaterials, convert, showLayer,
  select, transformTo, undo, redo, addPrinterAt, checkUpdates, checkAddress, worldMesh, syncStore: () => syncing,
  state, settings, view: () => view,
};

start();
