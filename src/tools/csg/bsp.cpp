#include "tools/csg/bsp.hpp"

#include <algorithm>
#include <numbers>
#include <utility>

namespace tessivar::csg {

namespace {

constexpr double kEpsilon = 1e-5;

enum Side : int { kCoplanar = 0, kFront = 1, kBack = 2, kSpanning = 3 };

// Sorts one polygon against a plane into the four lists (they may be the same list). A polygon
// across the plane is cut into its front and back pieces, both keeping its plane.
void split(const Plane& plane, const Polygon& poly, std::vector<Polygon>& coplanarFront,
           std::vector<Polygon>& coplanarBack, std::vector<Polygon>& front,
           std::vector<Polygon>& back) {
  int all = kCoplanar;
  const size_t n = poly.Vertices.size();
  // Small polygons (triangles from meshes, cut pieces) dominate: keep the sides on the stack.
  int sidesLocal[8];
  std::vector<int> sidesHeap;
  int* sides = sidesLocal;
  if (n > 8) {
    sidesHeap.resize(n);
    sides = sidesHeap.data();
  }
  for (size_t i = 0; i < n; ++i) {
    const double t = plane.N.Dot(poly.Vertices[i].Pos) - plane.W;
    const int s = t < -kEpsilon ? kBack : (t > kEpsilon ? kFront : kCoplanar);
    all |= s;
    sides[i] = s;
  }
  switch (all) {
    case kCoplanar:
      (plane.N.Dot(poly.P.N) > 0 ? coplanarFront : coplanarBack).push_back(poly);
      return;
    case kFront:
      front.push_back(poly);
      return;
    case kBack:
      back.push_back(poly);
      return;
    default:
      break;
  }
  Polygon f{{}, poly.P}, b{{}, poly.P};
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const int si = sides[i], sj = sides[j];
    const SolidVertex& vi = poly.Vertices[i];
    const SolidVertex& vj = poly.Vertices[j];
    if (si != kBack) f.Vertices.push_back(vi);
    if (si != kFront) b.Vertices.push_back(vi);
    if ((si | sj) == kSpanning) {
      const double t = (plane.W - plane.N.Dot(vi.Pos)) / plane.N.Dot(vj.Pos - vi.Pos);
      const SolidVertex v{vi.Pos.Lerp(vj.Pos, t), vi.Normal.Lerp(vj.Normal, t)};
      f.Vertices.push_back(v);
      b.Vertices.push_back(v);
    }
  }
  if (f.Vertices.size() >= 3) front.push_back(std::move(f));
  if (b.Vertices.size() >= 3) back.push_back(std::move(b));
}

// A BSP tree kept as a pool of nodes that name their children by index.
class Tree {
 public:
  explicit Tree(std::vector<Polygon> polygons) {
    nodes_.emplace_back();
    Build(std::move(polygons));
  }

  // Adds polygons to the tree, growing it where they fall.
  void Build(std::vector<Polygon> polygons) {
    std::vector<std::pair<int, std::vector<Polygon>>> work;
    work.emplace_back(0, std::move(polygons));
    while (!work.empty()) {
      auto [at, list] = std::move(work.back());
      work.pop_back();
      if (list.empty()) continue;
      if (!nodes_[at].hasPlane) {
        nodes_[at].plane = list.front().P;
        nodes_[at].hasPlane = true;
      }
      std::vector<Polygon> front, back;
      {
        Node& node = nodes_[at];
        for (const Polygon& p : list) split(node.plane, p, node.polygons, node.polygons, front, back);
      }
      if (!front.empty()) work.emplace_back(child(at, true), std::move(front));
      if (!back.empty()) work.emplace_back(child(at, false), std::move(back));
    }
  }

  // The parts of the polygons that lie outside the tree's solid.
  std::vector<Polygon> ClipPolygons(std::vector<Polygon> polygons) const {
    std::vector<Polygon> out;
    std::vector<std::pair<int, std::vector<Polygon>>> work;
    work.emplace_back(0, std::move(polygons));
    while (!work.empty()) {
      auto [at, list] = std::move(work.back());
      work.pop_back();
      const Node& node = nodes_[at];
      if (!node.hasPlane) {
        std::move(list.begin(), list.end(), std::back_inserter(out));
        continue;
      }
      std::vector<Polygon> front, back;
      for (const Polygon& p : list) split(node.plane, p, front, back, front, back);
      // Pieces behind a leaf's plane are inside the solid and dropped.
      if (node.back >= 0 && !back.empty()) work.emplace_back(node.back, std::move(back));
      if (node.front >= 0) {
        if (!front.empty()) work.emplace_back(node.front, std::move(front));
      } else {
        std::move(front.begin(), front.end(), std::back_inserter(out));
      }
    }
    return out;
  }

