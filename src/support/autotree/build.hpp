// One support tree from start to end, as the support-tree route asks for it: the model
// optionally turned and lifted, support points placed and joined by the caller's own, the
// tree grown, optionally a base plate under its pedestals.
//
// The turning and the base plate are tools that stand above this library; the caller hands
// them in (BuildSteps), so that the sequence lives here and runs without the web layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/point/point.hpp"
#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

// Support points of one tree, the generated and the caller's together, unless a run sets
// another limit.
inline constexpr size_t kMaxSupportPoints = 100000;

// What one run is built from, stage by stage.
struct BuildConfig {
  struct Orientation {
    bool enabled = false;
    float thresholdDeg = 0;       // from straight down
    float supportDiameterMM = 0;  // the smallest area an overhang is charged for, / 3
  };
  struct Points {
    float minDistanceMM = 0;
    float overhangAngleDeg = 0;
    float sliceLineMM = 0.2f;  // the slab thickness of the placement
  };
  struct Routing {
    bool straight = false;      // straight supports, heads pointing down
    bool bracing = false;       // braces between neighbouring pillars
    bool modelToModel = false;  // heads the ground cannot carry may stand on the model
    bool tree = false;          // heads grouped onto shared pillars
  };
  struct Plate {
    bool enabled = false;
    uint32_t coneSegments = 12;  // facets around each pedestal's cone under the plate
  };

  Orientation orientation;
  Points points;
  TreeConfig tree;
  Routing routing;
  Plate plate;
  // The generated and the caller's points together; more is refused before the tree.
  size_t maxSupportPoints = kMaxSupportPoints;
};

// The stages in order.
enum class BuildStage { kOrient, kPoints, kMerge, kTree, kRouting, kPlate };

// The tools the run takes from above, and a watcher of its stages. Any may be empty; an
// orientation or base plate asked for without its tool is skipped.
struct BuildSteps {
  // Turns the mesh in place by the best orientation, the matrix (column order) returned.
  std::function<Result<manipulate::Mat4>(mesh::Mesh& m, float thresholdDeg, float supportDiameterMM,
                                         const Control& ctl)>
      orient;
  // The base plate under the model and the given pedestal cones, heightMM thick.
  std::function<Result<mesh::Mesh>(const mesh::Mesh& model, const std::vector<mesh::Mesh>& cones,
                                   float heightMM)>
      baseplate;
  // Told as each stage ends, before the cancel check that follows it.
  std::function<void(BuildStage)> stageDone;
};

// The run reports Progress(done, kBuildProgressTotal) at the end of each stage, after the
// cancel check that follows it: 10 orientation, 35 point placement, 10 merging the caller's
// points, 10 the octree and the empty tree, 10 routing, 10 the base plate.
inline constexpr int64_t kBuildProgressTotal = 85;

// "at most N support points, got G generated and U given" past the limit.
Status CheckPointTotal(size_t generated, size_t user, size_t limit);

// The run. The caller's points are renumbered after the generated ones. The control is
// checked between the stages and inside them (every head routed); a cancel ends the run with
// ErrCancelled() and no tree. Failures of a stage come back as that stage made them.
Result<AutoTree> BuildTree(mesh::Mesh mesh, std::vector<point::SupportPoint> userPoints,
                           const BuildConfig& config, const BuildSteps& steps, const Control& ctl);

}  // namespace tessivar::autotree
