// Support meshes from the support-tree reply. The reply carries positions and links only; the
// shapes and their radii come from the support settings this page sent: heads from the model
// along their direction (front ball, taper, back ball at the junction), pillars down to their
// foot, bridges and cross-bridges between their ends, pedestals under the pillars. Every part
// is a closed solid with outward facets, so the slicer fills it.

const SEG = 12;

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const mul = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const len = (a) => Math.hypot(a[0], a[1], a[2]);
const unit = (a) => { const l = len(a); return l > 0 ? mul(a, 1 / l) : [0, 0, 1]; };
const vec = (p) => [p.X, p.Y, p.Z];

// The angles of a ring, and of the rows of a ball, computed once.
const COS = [], SIN = [];
for (let i = 0; i < SEG; i++) {
  const t = (2 * Math.PI * i) / SEG;
  COS.push(Math.cos(t));
  SIN.push(Math.sin(t));
}
const ROWS = SEG / 2;
const PHI_COS = [], PHI_SIN = [];
for (let k = 0; k <= ROWS; k++) {
  const phi = (Math.PI * k) / ROWS;
  PHI_COS.push(Math.cos(phi));
  PHI_SIN.push(Math.sin(phi));
}

// Vertices and triangles of each solid (a frustum, a ball).
const FRUSTUM_V = 2 * SEG + 2, FRUSTUM_T = 4 * SEG;
const BALL_V = (ROWS - 1) * SEG + 2, BALL_T = 2 * (ROWS - 1) * SEG;

// Collects triangles of several solids into one indexed mesh, written straight into typed
// arrays (a large tree has some 300,000 facets: no object per vertex or facet).
class Builder {
  // Room for the given numbers of frustums and balls; more grows the arrays.
  constructor(frustums = 0, balls = 0) {
    this.pos = new Float32Array(3 * (frustums * FRUSTUM_V + balls * BALL_V));
    this.idx = new Uint32Array(3 * (frustums * FRUSTUM_T + balls * BALL_T));
    this.nv = 0;  // vertices so far
    this.ni = 0;  // index entries so far
  }

  // Makes room for v more vertices and t more triangles.
  reserve(v, t) {
    if (3 * (this.nv + v) > this.pos.length) {
      const next = new Float32Array(Math.max(2 * this.pos.length, 3 * (this.nv + v)));
      next.set(this.pos.subarray(0, 3 * this.nv));
      this.pos = next;
    }
    if (this.ni + 3 * t > this.idx.length) {
      const next = new Uint32Array(Math.max(2 * this.idx.length, this.ni + 3 * t));
      next.set(this.idx.subarray(0, this.ni));
      this.idx = next;
    }
  }

  vertex(x, y, z) {
    const at = 3 * this.nv;
    this.pos[at] = x;
    this.pos[at + 1] = y;
    this.pos[at + 2] = z;
    return this.nv++;
  }

  tri(a, b, c) {
    const at = this.ni;
    this.idx[at] = a;
    this.idx[at + 1] = b;
    this.idx[at + 2] = c;
    this.ni += 3;
  }

  mesh() {
    const nv = 3 * this.nv, ni = this.ni;
    return {
      indices: ni === this.idx.length ? this.idx : this.idx.slice(0, ni),
      positions: nv === this.pos.length ? this.pos : this.pos.slice(0, nv),
    };
  }

  // A closed frustum from a (radius ra) to b (radius rb).
  frustum(a, b, ra, rb) {
    const d = unit(sub(b, a));
    if (len(sub(b, a)) <= 1e-6) return;
    const u = unit(Math.abs(d[2]) < 0.9 ? cross(d, [0, 0, 1]) : cross(d, [1, 0, 0]));
    const v = cross(d, u);
    this.reserve(FRUSTUM_V, FRUSTUM_T);
    const ra0 = this.nv, rb0 = ra0 + SEG;
    for (const [c, r] of [[a, ra], [b, rb]]) {
      for (let i = 0; i < SEG; i++) {
        const rc = r * COS[i], rs = r * SIN[i];
        this.vertex(c[0] + (u[0] * rc + v[0] * rs), c[1] + (u[1] * rc + v[1] * rs), c[2] + (u[2] * rc + v[2] * rs));
      }
    }
    const ca = this.vertex(a[0], a[1], a[2]), cb = this.vertex(b[0], b[1], b[2]);
    for (let i = 0; i < SEG; i++) {
      const j = (i + 1) % SEG;
      this.tri(ra0 + i, ra0 + j, rb0 + j);
      this.tri(ra0 + i, rb0 + j, rb0 + i);
      this.tri(ca, ra0 + j, ra0 + i);
      this.tri(cb, rb0 + i, rb0 + j);
    }
  }