  // Removes from every node's polygons what lies inside the other tree's solid.
  void ClipTo(const Tree& other) {
    for (Node& n : nodes_)
      if (!n.polygons.empty()) n.polygons = other.ClipPolygons(std::move(n.polygons));
  }

  // Turns the solid inside out.
  void Invert() {
    for (Node& n : nodes_) {
      for (Polygon& p : n.polygons) p.Flip();
      if (n.hasPlane) n.plane.Flip();
      std::swap(n.front, n.back);
    }
  }

  std::vector<Polygon> AllPolygons() const {
    std::vector<Polygon> out;
    for (const Node& n : nodes_) out.insert(out.end(), n.polygons.begin(), n.polygons.end());
    return out;
  }

 private:
  struct Node {
    Plane plane;
    bool hasPlane = false;
    int front = -1, back = -1;
    std::vector<Polygon> polygons;
  };

  int child(int at, bool front) {
    int& c = front ? nodes_[at].front : nodes_[at].back;
    if (c < 0) {
      const int made = static_cast<int>(nodes_.size());
      nodes_.emplace_back();  // may move the pool: look the slot up again
      (front ? nodes_[at].front : nodes_[at].back) = made;
      return made;
    }
    return c;
  }

  std::vector<Node> nodes_;
};

}  // namespace

Plane Plane::FromPoints(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = (b - a).Cross(c - a).Unit();
  return {n, n.Dot(a)};
}

void Polygon::Flip() {
  std::reverse(Vertices.begin(), Vertices.end());
  for (SolidVertex& v : Vertices) v.Normal = -v.Normal;
  P.Flip();
}

Solid Cylinder(Vec3 start, Vec3 end, double radius, int slices) {
  Solid s;
  const Vec3 axis = end - start;
  const double len = axis.Length();
  if (!(len > 0) || !std::isfinite(len) || !(radius > 0) || !std::isfinite(radius) || slices < 3)
    return s;
  const Vec3 z = axis * (1.0 / len);
  const Vec3 x = (std::fabs(z.Y) > 0.5 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}).Cross(z).Unit();
  const Vec3 y = z.Cross(x).Unit();  // x, y, z right-handed: the ring runs counter-clockwise around z
  auto ring = [&](int i) {
    const double a = 2 * std::numbers::pi * (i % slices) / slices;
    return x * std::cos(a) + y * std::sin(a);
  };
  auto add = [&](std::vector<SolidVertex> v) {
    Polygon p{std::move(v), {}};
    p.P = Plane::FromPoints(p.Vertices[0].Pos, p.Vertices[1].Pos, p.Vertices[2].Pos);
    s.Polygons.push_back(std::move(p));
  };
  for (int i = 0; i < slices; ++i) {
    const Vec3 o0 = ring(i), o1 = ring(i + 1);
    // Start cap, facing −z: clockwise around z.
    add({{start, -z}, {start + o1 * radius, -z}, {start + o0 * radius, -z}});
    // Side, facing out.
    add({{start + o0 * radius, o0}, {start + o1 * radius, o1}, {end + o1 * radius, o1},
         {end + o0 * radius, o0}});
    // End cap, facing +z.
    add({{end, z}, {end + o0 * radius, z}, {end + o1 * radius, z}});
  }
  return s;
}

Solid Subtract(const Solid& a, const Solid& b) {
  Tree ta(a.Polygons), tb(b.Polygons);
  ta.Invert();
  ta.ClipTo(tb);
  tb.ClipTo(ta);
  tb.Invert();
  tb.ClipTo(ta);
  tb.Invert();
  ta.Build(tb.AllPolygons());
  ta.Invert();
  return Solid{ta.AllPolygons()};
}

}  // namespace tessivar::csg
