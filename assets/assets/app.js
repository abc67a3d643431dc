// The editor page: one model on the build plate, the model tools, supports from the support
// tree, slicing for the chosen printer (or the predefined default machine), the layer viewer
// and the exports. All geometric work happens on the server; this page keeps the scene.
import { API, Task, get, post } from './api.js';
import { bounds, boundsOf, decodeMeshes, encodeMerged, encodeMesh, translate, triangleCount } from './meshbuf.js';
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
  support: {
    head_penetration_mm: 0.2, head_front_radius_mm: 0.2, head_back_radius_mm: 0.5, head_width_mm: 1,
    base_radius_mm: 1.5, base_height_mm: 0.5, object_elevation_mm: 5, head_fallback_radius_mm: 0.2,
    threshold: 45, Overhang_angle: 45, Min_dist: 3, bracing: true, isOrient: false, b2b: false, tree: true,
  },
};

const state = {
  name: '',
  original: null,   // the model as opened, before the repair
  model: null,
  supports: null,
  base: null,
  printers: [],
  job: null,        // { path, layerCount, done }
  busy: null,       // the running Task
  drilling: false,
};

let view;

// ---- messages and the task bar ---------------------------------------------------------

function say(text, kind = 'info') {
  const p = document.createElement('p');
  p.className = kind;
  p.textContent = text;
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
  $('cancel').disabled = false;
  document.body.classList.add('busy');
  try {
    const r = await fn(task);
    setProgress(100, label + ': done.');
    return r;
  } catch (e) {
    if (task.canceled) {
      setProgress(0, label + ': cancelled.');
      say(label + ' cancelled.');
    } else {
      setProgress(0, label + ' failed.');
      say(label + ' failed: ' + e.message, 'error');
    }
    return undefined;
  } finally {
    state.busy = null;
    $('cancel').disabled = true;
    document.body.classList.remove('busy');
    refresh();
  }
}

// ---- the scene ----------------------------------------------------------------------------

// Puts a mesh on the plate: centred in X and Y, its lowest point at lift.
function placed(mesh, lift = 0) {
  const b = bounds(mesh);
  if (!isFinite(b.min[0])) return mesh;
  return translate(mesh, -(b.min[0] + b.max[0]) / 2, -(b.min[1] + b.max[1]) / 2, lift - b.min[2]);
}

function setModel(mesh, { keepSupports = false } = {}) {
  // Without its supports a model lifted for them would float: it goes back onto the plate.
  if (!keepSupports) mesh = placed(mesh);
  state.model = mesh;
  if (!keepSupports) { state.supports = null; state.base = null; view.set('supports', null); view.set('base', null); }
  state.job = null;
  view.set('model', mesh);
  const b = bounds(mesh);
  const size = isFinite(b.min[0]) ? b.max.map((v, k) => (v - b.min[k]).toFixed(1)).join(' × ') + ' mm' : 'empty';
  $('model-info').textContent = `${state.name}: ${triangleCount(mesh)} triangles, ${size}`;
  refresh();
}

