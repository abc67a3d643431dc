// The 3D view: the build plate, the scene's models (each drawn with its own matrix), their
// supports and base plates, cup markers; orbit, pan and zoom, a click selects a model, and the
// transform handles move, turn or scale the selected one. Millimetres, Z up. Without WebGL the
// page goes on working and the view says so.
import * as THREE from '../vendor/three/build/three.module.js';
import { OrbitControls } from '../vendor/three/examples/jsm/controls/OrbitControls.js';
import { TransformControls } from '../vendor/three/examples/jsm/controls/TransformControls.js';

function geometry(mesh) {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(mesh.positions, 3));
  g.setIndex(new THREE.BufferAttribute(mesh.indices, 1));
  g.computeVertexNormals();
  g.computeBoundingSphere();
  return g;
}

const COLORS = { model: 0x8aa4c8, selected: 0x5b86d6, supports: 0xd9a441, base: 0xb07a3a };
const TINTS = [0x8aa4c8, 0x9bc48a, 0xc88aa4, 0xc8b48a, 0x8ac8c4, 0xa48ac8];

export class View {
  constructor(container) {
    this.container = container;
    this.items = new Map();  // model id -> { mesh, supports, base, record }
    this.markers = null;
    this.onPick = null;      // (point, normal, id) on a click on a model
    this.onSelect = null;    // (id or null) on a click that selects
    this.onTransform = null; // (id, matrix elements) when a handle drag ends
    this.selected = null;
    try {
      this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch (e) {
      this.renderer = null;
      container.classList.add('no-webgl');
      container.textContent = '3D view unavailable: this browser offers no WebGL.';
      return;
    }
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(0xeef1f5);
    container.appendChild(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.1, 5000);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(-120, -160, 120);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.9));
    const sun = new THREE.DirectionalLight(0xffffff, 0.6);
    sun.position.set(-100, -200, 300);
    this.scene.add(sun);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.addEventListener('change', () => this.render());
    this.handles = new TransformControls(this.camera, this.renderer.domElement);
    this.handles.addEventListener('change', () => this.render());
    this.handles.addEventListener('dragging-changed', (ev) => {
      this.controls.enabled = !ev.value;
      this.dragged = true;
      if (!ev.value && this.handles.object && this.onTransform) {
        const o = this.handles.object;
        o.updateMatrix();
        this.onTransform(o.userData.id, Array.from(o.matrix.elements));
      }
    });
    this.scene.add(this.handles);
    this.setPlate(128, 72);
    new ResizeObserver(() => this.resize()).observe(container);
    this.renderer.domElement.addEventListener('pointerdown', () => { this.dragged = false; });
    this.renderer.domElement.addEventListener('click', (ev) => this.pick(ev));
    this.resize();
  }

  get available() { return !!this.renderer; }

  resize() {
    if (!this.renderer) return;
    const w = Math.max(1, this.container.clientWidth), h = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  render() { if (this.renderer) this.renderer.render(this.scene, this.camera); }

  // The plate rectangle of the chosen printer, centred on the origin.
  setPlate(width, depth) {
    if (!this.renderer) return;
    if (this.plate) this.scene.remove(this.plate);
    const g = new THREE.Group();
    const plane = new THREE.Mesh(new THREE.PlaneBufferGeometry(width, depth),
      new THREE.MeshBasicMaterial({ color: 0xd5dbe3, side: THREE.DoubleSide }));
    plane.position.z = -0.01;
    g.add(plane);
    const pts = [[-1, -1], [1, -1], [1, 1], [-1, 1], [-1, -1]].map(([x, y]) => new THREE.Vector3(x * width / 2, y * depth / 2, 0));
    g.add(new THREE.Line(new THREE.BufferGeometry().setFromPoints(pts), new THREE.LineBasicMaterial({ color: 0x53627a })));
    this.plate = g;
    this.plateSize = [width, depth];
    this.scene.add(g);
    this.render();
  }

  drop(obj) {
    if (!obj) return;
    this.scene.remove(obj);
    obj.geometry.dispose();
  }

  // Shows the scene's models: each record { id, mesh, matrix, supports, base, tint }. Unchanged
  // meshes keep their geometry; only what changed is rebuilt.
  setModels(records, selected) {
    if (!this.renderer) return;
    const seen = new Set();
    records.forEach((r, i) => {
      seen.add(r.id);
      let it = this.items.get(r.id);
      if (!it) { it = {}; this.items.set(r.id, it); }
      if (it.meshRef !== r.mesh) {
        this.drop(it.mesh);
        it.mesh = new THREE.Mesh(geometry(r.mesh), new THREE.MeshStandardMaterial({ roughness: 0.7, metalness: 0.05, flatShading: true }));
        it.mesh.userData.id = r.id;
        it.mesh.matrixAutoUpdate = true;
        it.meshRef = r.mesh;
        this.scene.add(it.mesh);
      }
      const m = new THREE.Matrix4().fromArray(r.matrix);
      m.decompose(it.mesh.position, it.mesh.quaternion, it.mesh.scale);
      it.mesh.material.color.setHex(r.id === selected ? COLORS.selected : TINTS[(r.tint ?? i) % TINTS.length]);
      for (const part of ['supports', 'base']) {
        if (it[part + 'Ref'] === r[part]) continue;
        this.drop(it[part]);
        it[part] = null;
        it[part + 'Ref'] = r[part];
        if (r[part] && r[part].indices.length) {
          it[part] = new THREE.Mesh(geometry(r[part]), new THREE.MeshStandardMaterial({ color: COLORS[part], roughness: 0.7, metalness: 0.05, flatShading: true }));
          this.scene.add(it[part]);
        }
      }
    });
    for (const [id, it] of this.items) {
      if (seen.has(id)) continue;
      this.drop(it.mesh); this.drop(it.supports); this.drop(it.base);
      this.items.delete(id);
    }
    this.select(selected);
  }

  // Puts the transform handles on the selected model (none when null); mode "translate",
  // "rotate" or "scale".
  select(id, mode) {
    if (!this.renderer) return;
    this.selected = id;
    const it = id ? this.items.get(id) : null;
    if (mode) this.handles.setMode(mode);
    if (it && this.handlesOn !== false) this.handles.attach(it.mesh);
    else this.handles.detach();
    this.render();
  }

  setHandles(on) {
    this.handlesOn = on;
    this.select(this.selected);
  }

  // Cup markers: a small ring at each cup's lowest point, coloured by kind.
  setMarkers(points) {
    if (!this.renderer) return;
    if (this.markers) { this.scene.remove(this.markers); this.markers = null; }
    if (points && points.length) {
      const g = new THREE.Group();
      for (const p of points) {
        const m = new THREE.Mesh(new THREE.SphereBufferGeometry(0.8, 12, 8), new THREE.MeshBasicMaterial({ color: p.trap ? 0xb3261e : 0xe08a00, depthTest: false }));
        m.position.set(p.x, p.y, p.z);
        m.renderOrder = 10;
        g.add(m);
      }
      this.markers = g;
      this.scene.add(g);
    }
    this.render();
  }

  // Points the camera at the scene.
  frame() {
    if (!this.renderer) return;
    const box = new THREE.Box3();
    for (const it of this.items.values()) for (const o of [it.mesh, it.supports, it.base]) if (o) box.expandByObject(o);
    if (box.isEmpty()) return;
    const c = box.getCenter(new THREE.Vector3()), size = box.getSize(new THREE.Vector3()).length();
    this.controls.target.copy(c);
    this.camera.position.copy(c).add(new THREE.Vector3(-0.8, -1.1, 0.8).multiplyScalar(Math.max(size, 20)));
    this.controls.update();
    this.render();
  }

  // A click on a model reports the point, the facet's outward normal (in scene coordinates)
  // and the model's id to onPick, and selects the model; a click beside every model clears
  // the selection. The end of a handle drag is no click.
  pick(ev) {
    if (this.dragged) { this.dragged = false; return; }
    const r = this.renderer.domElement.getBoundingClientRect();
    const ndc = new THREE.Vector2(((ev.clientX - r.left) / r.width) * 2 - 1, -((ev.clientY - r.top) / r.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, this.camera);
    const meshes = [...this.items.values()].map((it) => it.mesh);
    const hit = ray.intersectObjects(meshes)[0];
    if (!hit || !hit.face) { if (this.onSelect) this.onSelect(null); return; }
    const id = hit.object.userData.id;
    const n = hit.face.normal.clone().transformDirection(hit.object.matrixWorld);
    if (this.onPick && this.onPick([hit.point.x, hit.point.y, hit.point.z], [n.x, n.y, n.z], id)) return;
    if (this.onSelect) this.onSelect(id);
  }
}
