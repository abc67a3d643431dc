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

// Collects triangles of several solids into one indexed mesh.
class Builder {
  constructor() { this.pos = []; this.idx = []; }
  vertex(p) { this.pos.push(p[0], p[1], p[2]); return this.pos.length / 3 - 1; }
  tri(a, b, c) { this.idx.push(a, b, c); }
  mesh() { return { indices: Uint32Array.from(this.idx), positions: Float32Array.from(this.pos) }; }

  // A closed frustum from a (radius ra) to b (radius rb).
  frustum(a, b, ra, rb) {
    const d = unit(sub(b, a));
    if (len(sub(b, a)) <= 1e-6) return;
    const u = unit(Math.abs(d[2]) < 0.9 ? cross(d, [0, 0, 1]) : cross(d, [1, 0, 0]));
    const v = cross(d, u);
    const ring = (c, r) => {
      const out = [];
      for (let i = 0; i < SEG; i++) {
        const t = (2 * Math.PI * i) / SEG;
        out.push(this.vertex(add(c, add(mul(u, r * Math.cos(t)), mul(v, r * Math.sin(t))))));
      }
      return out;
    };
    const ra_ = ring(a, ra), rb_ = ring(b, rb);
    const ca = this.vertex(a), cb = this.vertex(b);
    for (let i = 0; i < SEG; i++) {
      const j = (i + 1) % SEG;
      this.tri(ra_[i], ra_[j], rb_[j]);
      this.tri(ra_[i], rb_[j], rb_[i]);
      this.tri(ca, ra_[j], ra_[i]);
      this.tri(cb, rb_[i], rb_[j]);
    }
  }

  // A closed ball.
  sphere(c, r) {
    if (!(r > 0)) return;
    const n = SEG / 2, rows = [];
    for (let k = 0; k <= n; k++) {
      const phi = (Math.PI * k) / n, row = [];
      if (k === 0 || k === n) {
        const p = this.vertex(add(c, [0, 0, r * Math.cos(phi)]));
        for (let j = 0; j < SEG; j++) row.push(p);
      } else {
        for (let j = 0; j < SEG; j++) {
          const t = (2 * Math.PI * j) / SEG;
          row.push(this.vertex(add(c, [r * Math.sin(phi) * Math.cos(t), r * Math.sin(phi) * Math.sin(t), r * Math.cos(phi)])));
        }
      }
      rows.push(row);
    }
    for (let k = 0; k < n; k++) {
      for (let j = 0; j < SEG; j++) {
        const j1 = (j + 1) % SEG;
        if (k !== n - 1) this.tri(rows[k][j], rows[k + 1][j], rows[k + 1][j1]);
        if (k !== 0) this.tri(rows[k][j], rows[k + 1][j1], rows[k][j1]);
      }
    }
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
  const b = new Builder();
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