// Opens an STL file: the server reads it, the page shows what the server answered and repairs
// it at once, keeping the original one click away.
async function openFile(file) {
  const task = await run('Opening ' + file.name, async (t) => {
    const buf = await t.post('/parse/stl', { file }, 'buffer');
    const meshes = decodeMeshes(buf);
    if (!meshes.length || !meshes[0].indices.length) throw new Error('the file holds no triangles');
    return { id: t.id, mesh: meshes[0] };
  });
  if (!task) return false;
  state.name = file.name;
  state.original = placed(task.mesh);
  setModel(state.original);
  view.frame();
  showThumb(task.id);
  say(`Opened ${file.name}: ${triangleCount(state.original)} triangles.`);
  await repair();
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

async function meshCall(label, path, fields) {
  return run(label, async (t) => {
    const meshes = decodeMeshes(await t.post(path, { input: encodeMesh(state.model), ...fields }, 'buffer'));
    if (!meshes.length) throw new Error('the server answered no mesh');
    return meshes[0];
  });
}

async function repair() {
  if (!state.model) return;
  const before = triangleCount(state.model);
  // The largest threshold the route takes: every hole that can be closed is closed (flat
  // holes of any size, others up to the repair's own safe size).
  const m = await meshCall('Repair', '/repair', { threshold: 4294967295 });
  if (!m) return;
  setModel(m);
  const after = triangleCount(m);
  const plural = (n, w) => `${n} ${w}${n === 1 ? '' : 's'}`;
  const change = after === before ? 'facet count unchanged' : after < before ? `${plural(before - after, 'facet')} removed` : `${plural(after - before, 'facet')} added to close holes`;
  say(`Repaired: ${before} → ${after} triangles (${change}); facet facing made consistent. "Undo repair" restores the file as opened.`);
  $('tools').querySelector('[data-tool="undo-repair"]').hidden = false;
  // A fresh preview of the repaired model.
  const t = new Task();
  post(t.query('/mesh/preview'), { input: encodeMesh(state.model) }, 'text').then(() => showThumb(t.id)).catch(() => {});
}

async function orient() {
  const m = await meshCall('Orient', '/orient', { threshold: settings.support.threshold, suppdiam: 2 * settings.support.head_back_radius_mm });
  if (m) { setModel(m); view.frame(); say('Oriented for the least overhang.'); }
}

async function hollow() {
  const m = await meshCall('Hollow', '/hollowing', { thickness: settings.wall, precision: 3, infill: settings.infill ? 'true' : 'false' });
  if (m) { setModel(m); say(`Hollowed with ${settings.wall} mm walls: ${triangleCount(m)} triangles. Drill a drain hole before printing.`); }
}

function toggleDrill() {
  state.drilling = !state.drilling;
  $('view').classList.toggle('drilling', state.drilling);
  if (state.drilling) say('Click the model where the drain hole goes.');
}

async function drill(point, normal) {
  state.drilling = false;
  $('view').classList.remove('drilling');
  const r = settings.holeDiameter / 2, depth = Math.max(settings.wall * 2, 3) + 1;
  const hole = {
    radius: r,
    start_x: point[0] + normal[0], start_y: point[1] + normal[1], start_z: point[2] + normal[2],
    end_x: point[0] - normal[0] * depth, end_y: point[1] - normal[1] * depth, end_z: point[2] - normal[2] * depth,
  };
  const m = await meshCall('Drill', '/hole', { holes: [hole] });
  if (m) { setModel(m, { keepSupports: true }); say(`Drilled a ${settings.holeDiameter} mm hole.`); }
}

async function supports() {
  const cfg = settings.support;
  const model = placed(state.model, cfg.object_elevation_mm);
  const doc = await run('Supports', (t) => t.post(t.query('/support/tree', '&straight=false'),
    { input: encodeMesh(model), config: cfg, points: [], baseplate: settings.withBase ? 'true' : 'false' }, 'json'));
  if (!doc) return;
  const built = buildSupports(doc, cfg);
  setModel(model, { keepSupports: true });
  state.supports = built.supports.indices.length ? built.supports : null;
  state.base = built.base;
  view.set('supports', state.supports);
  view.set('base', state.base);
  view.frame();
  const c = built.counts;
  say(c.heads ? `Supports: ${c.heads} heads, ${c.pillars} pillars, ${c.bridges} bridges${state.base ? ', base plate' : ''}.` : 'The model needs no supports.');
  if (doc.unsupported > 0) offerAnchors(doc.unsupported, cfg);
  refresh();
}

// Support points whose way down the model blocks are left out of the tree: the page says how
// many, and when "b2b" is off offers to anchor them on the model.
function offerAnchors(n, cfg) {
  say(`${n} support point${n === 1 ? ' was' : 's were'} left unsupported: the model blocks the way down.`, 'error');
  if (cfg.b2b) return;
  const p = $('messages').lastElementChild;
  const b = document.createElement('button');
  b.textContent = 'Anchor them on the model';
  b.addEventListener('click', () => { b.disabled = true; settings.support.b2b = true; supports(); });
  p.append(' ', b);
}

// A base plate under the model and its supports through the base-plate route.
async function basePlate() {
  const fields = { input_1: encodeMesh(state.model), type_1: 'object', number: 1 };
  if (state.supports) { fields.input_2 = encodeMesh(state.supports); fields.type_2 = 'support'; fields.number = 2; }
  const base = await run('Base plate', async (t) => {
    const m = decodeMeshes(await t.post(t.query('/baseplate', '&height=' + settings.support.base_height_mm), fields, 'buffer'));
    return m[0];
  });
  if (!base) return;
  state.base = base.indices.length ? base : null;
  view.set('base', state.base);
  state.job = null;
  say(state.base ? 'Base plate added.' : 'No base plate: nothing stands on the plate.');
  refresh();
}

async function cups() {
  const issues = await run('Cup detection', (t) => t.post('/cup', { input: encodeMesh(state.model) }, 'json'));
  if (issues === undefined) return;
  if (!issues || !issues.length) { say('No cups or resin traps found.'); return; }
  for (const i of issues) say(`${i.type === 'trap' ? 'Resin trap' : 'Cup'} from height ${i.start.Z.toFixed(1)} to ${i.end.Z.toFixed(1)} mm: drill a drain hole there.`, 'error');
}

// ---- printers -------------------------------------------------------------------------------

function currentPrinter() {
  return state.printers.find((p) => (p.UUID || p.name) === settings.printer) || state.printers[0] || null;
}
function currentProfile() {
  const p = currentPrinter();
  if (!p || !p.profiles_array || !p.profiles_array.length) return null;
  return p.profiles_array[Math.min(settings.profile, p.profiles_array.length - 1)];
}
const hostOf = (p) => (p && p.ip ? p.ip + (p.port ? ':' + p.port : '') : '');

async function loadPrinters() {
  try {
    const list = await get('/printer/list');
    state.printers = list.printers_array || [];
  } catch (e) {
    say('Could not list printers: ' + e.message, 'error');
    state.printers = [];
  }
  const sel = $('printer');
  sel.replaceChildren(...state.printers.map((p) => {
    const o = document.createElement('option');
    o.value = p.UUID || p.name;
    o.textContent = p.name + (p.ip ? ` (${hostOf(p)}${p.Online ? '' : ', offline'})` : '');
    return o;
  }));
  if (!state.printers.length) say('No printer: add one, or put the default machine into db/printers-predefined.json.', 'error');
  const p = currentPrinter();
  if (p) settings.printer = p.UUID || p.name;
  sel.value = settings.printer;
  showPrinter();
}

function showPrinter() {
  const p = currentPrinter();
  const sel = $('profile');
  const profiles = (p && p.profiles_array) || [];
  sel.replaceChildren(...profiles.map((r, i) => {
    const o = document.createElement('option');
    o.value = String(i);
    o.textContent = r.Title || 'Profile ' + (r.ProfileID ?? i);
    return o;
  }));
  sel.value = String(Math.min(settings.profile, Math.max(0, profiles.length - 1)));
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
    dt.textContent = k; dd.textContent = v;
    return [dt, dd];
  }));
  refresh();
}

