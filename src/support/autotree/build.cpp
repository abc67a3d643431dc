#include "support/autotree/build.hpp"

#include <string>
#include <utility>

#include "support/autopoint/autopoint.hpp"
#include "support/autopoint/converter/converter.hpp"
#include "support/mesher/mesher.hpp"

namespace tessivar::autotree {

namespace {

// Each stage's share of kBuildProgressTotal, in BuildStage order.
constexpr int64_t kShare[] = {10, 35, 10, 10, 10, 10};

// The caller's cancel without its progress: a tool called inside the run reports its own
// progress, which is no part of the run's.
Control cancelOnly(const Control& ctl) {
  Control::Hooks h;
  h.canceled = [ctl] { return ctl.Cancelled(); };
  return Control(std::move(h));
}

}  // namespace

Status CheckPointTotal(size_t generated, size_t user, size_t limit) {
  if (generated + user > limit)
    return Fail(ErrorKind::kTooLarge, "at most " + std::to_string(limit) + " support points, got " + std::to_string(generated) +
                " generated and " + std::to_string(user) + " given");
  return Ok();
}

Result<AutoTree> BuildTree(mesh::Mesh mesh, std::vector<point::SupportPoint> userPoints,
                           const BuildConfig& config, const BuildSteps& steps, const Control& ctl) {
  int64_t done = 0;
  // The end of a stage: the watcher told, the cancel checked, the progress reported.
  auto ended = [&](BuildStage s) -> Status {
    if (steps.stageDone) steps.stageDone(s);
    TESSIVAR_TRY(ctl.Check());
    done += kShare[static_cast<int>(s)];
    ctl.Progress(done, kBuildProgressTotal);
    return Ok();
  };
  const Control inner = cancelOnly(ctl);

  std::optional<manipulate::Mat4> orientation;
  if (config.orientation.enabled && steps.orient) {
    Result<manipulate::Mat4> o =
        steps.orient(mesh, config.orientation.thresholdDeg, config.orientation.supportDiameterMM, inner);
    if (!o) return Fail(o.error());
    mesh.CalcBoundaries();
    mesh.ApplyMinZ(config.tree.objectElevationMM);
    orientation = *o;
  }
  TESSIVAR_TRY(ended(BuildStage::kOrient));

  autopoint::PointGenerator gen = autopoint::NewPointGenerator(
      mesh, config.points.minDistanceMM, config.points.overhangAngleDeg, config.tree.headBackRadiusMM,
      config.points.sliceLineMM);
  Result<autopoint::AutoPoints> generated = gen.Execute(inner);
  if (!generated) return Fail(generated.error());
  TESSIVAR_TRY(ended(BuildStage::kPoints));

  std::vector<point::SupportPoint> pts =
      converter::AutoPointToSupportPoint(*generated, config.tree.headFrontRadiusMM);
  TESSIVAR_TRY(CheckPointTotal(pts.size(), userPoints.size(), config.maxSupportPoints));
  std::vector<point::SupportPoint> renumbered =
      point::JSONPointsToPoints(std::move(userPoints), static_cast<uint32_t>(pts.size()));
  pts.insert(pts.end(), renumbered.begin(), renumbered.end());
  TESSIVAR_TRY(ended(BuildStage::kMerge));

  Result<AutoTree> tree = NewAutoTree(mesh, std::move(pts), config.tree);
  if (!tree) return Fail(tree.error());
  TESSIVAR_TRY(ended(BuildStage::kTree));

  tree->Ctl = inner;
  if (orientation) tree->OrientMtrx = *orientation;
  const BuildConfig::Routing& r = config.routing;
  // The reply carries the records, so the straight supports are not merged into a mesh here.
  TESSIVAR_TRY(r.straight ? tree->RouteStraightSupport(r.bracing)
                          : tree->RunSimpleSupport(r.bracing, r.modelToModel, r.tree));
  TESSIVAR_TRY(ended(BuildStage::kRouting));

  if (config.plate.enabled && steps.baseplate && tree->Build->Heads.size() > 0) {
    std::vector<mesh::Mesh> cones;
    for (const builder::Pedestal& p : tree->Build->Pedestals) {
      TESSIVAR_TRY(ctl.Check());
      Result<mesher::Contour3D> cone = mesher::Halfcone(config.plate.coneSegments, p.Height, p.RBottom, p.RTop,
                                                        p.Pos.X, p.Pos.Y, p.Pos.Z);
      if (!cone) return Fail(cone.error());
      cones.push_back(cone->ToMesh());
    }
    Result<mesh::Mesh> plate = steps.baseplate(mesh, cones, config.tree.baseHeightMM);
    if (!plate) return Fail(plate.error());
    tree->BaseplateV = plate->Tris->V;
    tree->BaseplateT = plate->Tris->T;
  }
  TESSIVAR_TRY(ended(BuildStage::kPlate));
  // The tree is handed over: nothing observes the caller's control any more.
  tree->Ctl = Control();
  return tree;
}

}  // namespace tessivar::autotree