  // A closed ball: a pole vertex, ROWS - 1 rings of SEG vertices, the other pole.
  sphere(c, r) {
    if (!(r > 0)) return;
    this.reserve(BALL_V, BALL_T);
    const top = this.vertex(c[0] + 0, c[1] + 0, c[2] + r * PHI_COS[0]);
    for (let k = 1; k < ROWS; k++) {
      const rp = r * PHI_SIN[k], z = c[2] + r * PHI_COS[k];
      for (let j = 0; j < SEG; j++) this.vertex(c[0] + rp * COS[j], c[1] + rp * SIN[j], z);
    }
    const bottom = this.vertex(c[0] + 0, c[1] + 0, c[2] + r * PHI_COS[ROWS]);
    // The caps fan from the poles; between two rings, two triangles a segment.
    for (let j = 0; j < SEG; j++) this.tri(top, top + 1 + j, top + 1 + (j + 1) % SEG);
    for (let k = 1; k < ROWS - 1; k++) {
      const row = top + 1 + (k - 1) * SEG, next = row + SEG;
      for (let j = 0; j < SEG; j++) {
        const j1 = (j + 1) % SEG;
        this.tri(row + j, next + j, next + j1);
        this.tri(row + j, next + j1, row + j1);
      }
    }
    const last = top + 1 + (ROWS - 2) * SEG;
    for (let j = 0; j < SEG; j++) this.tri(last + j, bottom, last + (j + 1) % SEG);
  }
}

// The radii of this page's own support settings.
function radii(cfg) {
  return {
    front: cfg.head_front_radius_mm,
    back: cfg.head_back_radius_mm,
    width: cfg.head_width_mm,
    pen: cfg.head_penetration_mm,
    base: cfg.base_radius_mm,
    baseHeight: cfg.base_height_mm,
  };
}

function head(b, h, r) {
  const pos = vec(h.pos), dir = unit(vec(h.dir));
  // Where pillars and bridges attach: the back ball's centre.
  const junction = add(pos, mul(dir, 2 * r.front + r.width + 2 * r.back - r.pen - r.back));
  const front = add(pos, mul(dir, r.front - r.pen));
  b.sphere(front, r.front);
  b.frustum(front, junction, r.front, r.back);
  b.sphere(junction, r.back);
}

function rod(b, s, e, r) {
  b.frustum(s, e, r, r);
  b.sphere(s, r);
  b.sphere(e, r);
}

// { supports: mesh, base: mesh or null, counts } from the reply document and the settings.
export function buildSupports(doc, cfg) {
  const t = doc.tree || {};
  const r = radii(cfg);
  const n = (list) => (list || []).length;
  const heads = n(t.heads) + n(t.anchors), bridges = n(t.bridges) + n(t.crossbridges);
  const b = new Builder(heads + n(t.pillars) + bridges + n(t.pedestals), 2 * heads + n(t.pillars) + 2 * bridges);
  const counts = { heads: 0, pillars: 0, bridges: 0, pedestals: 0 };
  for (const h of t.heads || []) {
    if (h.id < 0) continue;  // an invalidated head
    head(b, h, r);
    counts.heads++;
  }
  for (const a of t.anchors || []) if (a.id >= 0) head(b, a, r);
  for (const p of t.pillars || []) {
    const foot = vec(p.ep);
    b.frustum(foot, add(foot, [0, 0, p.h]), r.back, r.back);
    b.sphere(add(foot, [0, 0, p.h]), r.back);
    counts.pillars++;
  }
  for (const br of [...(t.bridges || []), ...(t.crossbridges || [])]) {
    rod(b, vec(br.start), vec(br.end), r.back);
    counts.bridges++;
  }
  for (const pd of t.pedestals || []) {
    const p = vec(pd.pos);
    b.frustum(p, add(p, [0, 0, r.baseHeight]), r.base, r.back);
    counts.pedestals++;
  }
  let base = null;
  if (Array.isArray(doc.baseV) && Array.isArray(doc.baseT) && doc.baseT.length >= 3) {
    const positions = new Float32Array(doc.baseV.length * 3);
    doc.baseV.forEach((v, i) => { positions[3 * i] = v.X; positions[3 * i + 1] = v.Y; positions[3 * i + 2] = v.Z; });
    base = { indices: Uint32Array.from(doc.baseT), positions };
  }
  return { supports: b.mesh(), base, counts };
}
