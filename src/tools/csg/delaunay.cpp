#include "tools/csg/delaunay.hpp"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <utility>

namespace tessivar::csg {

namespace {
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;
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
  for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
    // The library lists faces counter-clockwise.
    out.push_back({f->vertex(0)->info(), f->vertex(2)->info(), f->vertex(1)->info()});
  return out;
}

}  // namespace tessivar::csg
