// The 3D view: the build plate, the model, its supports and base plate; orbit, pan and zoom.
// Millimetres, Z up. Without WebGL the page goes on working and the view says so.
import * as THREE from '../vendor/three/build/three.module.js';
import { OrbitControls } from '../vendor/three/examples/jsm/controls/OrbitControls.js';

function geometry(mesh) {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(mesh.positions, 3));
  g.setIndex(new THREE.BufferAttribute(mesh.indices, 1));
  g.computeVertexNormals();
  g.computeBoundingSphere();
  return g;
}

const COLORS = { model: 0x8aa4c8, supports: 0xd9a441, base: 0xb07a3a };

export class View {
  constructor(container) {
    this.container = container;
    this.objects = {};
    this.onPick = null;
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
    this.setPlate(128, 72);
    new ResizeObserver(() => this.resize()).observe(container);
    this.renderer.domElement.addEventListener('click', (ev) => this.pick(ev));
    this.resize();
  }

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

  // Shows (or with null removes) one of "model", "supports", "base".
  set(name, mesh) {
    if (!this.renderer) return;
    const old = this.objects[name];
    if (old) { this.scene.remove(old); old.geometry.dispose(); }
    delete this.objects[name];
    if (mesh && mesh.indices.length) {
      const m = new THREE.Mesh(geometry(mesh), new THREE.MeshStandardMaterial({ color: COLORS[name], roughness: 0.7, metalness: 0.05, flatShading: true }));
      m.name = name;
      this.objects[name] = m;
      this.scene.add(m);
    }
    this.render();
  }

  // Points the camera at the model.
  frame() {
    if (!this.renderer) return;
    const box = new THREE.Box3();
    for (const o of Object.values(this.objects)) box.expandByObject(o);
    if (box.isEmpty()) return;
    const c = box.getCenter(new THREE.Vector3()), size = box.getSize(new THREE.Vector3()).length();
    this.controls.target.copy(c);
    this.camera.position.copy(c).add(new THREE.Vector3(-0.8, -1.1, 0.8).multiplyScalar(Math.max(size, 20)));
    this.controls.update();
    this.render();
  }

  // A click on the model reports the point and the facet's outward normal to onPick.
  pick(ev) {
    if (!this.onPick || !this.objects.model) return;
    const r = this.renderer.domElement.getBoundingClientRect();
    const ndc = new THREE.Vector2(((ev.clientX - r.left) / r.width) * 2 - 1, -((ev.clientY - r.top) / r.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, this.camera);
    const hit = ray.intersectObject(this.objects.model)[0];
    if (!hit || !hit.face) return;
    this.onPick([hit.point.x, hit.point.y, hit.point.z], [hit.face.normal.x, hit.face.normal.y, hit.face.normal.z]);
  }
}
