// Mesh repair: one Fixer repairs one uploaded mesh in place so that the later tools can rely
// on it. Fix runs nine stages: facets on non-manifold edges and facets naming missing vertices
// go (stage 1), the neighbour table is rebuilt (2), facet orientation is made consistent per
// component (3), corrupted (4) and degenerate (5) facets are removed or repaired, duplicate
// facets go (6, 7), unused vertices go (8) and small holes are closed (9).
//
// Every removal moves the last facet into the freed position, so facet numbers change as the
// repair goes. The neighbour table n is kept in step with the facets through every removal:
// no slot ever points at a removed facet or at its own facet, and links are symmetric.
//
// A repair observes its control between its stages and inside the long ones (every few
// thousand facets, every diagonal of a hole's cover): a cancel ends Fix with ErrCancelled(),
// the mesh changed as far as it got. Progress is the stages done, (stage, 9).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"

namespace tessivar::repair {

// The module tag of the memory log records of the repair.
inline constexpr std::string_view kModule = "Repair";

// Holes whose border is longer than this are covered only when they lie in a plane: the
// minimum-area triangulation needs memory quadratic and time cubic in the border length, and
// the threshold comes from the client.
inline constexpr uint32_t kMaxFillEdges = 2000;

// A loop lies in a plane when every corner is within this share of the loop's size (its box's
// diagonal) of its best-fit plane.
inline constexpr double kPlanarTolerance = 1e-3;

// The cover of a loop (corner indices into v, closing repeat optional) that lies in a plane:
// the triangles of the polygon in that plane, wound against the loop's direction; nothing when
// the loop is not flat or its outline in the plane is not a simple polygon.
std::optional<std::vector<std::array<uint32_t, 3>>> PlanarCover(const std::vector<tri::Vertex>& v,
                                                                const std::vector<uint32_t>& loop);

// The threshold that a HoleThreshold of 0 stands for.
inline constexpr uint32_t kDefaultHoleThreshold = 50;

// An edge as its two vertex indices, smaller first.
struct pair {
  uint32_t frst = 0, scnd = 0;
  friend bool operator==(const pair&, const pair&) = default;
};

// A facet's three vertex indices in ascending order: the key of the duplicate search.
struct SortedFct {
  uint32_t p0 = 0, p1 = 0, p2 = 0;
  friend bool operator==(const SortedFct&, const SortedFct&) = default;
};

// The degeneracy test of a triangle a, b, c in float32, in this order: e1 = b - a, e2 = c - a;
// degenerate when t >= |e1|^2, t >= |e2|^2, or |e1|^2 |e2|^2 - (e1.e2)^2 <= max(|e1|^2, |e2|^2) t.
// The last test is pure cancellation, so only this order of operations flags the same facets.
bool IsDgnrt(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy,
             float cz, float t);

// Two float32 values equal within the relative tolerance 1e-6 (the collapse test).
bool AlmostEqual(float u, float v);

// Text of the error of a removal that leaves table and facets of different lengths.
inline constexpr std::string_view kLengthLog = "neighborhood length is NOT consistent with index buffer length";

class Fixer {
 public:
  // Called after every stage and after every facet removal with a short name of the place;
  // tests check the neighbour table there. Empty in normal use.
  using Observer = std::function<void(const Fixer&, std::string_view where)>;

  // A Fixer over m (sharing its triangles) with the hole threshold; the neighbour table is
  // built at once from the mesh as given.
  Fixer(mesh::Mesh m, uint32_t threshold);

  // The whole repair, observing ctl (the stages called one by one observe the last one
  // given). The mesh stays changed as far as the repair got on an error.
  Status Fix(const Control& ctl = Control());
  mesh::Mesh& Mesh() { return m; }
  const mesh::Mesh& Mesh() const { return m; }

  // ---- The stages, in the order Fix runs them ----
  // Facets to remove for the non-manifold edges (on the table as built by the constructor).
  std::vector<uint32_t> Fcts4NonMnfld();
  // Facets naming a vertex past the vertex list, once each in facet order.
  std::vector<uint32_t> Fcts4RngPnt();
  // Sorts, drops repeats and removes the listed facets (the table is not touched).
  void SortDedupDel(std::vector<uint32_t> list);
  Status HrmnzNrml();
  Status FixCrrptdFcts();
  Status FixDgnrt();
  Result<std::vector<uint32_t>> Fcts4DplctFct();
  Status DelUnrefPnts();
  void fillHoles(uint32_t threshold);

