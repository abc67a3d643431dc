// The plane slicer: cuts a height-sorted mesh with one horizontal plane, chains the cut
// triangles into contour loops across shared edges (bridging small gaps, merging chains that
// stay open) and hands every loop to a callback, classified as an outer contour or a hole.
// Many tasks may cut one mesh at once: a Slicer only reads the mesh, each call keeps its own
// cache and lists.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/cache/layer.hpp"
#include "core/mesh/mesh.hpp"
#include "core/point/point.hpp"

namespace tessivar::slice {

// What a cut into contour loops in millimetres asks besides the mesh: the pixel size in each
// direction that gives the area of one pixel to the loops' collector (1 x 1: areas in mm²).
struct CutSpec {
  double x_pixel_mm = 1;
  double y_pixel_mm = 1;
};

// Called once per loop, in the slicing task: (loop in mm, outer contour, came from merging).
using LoopCallback = std::function<void(point::Points, bool filled, bool faulty)>;

// The bookkeeping of one grouped loop.
struct loopStruct {
  bool perfectLoop = true;  // closed by walking forward alone
  bool closeLoop = false;   // closed at all
  int looseTriangle = 0;    // loose joins used
};

// The result of cutting one layer, without the drawer.
struct LayerCut {
  bool allJoined = true;  // false when open chains had to be dropped
  int loops = 0;          // loops handed to the callback
};

class Slicer : public mesh::Mesh {
 public:
  Slicer() = default;
  explicit Slicer(mesh::Mesh m) : mesh::Mesh(std::move(m)) {}

  // Advances the window (both ends inclusive) to height z; the window only moves up.
  std::pair<uint32_t, uint32_t> AtHeight(float z, uint32_t start, uint32_t end) const;
  // AtHeight, then start moved back over triangles that still reach above z.
  std::pair<uint32_t, uint32_t> AtHeightBiDir(float z, uint32_t start, uint32_t end) const;

  // Cuts the window at z, hands each loop to cb, then calls the drawer's CalcBoundary.
  // True unless open chains had to be dropped.
  template <typename Drawer>
  bool SliceLayer(Drawer& drawer, const LoopCallback& cb, int layer, float z, uint32_t start,
                  uint32_t end) const {
    const LayerCut r = Cut(cb, layer, z, start, end);
    drawer.CalcBoundary();
    return r.allJoined;
  }
  // The height actually cut for a layer at z: a plane through a vertex cuts degenerate
  // segments there (both crossed edges meet at the vertex), which can leave a loop without
  // area and the layer blank, so z moves up by float steps until no window triangle has a
  // corner at exactly that height. The section is the same to within one float step.
  float ClearOfVertices(float z, uint32_t start, uint32_t end) const;
  // The cut of SliceLayer without a drawer.
  LayerCut Cut(const LoopCallback& cb, int layer, float z, uint32_t start, uint32_t end) const;

  // The window's triangles that the plane at z cuts, ascending.
  std::vector<uint32_t> SelectTris(float z, uint32_t start, uint32_t end) const;
  // Edge-neighbour test across the plane; the second value is the position in b of the
  // vertex that b does not share with a.
  std::pair<bool, int> IsConnected(uint32_t a, uint32_t b, const std::array<uint32_t, 3>& va,
                                   const std::array<uint32_t, 3>& vb, float z) const;
  static bool IsQualifiedMatch(float e, float f, float g, uint32_t a, uint32_t b, uint32_t c,
                               uint32_t d);
  // The segment's midpoint moved by 0.0001 of its triangle's unit normal (X, Y).
  std::pair<float, float> MvByTriNorm(const point::Point& p) const;

  // The adaptive planner's rating of how the cross-section changes between two probes.
  float CompareTrisDetails(float a, float b, const std::vector<uint32_t>& lower,
                           const std::vector<uint32_t>& upper) const;
  float triangleDiff(uint32_t t, float step) const;

  // ---- Steps of the cut (public for tests) ----
  struct Cache {
    cache::Layer layer;
    std::vector<uint32_t> order;  // candidates in window order: the deterministic pop order
    size_t next = 0;
    Cache(const tri::Tris& t, int id) : layer(t, id) {}
    // The lowest-numbered remaining triangle, removed; false when none is left.
    bool Pop(uint32_t& out);
  };
  // ClearOfVertices, then the window's triangles cut at the height it gives (SelectTris) into
  // out; returns that height.
  float clearAndSelect(float z, uint32_t start, uint32_t end, std::vector<uint32_t>& out) const;
  std::pair<std::vector<uint32_t>, loopStruct> groupTris(Cache& c, float z) const;
  bool triMatchFind(uint32_t a, const Cache& c, int p, float z, uint32_t& found, int& next) const;
  bool triLoseMatchFind(uint32_t a, const Cache& c, float z, uint32_t& found) const;
  std::pair<bool, float> looseConnection(uint32_t a, uint32_t b, float z) const;
  float closestPoint(uint32_t a, uint32_t b, int ia, int jb, float z) const;
  point::Points cutTris(const std::vector<uint32_t>& chain, float z) const;
  // A closed chain cut into one loop per pass through an edge that it crosses twice.
  std::vector<std::vector<uint32_t>> splitAtNodes(std::vector<uint32_t> chain) const;
  std::pair<float, float> pointInside(const point::Point& p) const;
  int fillCheck(const point::Points& loop, size_t step) const;
  bool isFilled(const point::Points& loop) const;
};

double pointDistance3d(tri::Vertex a, tri::Vertex b);
double pointDistance2d(tri::Vertex a, tri::Vertex b);
// Relative comparison with tolerance 0.0001.
bool AlmostEqual(float x, float y);

}  // namespace tessivar::slice
