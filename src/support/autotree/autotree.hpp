// The tree-support generator: from a mesh and its support points it places a head at each
// usable point, groups the heads, routes pillars down to the build plate or back onto the
// model, links pillars with bridges and braces, and hands the structure back as a TreeBuild
// inside an AutoTree that the support-tree handler encodes as JSON.
//
// One AutoTree serves one request. It is single-threaded but for head placement, whose tasks
// (one per cluster of support points, bounded by Threads workers) each write only their own
// head slot. The mesh and the octree are only read meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/point/point.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/vertex.hpp"
#include "support/builder/builder.hpp"
#include "support/cluster/cluster.hpp"
#include "support/grid/solid.hpp"
#include "support/grid/voxel.hpp"
#include "support/optimizer/optimizer.hpp"

namespace tessivar::autotree {

using builder::TreeBuild;
using mesh::Mesh;
using point::SupportPoint;
using raycast::Hit;
using tri::Vertex;

// The request record; every key optional, missing ones zero.
struct SupportCfg {
  float HeadPenetrationMM = 0;     // "head_penetration_mm"
  float HeadFrontRadiusMM = 0;     // "head_front_radius_mm"
  float HeadBackRadiusMM = 0;      // "head_back_radius_mm"
  float HeadWidthMM = 0;           // "head_width_mm"
  float BaseRadiusMM = 0;          // "base_radius_mm"
  float BaseHeightMM = 0;          // "base_height_mm"
  float ObjectElevationMM = 0;     // "object_elevation_mm"
  float HeadFallbackRadiusMM = 0;  // "head_fallback_radius_mm"
  float Threshold = 0;             // "threshold"
  float OverhangAngle = 0;         // "Overhang_angle"
  float MinDist = 0;               // "Min_dist"
  bool Bracing = false;            // "bracing"
  bool IsOrient = false;           // "isOrient"
  bool B2B = false;                // "b2b"
  bool UseTree = false;            // "tree"

  // A key holding a value of the wrong type is an error.
  static Result<SupportCfg> FromJSON(const json::Json& j);
};

// How bracing links two neighbouring pillars: one bridge per level, zigzagging between
// them; two per level, crossing; or crossing only when the pillars stand wider apart than
// a base's diameter, where one bridge would leave them swaying.
enum class PillarConnectionMode : int { kZigzag = 0, kCross = 1, kDynamic = 2 };

struct TreeConfig {
  bool Enabled = true;
  float headFrontRadiusMM = 0;
  float headPenetrationMM = 0;
  float headBackRadiusMM = 0;
  float headFallbackRadiusMM = 0;
  float headWidthMM = 0;
  PillarConnectionMode pillarConnectionMode = PillarConnectionMode::kDynamic;
  bool groundFacingOnly = false;
  float pillarWideningFactor = 0.5f;
  float baseRadiusMM = 0;
  float baseHeightMM = 0;
  float bridgeSlopeRad = 0.78539819f;  // pi/4
  float maxBridgeLengthMM = 10;
  float maxPillarLinkDistanceMM = 10;
  float objectElevationMM = 0;
  float pillarBaseSafetyDistanceMM = 0.5f;
  uint32_t maxBridgesOnPillar = 3;
  float normalCutoffAngleRad = 2.6179938f;  // 150 degrees
  float safetyDistanceMM = 0.5f;
  float maxSoloPillarHeightMM = 15;
  float maxDualPillarHeightMM = 35;
  float optimizerRelScoreDiff = 1e-6f;
  float optimizerMaxIterations = 1000;
  float pillarCascadeNeighbors = 3;

  float HeadFullwidth() const {
    return 2 * headFrontRadiusMM + headWidthMM + 2 * headBackRadiusMM - headPenetrationMM;
  }
};

// One foot point of a pillar.
struct PntIdx {
  std::vector<Vertex> Near;
  Vertex Pnt;
  int64_t Idx = -1;
};

// The foot points of the pillars made so far; a plain list searched linearly. Equal
// distances come in ascending ID order.
struct PillarIndex {
  std::vector<PntIdx> Index;

