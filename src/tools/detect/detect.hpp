// Vector layers with holes: a mesh cut into horizontal contour layers in millimetres (no
// image), each layer's contours grouped into outer contours with the holes inside them. The
// cup and resin-trap detection follows these holes from layer to layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/boundary/boundaries.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/vertex.hpp"
#include "slicing/cut/poly/poly.hpp"

namespace tessivar::detect {

using tri::Vertex;

// One hole contour of a layer; its box (the embedded Boundaries) is not part of the JSON.
struct Hole : boundary::Boundaries {
  Vertex Center;               // mean X and Y of the loop's points, Z = layer height
  float Area = 0;              // mm²
  std::vector<Vertex> Points;  // loop order, Z = layer height
  // The position of the hole's polygon in its layer's polygon list: a hole that lies inside
  // nested outer contours is attached to each of them, and this tells the copies apart from
  // other holes (concentric holes share their centre).
  int Polygon = 0;

  // {"center":..,"area":..,"points":[..]}
  void WriteJSON(json::Writer& w) const;
};

// One outer contour with the holes that lie inside it; the box is that of the contour.
struct Expolygon : boundary::Boundaries {
  std::vector<Vertex> Contour;
  std::vector<Hole> Holes;
};

struct Layer {
  std::vector<Expolygon> Expolygons;
};

struct SliceExport {
  std::vector<Layer> Layers;  // one per cutting height, bottom up
  std::string Name;
};

// The error of a mesh without triangles, "mesh has no triangle".
const Error& ErrNoTriangle();

// The most layers one slicing makes: 10 m at 0.1 mm, far beyond any vat. Every layer costs
// memory and a cut, so a taller model (a client's facet kilometres high) is refused unsliced.
inline constexpr int64_t kMaxLayers = 100000;

// Cuts the mesh at its lowest Z, then every step (summed in float32) while at most its highest
// Z. Sorts the mesh's triangles by height in place. A step that is not positive, or too small
// to raise the height, is refused: the layer loop would never end; so is a model that would
// take more than kMaxLayers layers. The control is observed before every layer (a cancel
// ends it with ErrCancelled() and no layers); progress is (layers cut, layers planned).
Result<SliceExport> SliceVector(mesh::Mesh& m, std::string_view name, float step,
                                const Control& ctl = Control());

// The layer's outer contours (filled polygons, in order), each with every hole polygon whose
// first point lies inside its contour; a hole inside nested contours goes to each of them.
std::vector<Expolygon> PolygonHoles(const std::vector<poly::Polygon>& polygons, float z);

// Drops the holes (made by PolygonHoles from the same polygons) that are no holes of the solid:
// where parts of one model overlap, a hole of one part's outline that another part fills. The
// solid is the union of the outlines less the holes (non-zero winding), as the layer images
// take it. Layers with a single outline are left as they are.
void KeepHolesOfTheSolid(std::vector<Expolygon>& ex, const std::vector<poly::Polygon>& polygons);

// |0.5 × Σ (y[k−1] − y[k]) × (x[k−1] + x[k])|, the point before the first being the last.
float HoleArea(const std::vector<Vertex>& pts);

}  // namespace tessivar::detect