async function addPrinter() {
  const host = prompt('Printer address (address:port), for example 192.168.1.20:8080');
  if (!host) return;
  const p = await run('Adding printer', () => get('/printer/detail/-/' + encodeURIComponent(host.trim())));
  if (!p) return;
  settings.printer = p.UUID || p.name;
  await loadPrinters();
  saveSettings();
  say(`Added printer ${p.name}.`);
}

async function deletePrinter() {
  const p = currentPrinter();
  if (!p || !confirm(`Remove ${p.name} from the list?`)) return;
  await get('/printer/delete/' + encodeURIComponent(p.UUID || '-'));
  settings.printer = '';
  await loadPrinters();
}

// ---- slicing ------------------------------------------------------------------------------

// The model, its supports and its base plate: what is sliced, as one mesh buffer.
function sliceParts() {
  return [state.model, state.supports, state.base].filter(Boolean);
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

// The model's positions mapped one by one (a turn or a scale); supports and base plate go, as
// they no longer fit the model.
function remap(fn) {
  const m = state.model, positions = new Float32Array(m.positions.length);
  for (let i = 0; i < positions.length; i += 3) {
    const q = fn(m.positions[i], m.positions[i + 1], m.positions[i + 2]);
    positions[i] = q[0]; positions[i + 1] = q[1]; positions[i + 2] = q[2];
  }
  setModel({ indices: m.indices, positions });
  view.frame();
}

// How far the model goes past the plate and the build height, in mm (0 where it fits).
function overhangOf(size, printer) {
  const room = [+printer.Width || 0, +printer.Height || 0, +printer.Depth || 0];
  return size.map((v, k) => (room[k] > 0 ? Math.max(0, v - room[k]) : 0));
}

// Refuses to slice a model that the printer cannot hold: says by how much it is too large and
// offers a turn that makes it fit, or a scale.
function checkFit(printer) {
  const b = boundsOf(sliceParts());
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
  // Turns about the vertical axis, then onto a side, each as (x, y, z) -> new (x, y, z).
  const turns = [
    ['Turn 90° on the plate', (x, y, z) => [-y, x, z], [1, 0, 2]],
    ['Lay it on its side', (x, y, z) => [z, y, -x], [2, 1, 0]],
    ['Stand it on its front', (x, y, z) => [x, z, -y], [0, 2, 1]],
  ];
  for (const [label, fn, axes] of turns) {
    if (overhangOf(axes.map((k) => size[k]), printer).every((v) => v === 0)) { actions.push([label, () => { remap(fn); say('Turned; slice again.'); }]); break; }
  }
  const room = [+printer.Width, +printer.Height, +printer.Depth];
  const factor = Math.floor(Math.min(...size.map((v, k) => (room[k] > 0 && v > 0 ? room[k] / v : Infinity))) * 0.99 * 1000) / 1000;
  if (factor > 0 && factor < 1) {
    actions.push([`Scale to ${(factor * 100).toFixed(1)} %`, () => { remap((x, y, z) => [x * factor, y * factor, z * factor]); say(`Scaled to ${(factor * 100).toFixed(1)} %; slice again.`); }]);
  }
  offer(`Not sliced: the model (${size.map((v) => v.toFixed(1)).join(' × ')} mm) is ${parts.join(' and ')} of ${printer.name}.`, actions);
  return false;
}

async function slice() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!printer || !printer.Config || !profile) { say('Choose a printer with a machine configuration and a resin profile first.', 'error'); return; }
  if (!checkFit(printer)) return;
  state.job = null;
  $('layers').hidden = true;
  const job = await run('Slicing', async (t) => {
    const reply = await t.post('/printer/slice/preview',
      { file: encodeMerged(sliceParts()), profile, machine: printer.Config, printer: hostOf(printer) }, 'json');
    const j = { path: reply.path, layerCount: parseInt(reply.layerCount, 10) || 0, done: false, faulty: [] };
    state.job = j;
    layerView.box = null;
    showJob();
    // The slicing goes on in the background: follow this job by its task id (another tab may
    // slice at the same time) until it ended whole or failed with its cause.
    const progress = '/printer/slice/progress?id=' + encodeURIComponent(t.id);
    for (;;) {
      if (t.canceled) throw new Error('request canceled');
      const p = await get(progress);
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
  if (!job) return;
  showJob();
  $('slice-info').textContent = `${job.layerCount} layers`;
  say(`Sliced into ${job.layerCount} layers.`);
  if (job.faulty.length) {
    say(`${job.faulty.length === 1 ? 'One layer has' : job.faulty.length + ' layers have'} open contours that could not be closed` +
      ' and may print wrongly: see "Faulty layers" in the layer panel.', 'error');
  }
  estimate();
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
  if (!img.complete || !img.naturalWidth) return;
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
  // As wide as the panel and at most 200 pixels high, in the crop's proportions.
  const room = view.parentElement.clientWidth || 300;
  const scale = Math.min(room / sw, 200 / sh);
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
  const j = state.job, profile = currentProfile();
  if (!j) return;
  const h = profile ? (n * profile.Depth / 1000).toFixed(3) : '?';
  $('layer-label').textContent = `Layer ${n} of ${j.layerCount}, ${h} mm`;
  $('layer-image').src = `${API}/printer/slice/preview/${n}/${encodeURIComponent(j.path)}`;
}

async function estimate() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!state.job || !profile) return;
  const b = boundsOf(sliceParts());
  const height = isFinite(b.max[2]) ? b.max[2] : 0;
  try {
    const r = await post('/estimate', { host: hostOf(printer), profileID: profile.ProfileID, height, profile }, 'json');
    if (r.estimate) $('slice-info').textContent = `${state.job.layerCount} layers, about ${r.estimate} to print`;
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

const baseName = () => (state.name || 'model').replace(/\.[^.]*$/, '');

async function convert() {
  const fmt = $('format').value;
  const blob = await run('Converting to .' + fmt, (t) => t.post('/printer/slice/convert/' + fmt, { path: state.job.path }, 'blob'));
  if (!blob) return;
  saveBlob(blob, `${baseName()}.${fmt}`);
  window.lastDownload = { name: `${baseName()}.${fmt}`, size: blob.size };
  say(`Saved ${baseName()}.${fmt} (${(blob.size / 1024).toFixed(0)} KiB).`);
}

function downloadZip() {
  const a = document.createElement('a');
  a.href = `${API}/printer/slice/download?path=${encodeURIComponent(state.job.path)}`;
  a.download = baseName() + '.zip';
  a.click();
}

async function send() {
  const printer = currentPrinter(), profile = currentProfile();
  if (!hostOf(printer)) { say('This printer has no network address; download the file instead.', 'error'); return; }
  const text = await run('Sending to ' + printer.name, (t) => t.post('/printer/slice/send',
    { path: state.job.path, printer: hostOf(printer), ProfileID: profile ? profile.ProfileID : 0, name: baseName() }, 'text'));
  if (text) say(text);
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
  fetch(API + '/file/save/' + kSettingsFile, { method: 'POST', body: text }).catch(() => {});
}

// ---- wiring -------------------------------------------------------------------------------

function refresh() {
  const busy = !!state.busy, has = !!state.model;
  for (const b of $('tools').querySelectorAll('button')) b.disabled = busy || !has;
  $('slice').disabled = busy || !has || !currentProfile();
  const sliced = !!(state.job && state.job.done);
  for (const id of ['convert', 'download-zip', 'send']) $(id).disabled = busy || !sliced;
  $('file-input').disabled = busy;
}

async function start() {
  view = new View($('view'));
  view.onPick = (p, n) => { if (state.drilling) drill(p, n); };
  $('format').replaceChildren(...FORMATS.map((f) => { const o = document.createElement('option'); o.value = f; o.textContent = '.' + f; return o; }));
  await loadSettings();
  $('wall').value = settings.wall;
  $('infill').checked = settings.infill;
  $('hole-diameter').value = settings.holeDiameter;
  $('with-base').checked = settings.withBase;
  $('format').value = settings.format;

  $('file-input').addEventListener('change', (ev) => {
    const f = ev.target.files[0];
    ev.target.value = '';
    if (f) openFile(f);
  });
  const tools = {
    repair, orient, hollow, supports, cups,
    drill: toggleDrill,
    base: basePlate,
    'undo-repair': () => { if (state.original) { setModel(state.original); say('Back to the model as opened.'); } },
    'clear-supports': () => setModel(state.model),
  };
  $('tools').addEventListener('click', (ev) => {
    const t = ev.target.closest('button');
    if (t && tools[t.dataset.tool]) tools[t.dataset.tool]();
  });
  const setting = (id, key, read) => $(id).addEventListener('change', (ev) => { settings[key] = read(ev.target); saveSettings(); });
  setting('wall', 'wall', (e) => parseFloat(e.value) || 2);
  setting('infill', 'infill', (e) => e.checked);
  setting('hole-diameter', 'holeDiameter', (e) => parseFloat(e.value) || 3);
  setting('with-base', 'withBase', (e) => e.checked);
  setting('format', 'format', (e) => e.value);
  $('printer').addEventListener('change', (ev) => { settings.printer = ev.target.value; settings.profile = 0; saveSettings(); showPrinter(); });
  $('profile').addEventListener('change', (ev) => { settings.profile = parseInt(ev.target.value, 10) || 0; saveSettings(); showPrinter(); });
  $('printer-add').addEventListener('click', addPrinter);
  $('printer-delete').addEventListener('click', deletePrinter);
  $('slice').addEventListener('click', slice);
  $('layer-slider').addEventListener('input', (ev) => showLayer(parseInt(ev.target.value, 10)));
  $('layer-image').addEventListener('load', drawLayer);
  $('whole-screen').addEventListener('change', drawLayer);
  $('convert').addEventListener('click', convert);
  $('download-zip').addEventListener('click', downloadZip);
  $('send').addEventListener('click', send);
  $('cancel').addEventListener('click', () => { if (state.busy) state.busy.cancel().catch(() => {}); });
  refresh();

  get('/crashed').then((c) => { if (c) say('The previous run ended unexpectedly. The debug bundle at /debug helps to report it.', 'error'); }).catch(() => {});
  await loadPrinters();
  document.body.dataset.ready = 'true';
}

// For scripted use (and the browser test): the page's own operations.
window.tessivar = { openFile, repair, orient, hollow, drill, supports, basePlate, cups, slice, convert, showLayer, state, settings, view: () => view };

start();