  void GuardedInsert(Vertex p, int64_t id) { Index.push_back({{}, p, id}); }
  void Remove(int64_t id);
  std::vector<int64_t> Nearest(Vertex p, size_t k) const;
  std::vector<int64_t> NearestCondition(Vertex p, float maxDistance) const;
  int64_t NearestOne(Vertex p) const;
};

// Sample angles around a direction and two unit vectors perpendicular to it and each other.
struct PointRing {
  std::vector<float> Phis;
  Vertex a, b;
  Vertex Get(size_t i, Vertex c, float r) const;
};
PointRing NewPointRing(uint32_t n, Vertex d);

struct Rings {
  float rpin = 0, rback = 0;
  Vertex spin, sback;
  PointRing Ring;
};
Rings NewRings(uint32_t n, float pinRadius, float backRadius, float safety, float length, Vertex p,
               Vertex d);

// A ray-test result: the nearest hit, or none.
using Scan = std::optional<Hit>;

// The hit with the smallest distance; none when every entry is none.
Scan minHit(std::vector<Scan>& hits);
// Position of the vertex nearest to p (the first of equally near ones); 0 for an empty list.
size_t Nearest(const std::vector<Vertex>& points, Vertex p);
// The smallest squared distance from p to a vertex of m; the largest float32 without vertices.
float squaredDistance(const Mesh& m, Vertex p);
// The positions of the points within 3D distance r of p (inclusive), nearest first.
std::vector<size_t> nearestCondition(const std::vector<SupportPoint>& points, Vertex p, float r);
// A tapered segment from start along direction, radius r to backRadius; nothing searched.
builder::DiffBridge searchWideningPath(Vertex start, Vertex direction, float r, float backRadius);

struct HeadSearch {
  bool found = false;
  float score = 0;
  float theta = 0, phi = 0;
  float width = 0;
};
struct BridgeSearch {
  bool found = false;
  float score = 0;
  float theta = 0, phi = 0;
};

class AutoTree {
 public:
  std::shared_ptr<TreeConfig> Cnfg;
  Mesh Msh;
  std::vector<SupportPoint> SupportPts;
  std::unique_ptr<TreeBuild> Build;
  std::vector<uint32_t> IHeads;
  std::vector<uint32_t> IHeadsOnModel;
  std::vector<uint32_t> IHeadless;
  std::map<uint32_t, Scan> Hd2grndScans;  // by support index
  cluster::ClusterList PillarClusters;
  PillarIndex PillarIndx;
  std::unique_ptr<grid::Voxel> Voxel;
  // The model's shells: where they overlap, the collision tests take the solid as their union.
  std::unique_ptr<grid::Solid> ModelSolid;
  manipulate::Mat4 OrientMtrx{};
  std::optional<std::vector<Vertex>> BaseplateV;
  std::optional<std::vector<uint32_t>> BaseplateT;
  // Heads that neither the ground nor (with "b2b") the model could carry: their support
  // points are left unsupported, and the reply says how many ("unsupported").
  uint32_t Unsupported = 0;
  // Threads of head placement; 0 takes ProcessorCount(). The result does not depend on it.
  unsigned Threads = 0;
  // Observed by the stages below for every head (or pillar) they route: a cancel makes the
  // stage return ErrCancelled() with the tree half made, to be dropped by the caller.
  Control Ctl;

  // ---- head placement and collision tests ----
  Status FilterAddHeads();
  Status FilterAddStraightHeads();
  void simpleFilter(uint32_t i, std::vector<builder::Head>& heads, float r) const;
  void filter(uint32_t i, std::vector<builder::Head>& heads, float r) const;
  HeadSearch OptimizeHead(const optimizer::Optimizer& o, float rFront, float rBack, Vertex p) const;
  HeadSearch findHeadScore(int i, int j, const optimizer::Optimizer& o, float rFront, float rBack,
                           Vertex p, float s0, float s1) const;
  BridgeSearch OptimizeBridge(const optimizer::Optimizer& o, float r, Vertex p) const;
  BridgeSearch findBridgeScore(int i, int j, const optimizer::Optimizer& o, float r, Vertex p,
                               float s0, float s1) const;
  // Nearest collision of a cylinder of radius r from p along unit d; limit -1 for none.
  Scan BridgeWithMesh(Vertex p, Vertex d, float r, float limit) const;
  bool BridgeWithMeshIsHit(Vertex p, Vertex d, float r) const;
  Scan HeadWithMesh(Vertex p, Vertex d, float tipR, float backR, float length, float limit) const;
  Scan hitSample(Vertex s, Vertex d, float r, float sd) const;
  bool isHitSample(Vertex s, Vertex d, float r) const;
  Scan hitSamplePinhead(Vertex t, Vertex b, float tipR, float sd) const;
  // Whether the support point p, with the unit normal n of its face, lies on a face inside the
  // solid (inside another shell): no head goes there.
  bool tipBuried(Vertex p, Vertex n) const;

