// The support-tree route: the form decoded into the run's settings, the run (autotree's
// BuildTree: orientation, point placement, the tree, the base plate) under a control made from
// the task id, and one JSON document with the tree, the orientation and the base plate.
#include <mutex>

#include "core/mlog/mlog.hpp"
#include "support/autotree/autotree.hpp"
#include "support/autotree/build.hpp"
#include "tools/baseplate/baseplate.hpp"
#include "tools/orient/orient.hpp"
#include "web/editor/reply.hpp"
#include "web/tools/limits.hpp"
#include "web/tools/tool_routes.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::tools {

using editor::AddProgress;
using editor::CheckCanceled;
using editor::LongTaskID;
using editor::Wrap;
using server::Context;

namespace {

// The slice-line thickness of the point placement, mm.
constexpr float kSliceLine = 0.2f;
// Facets around each pedestal's cone under the base plate.
constexpr uint32_t kConeSegments = 12;

std::mutex hookMu;
std::function<void(std::string_view, int)> checkHook;

void callHook(const std::string& id, int n) {
  std::function<void(std::string_view, int)> hook;
  {
    std::lock_guard lk(hookMu);
    hook = checkHook;
  }
  if (hook) hook(id, n);
}

Status check(const std::string& id, int n) {
  callHook(id, n);
  return CheckCanceled(id);
}

Result<autotree::SupportCfg> readConfig(Context& c) {
  autotree::SupportCfg cfg;
  Status read = upload::AsJSONFile(c, "config", [&](const json::Json& j) -> Status {
    Result<autotree::SupportCfg> r = autotree::SupportCfg::FromJSON(FoldKeys(
        j, {"head_penetration_mm", "head_front_radius_mm", "head_back_radius_mm", "head_width_mm",
            "base_radius_mm", "base_height_mm", "object_elevation_mm", "head_fallback_radius_mm",
            "threshold", "Overhang_angle", "Min_dist", "bracing", "isOrient", "b2b", "tree"}));
    if (!r) return Fail(r.error());
    cfg = *r;
    return Ok();
  });
  if (!read) return Fail(read.error());
  TESSIVAR_TRY(CheckSupportCfg(cfg));
  return cfg;
}

Result<std::vector<point::SupportPoint>> readPoints(Context& c) {
  std::vector<point::SupportPoint> pts;
  Status read = upload::AsJSONFile(c, "points", [&](const json::Json& j) -> Status {
    if (j.is_null()) return Ok();
    if (!j.is_array()) return Fail("support points must be a list");
    // Refused before each point is decoded: a list of millions would be read whole first.
    TESSIVAR_TRY(CheckSupportPointTotal(0, j.size()));
    for (const json::Json& x : j) {
      Result<point::SupportPoint> p = point::SupportPoint::FromJSON(
          FoldKeys(x, {"id", "head_front_radius", "is_new_island", "normal_x", "normal_y", "normal_z", "x",
                       "y", "z"}));
      if (!p) return Fail(p.error());
      pts.push_back(*p);
    }
    return Ok();
  });
  if (!read) return Fail(read.error());
  TESSIVAR_TRY(CheckSupportPoints(pts));
  return pts;
}

}  // namespace

autotree::BuildSteps SupportTreeSteps() {
  autotree::BuildSteps steps;
  steps.orient = [](mesh::Mesh& mesh, float threshold, float diameter,
                    const Control& ctl) -> Result<manipulate::Mat4> {
    Result<orient::Orientation> o = orient::AutoOrient(mesh, threshold, diameter, ctl);
    if (!o) return Fail(o.error());
    return o->Matrix;
  };
  steps.baseplate = [](const mesh::Mesh& model, const std::vector<mesh::Mesh>& cones, float height) {
    return baseplate::Generate(model, cones, height);
  };
  return steps;
}

void SetSupportTreeCheckHook(std::function<void(std::string_view id, int check)> hook) {
  std::lock_guard lk(hookMu);
  checkHook = std::move(hook);
}

Status supportTree(Context& c) {
  const std::string id = LongTaskID(c);
  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  Result<autotree::SupportCfg> cfg = readConfig(c);
  if (!cfg) return Fail(Wrap(cfg.error()));
  // The user's points are read (and bounded) before any work rather than after the point
  // placement, so that a broken list does not cost a whole placement first.
  Result<std::vector<point::SupportPoint>> user = readPoints(c);
  if (!user) return Fail(Wrap(user.error()));

  autotree::BuildConfig build;
  build.orientation.enabled = cfg->IsOrient;
  build.orientation.thresholdDeg = cfg->Threshold;
  if (cfg->IsOrient) {
    // A missing or malformed diameter is no error here: orientation runs with 0.
    Result<float> d = upload::Float32(c, "suppdiam");
    build.orientation.supportDiameterMM = d ? *d : 0.0f;
  }
  build.points.minDistanceMM = cfg->MinDist;
  build.points.overhangAngleDeg = cfg->OverhangAngle;
  build.points.sliceLineMM = kSliceLine;
  build.tree = autotree::TreeConfigOf(*cfg);
  build.routing.straight = c.Query("straight") == "true";
  build.routing.bracing = cfg->Bracing;
  build.routing.modelToModel = cfg->B2B;
  build.routing.tree = cfg->UseTree;
  build.plate.enabled = c.FormValue("baseplate") == "true";
  build.plate.coneSegments = kConeSegments;

  autotree::BuildSteps steps = SupportTreeSteps();
  // The checks between the first stages keep their numbers for the check hook.
  steps.stageDone = [&id](autotree::BuildStage s) {
    switch (s) {
      case autotree::BuildStage::kOrient: return callHook(id, 2);
      case autotree::BuildStage::kPoints: return callHook(id, 3);
      case autotree::BuildStage::kMerge: return callHook(id, 4);
      case autotree::BuildStage::kTree: return callHook(id, 5);
      default: return;
    }
  };

  TESSIVAR_TRY(check(id, 1));
  // The run's stages are counted in percent of the task: its whole total is its share.
  Result<autotree::AutoTree> tree = autotree::BuildTree(std::move(*m), std::move(*user), build, steps,
                                                        TaskControl(id, int(autotree::kBuildProgressTotal)));
  if (!tree) return Fail(ToolError(tree.error()));
  Result<std::string> body = tree->MarshalJSON();
  if (!body) return Fail(Wrap(body.error()));
  TESSIVAR_TRY(check(id, 6));
  AddProgress(id, 5);
  return c.JSONBlob(200, std::move(*body));
}

}  // namespace tessivar::tools
