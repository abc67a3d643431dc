/*
 * Turns 2D points into index triangles with CGAL, in two separate ways: over a whole point set, or
 * over the inside of a ring. Both store each point's input position as the info of its vertex, so
 * faces can be read back as indices however the library reorders the points. The ring's way also
 * forces the ring's edges in as constraints, floods nesting depths outward-in across the faces and
 * keeps those of odd depth. Unusable input comes back as an error text.
 */
#include "tools/csg/delaunay.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <deque>
#include <exception>
#include <utility>

namespace tessivar::csg {

namespace {
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

// The polygon's triangulation: faces carry their nesting depth (the number of ring edges
// crossed from outside), and crossing constraints are refused rather than split at a new point
// that no ring corner stands for.
using CVertexBase = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using CFaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<int, Kernel>>;
using CTds = CGAL::Triangulation_data_structure_2<CVertexBase, CFaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, CTds,
                                                       CGAL::No_constraint_intersection_tag>;
}  // namespace

Result<std::vector<IndexTri>> Triangulate(std::span<const Point2> points) {
  std::vector<std::pair<Kernel::Point_2, uint32_t>> in;
  in.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i][0]) || !std::isfinite(points[i][1]))
      return Fail("triangulation: point " + std::to_string(i) + " is not finite");
    in.emplace_back(Kernel::Point_2(points[i][0], points[i][1]), static_cast<uint32_t>(i));
  }
  Delaunay dt;
  dt.insert(in.begin(), in.end());
  if (dt.dimension() < 2)
    return Fail("triangulation: the " + std::to_string(points.size()) + " points do not span a plane");
  std::vector<IndexTri> out;
  out.reserve(dt.number_of_faces());
  // Reading corners 0, 2, 1 turns each face round: a face 4, 7, 9 is listed as 4, 9, 7, which is
  // clockwise.
  for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
    // The library lists faces counter-clockwise.
    out.push_back({f->vertex(0)->info(), f->vertex(2)->info(), f->vertex(1)->info()});
  return out;
}

Result<std::vector<IndexTri>> TriangulatePolygon(std::span<const Point2> ring) {
  const size_t n = ring.size();
  if (n < 3) return Fail("polygon: " + std::to_string(n) + " corners do not make an area");
  double area2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % n];
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]))
      return Fail("polygon: corner " + std::to_string(i) + " is not finite");
    // Shoelace sum, twice the signed area: the square (0,0), (1,0), (1,1), (0,1) adds 0, 1, 1, 0
    // and gives 2. A clockwise ring gives a negative sum, so the test below refuses zero and not a
    // sign.
    area2 += a[0] * b[1] - a[1] * b[0];
  }
  if (!(area2 != 0)) return Fail("polygon: the ring has no area");
  std::vector<std::pair<Kernel::Point_2, uint32_t>> in;
  in.reserve(n);
  for (size_t i = 0; i < n; ++i) in.emplace_back(Kernel::Point_2(ring[i][0], ring[i][1]), uint32_t(i));
  Cdt cdt;
  try {
    cdt.insert(in.begin(), in.end());  // spatially sorted: O(n log n)
    // CGAL merges equal points, so a repeated corner leaves fewer vertices than n. Past this test
    // every slot of handle gets filled.
    if (cdt.number_of_vertices() != n) return Fail("polygon: two corners are equal");
    std::vector<Cdt::Vertex_handle> handle(n);
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
      handle[v->info()] = v;
    // With the intersection tag chosen above, an edge that crosses an earlier constraint throws,
    // and the catch below turns that into an error.
    for (size_t i = 0; i < n; ++i) cdt.insert_constraint(handle[i], handle[(i + 1) % n]);
  } catch (const std::exception&) {
    return Fail("polygon: the ring crosses itself");
  }
  // A corner lying on another edge splits that constraint there: the ring then holds more
  // constrained edges than corners.
  size_t constrained = 0;
  for (auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e)
    constrained += cdt.is_constrained(*e);
  if (constrained != n) return Fail("polygon: the ring touches itself");
  // Nesting depth by a flood from the infinite faces; odd depth is inside.
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  std::deque<Cdt::Face_handle> border{cdt.infinite_face()};
  std::deque<Cdt::Face_handle> next;
  // Each round fills the regions at one depth; faces behind a constrained edge wait in next for
  // the following round.
  for (int depth = 0; !border.empty(); ++depth) {
    while (!border.empty()) {
      Cdt::Face_handle seed = border.front();
      border.pop_front();
      // A face may be queued from several edges; the first visit settles its depth.
      if (seed->info() != -1) continue;
      std::deque<Cdt::Face_handle> q{seed};
      seed->info() = depth;
      while (!q.empty()) {
        Cdt::Face_handle f = q.front();
        q.pop_front();
        for (int k = 0; k < 3; ++k) {
          Cdt::Face_handle g = f->neighbor(k);
          if (g->info() != -1) continue;
          // Edge k of a face lies opposite its vertex k and is the one shared with neighbor(k).
          if (cdt.is_constrained({f, k})) {
            next.push_back(g);
          } else {
            g->info() = depth;
            q.push_back(g);
          }
        }
      }
    }
    std::swap(border, next);
  }
  std::vector<IndexTri> out;
  out.reserve(n - 2);
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
    if (f->info() % 2 == 1)
      out.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  // Catches folded rings that pass the edge count. Corners (0,0), (4,0), (2,0), (0,2) give four
  // constrained edges, but one triangle of odd depth instead of two.
  if (out.size() != n - 2) return Fail("polygon: the ring is not simple");
  return out;
}

}  // namespace tessivar::csg