  // ---- grouping ----
  Status Classify();
  Status ClusterPillars();
  void AddPillarBase(int64_t pillarID);
  // Per entry position, the positions of the entries within r, nearest first.
  std::map<size_t, std::vector<size_t>> cluster(const std::vector<PntIdx>& entries, float r) const;

  // ---- routing to the ground ----
  Status Routing2Ground();
  Status Routing2GroundTree();
  std::pair<bool, int64_t> createGroundPillar(int64_t headID, Vertex top, Vertex d, float r);
  bool createSimpleGroundPillar(int64_t headID, Vertex top, Vertex d, float r);
  size_t findCenter(const std::vector<uint32_t>& group);
  bool connect2NearPillar(builder::Head& h, int64_t pillarID);
  bool searchPillarAndConnect(builder::Head& h);
  bool connect2GroundDir(builder::Head& h, Vertex d);
  bool connect2Ground(builder::Head& h);

  // ---- routing to the model ----
  Status Routing2Model(bool b2b, bool tree);
  bool connect2ModelBody(builder::Head& h);

  // ---- bracing ----
  Status InterconnectPillars();
  using PairSet = std::set<std::pair<int64_t, int64_t>>;
  // Links e's pillar with the entries at the given positions of entries, nearest first.
  PairSet cascadefn(const PntIdx& e, const std::vector<PntIdx>& entries,
                    const std::vector<size_t>& positions, PairSet pairs, float heightRatio,
                    float soloHeight);
  // Cross-bridges between a and b (b need not be in the tree yet); true when any was made.
  bool interconnect(builder::Pillar& a, builder::Pillar& b);
  // The link need of a pillar: how many links it wants in all.
  uint32_t linkNeed(const builder::Pillar& p) const;
  // b brace positions around p, or none when no full set is found within one turn.
  std::optional<std::vector<Vertex>> bracePositions(const builder::Pillar& p, uint32_t b) const;
  // The squared distance from p to the nearest model vertex (through the octree).
  float modelVertexDistance2(Vertex p) const;

  // ---- drivers ----
  // The stages in order. A stage's own failures are not fatal (the heads it could not route
  // stay unsupported); only a cancel ends the run, with ErrCancelled().
  void Head2Down();
  Status RunSimpleSupport(bool bracing, bool b2b, bool tree);
  // The straight supports (heads pointing down) routed into the tree's records, and the same
  // with the records merged into one mesh.
  Status RouteStraightSupport(bool bracing);
  Result<Mesh> RunStraightSupport(bool bracing);
  Result<Mesh> MergeResult(uint32_t steps) const;

  // The reply: "tree", "orient", "baseV", "baseT", "unsupported". A non-finite number anywhere
  // is an error.
  void WriteJSON(json::Writer& w) const;
  Result<std::string> MarshalJSON() const;

 private:
  float safety(float r) const { return Cnfg->safetyDistanceMM * r / Cnfg->headBackRadiusMM; }
  // The samples with a caster the caller owns: one per test instead of one per ray.
  Scan hitSample(raycast::RayCast& rc, Vertex s, Vertex d, float r, float sd) const;
  bool isHitSample(raycast::RayCast& rc, Vertex s, Vertex d, float r) const;
  Scan hitSamplePinhead(raycast::RayCast& rc, Vertex t, Vertex b, float tipR, float sd) const;
  // Both samples: the ray from origin along d (marched from start). A ray that starts inside
  // the model and leaves it within reach is looked past, step beyond the exit; one that stays
  // inside beyond reach is buried (distance 0). Where the model's shells overlap, only
  // crossings of the solid's surface (the union of the shells) count.
  Scan sampleScan(raycast::RayCast& rc, Vertex start, Vertex d, Vertex origin, float reach,
                  float step) const;
  Status placeHeads(bool search);
};

// The tree's settings of a request: its head, base and elevation sizes; the rest keep their
// defaults.
TreeConfig TreeConfigOf(const SupportCfg& c);

// Builds the octree, the configuration and an empty tree. The back radius scales every
// safety distance and length, so one that is not a positive number is refused; the head's
// sizes, the base's and the elevation must be finite. The fallback radius is taken as the
// front radius whatever it is given.
Result<AutoTree> NewAutoTree(Mesh m, std::vector<SupportPoint> points, const TreeConfig& config);

}  // namespace tessivar::autotree