  // ---- Pieces of the stages, public for the tests ----
  bool EvalNrml() const;
  Result<std::vector<uint32_t>> badNormals() const;
  // Components over the neighbour table, each seed first, with each facet's orientation label
  // (+1 or -1) relative to its seed.
  struct Component {
    std::vector<uint32_t> facets;
    std::vector<int8_t> labels;
  };
  Result<std::vector<Component>> compos() const;
  bool evalCrrptdFcts() const;
  Status fixCrrptdFcts();
  Result<bool> removeCrrptdFct(uint32_t i);
  bool IsDgnrt(uint32_t facet, float t) const;
  Status delDgnrtFct(uint32_t a);
  // The border loops in the order found, split at vertices passed more than once.
  std::vector<std::vector<uint32_t>> facetBorders() const;
  void fillHolesBorders(const std::vector<std::vector<uint32_t>>& loops, uint32_t threshold);
  void FillHoleLiepa(const std::vector<uint32_t>& loop, std::string_view weight);
  float computeTriangleArea(uint32_t a, uint32_t b, uint32_t c) const;

  // ---- Facet removal ----
  // Copies the last facet into i and drops the last; the table is not touched.
  void removeTri(uint32_t i);
  // removeTri for each listed facet (no repeats), highest first.
  void DelFacets(std::vector<uint32_t> list);
  // Removes facet i, clearing every slot that points at it; false when i is past the end.
  Result<bool> DelFacet(uint32_t i);
  // Moves the last facet into i in facets and table alike (slots pointing at i must already be
  // clear).
  Status EraseFacet_alt(uint32_t i);

  // The neighbour table is consistent with the facets: one entry per facet, every slot none or
  // a facet other than its own, and every link answered by a link back. The text names the
  // first fault, empty when there is none.
  std::string CheckTable() const;

  void SetObserver(Observer o) { observer_ = std::move(o); }
  uint32_t FacetCount() const { return uint32_t(m.Tris->T.size() / 3); }

  // The fields of the repair.
  mesh::Mesh m;
  neighbor::Nbrs n;
  std::vector<pair> nonMnfldPnts;
  std::vector<std::vector<uint32_t>> nonMnfldFcts;
  uint32_t HoleThreshold = 0;
  uint8_t Stage = 0;

 private:
  void buildTable();
  // Edges as (smaller index << 32 | larger index).
  using EdgeSet = std::unordered_set<uint64_t>;
  static uint64_t edgeKey(uint32_t a, uint32_t b) {
    return a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a;
  }
  // Covers one loop by the least-area triangulation, none of whose sides is in taken (when
  // given; the new sides are added to it). False when no triangle was added.
  bool coverLoop(const std::vector<uint32_t>& loop, EdgeSet* taken);
  // Covers a flat loop by its planar triangulation; false (nothing added) when the loop is not
  // flat, not simple in its plane, or the cover would reuse an edge of the mesh.
  bool coverPlanar(const std::vector<uint32_t>& loop, EdgeSet& taken);
  void notify(std::string_view where) const {
    if (observer_) observer_(*this, where);
  }
  bool hasEqualIndices(uint32_t f) const {
    const uint32_t* t = m.Tris->T.data() + 3 * size_t(f);
    return t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
  }
  // Relinks the neighbours across slots (k+2) and (k+1) of facet i to each other and removes
  // i: the collapse of its edge k.
  Status collapse(uint32_t i, int k);
  void evalNonMnfld();
  std::vector<uint32_t> fixNonMnfld();
  // The firm facets on a non-manifold edge paired into sheets, each pair (one running the edge
  // from its second vertex to its first, one the other way) bounding one wedge of solid; empty
  // when they cannot be paired (as many must run the edge each way).
  std::vector<std::pair<uint32_t, uint32_t>> pairSheets(pair edge, const std::vector<uint32_t>& fs) const;
  // Gives each sheet of the edges kept by the non-manifold step its own copy of the edge's end
  // vertices (facets listed in removed take no part); true when a vertex was copied.
  bool splitSheets(const std::vector<uint32_t>& removed);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sheets_;

  Observer observer_;
  Control ctl_;  // shares the state of the one Fix was given
  bool flipped_ = false;  // an edge flip of stage 5 changed the table
};

// A Fixer over m with the threshold.
inline Fixer NewFixer(mesh::Mesh m, uint32_t threshold) { return Fixer(std::move(m), threshold); }

}  // namespace tessivar::repair
