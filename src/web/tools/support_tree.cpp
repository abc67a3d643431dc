// The support-tree route: the model optionally oriented and lifted, support points placed and
// joined by the user's own, the tree grown, optionally a base plate under its pedestals, and
// one JSON document with the tree, the orientation and the base plate.
#include <mutex>

#include "core/mlog/mlog.hpp"
#include "support/autopoint/autopoint.hpp"
#include "support/autopoint/converter/converter.hpp"
#include "support/autotree/autotree.hpp"
#include "support/mesher/mesher.hpp"
#include "tools/baseplate/baseplate.hpp"
#include "tools/orient/orient.hpp"
#include "web/editor/reply.hpp"
#include "web/tools/limits.hpp"
#include "web/tools/tool_routes.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::editor {

using server::Context;

namespace {

// The slice-line thickness of the point placement, mm.
constexpr float kSliceLine = 0.2f;
// Facets around each pedestal's cone under the base plate.
constexpr uint32_t kConeSegments = 12;

std::mutex hookMu;
std::function<void(std::string_view, int)> checkHook;

Status check(const std::string& id, int n) {
  std::function<void(std::string_view, int)> hook;
  {
    std::lock_guard lk(hookMu);
    hook = checkHook;
  }
  if (hook) hook(id, n);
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

void SetSupportTreeCheckHook(std::function<void(std::string_view id, int check)> hook) {
  std::lock_guard lk(hookMu);
  checkHook = std::move(hook);
}

Status supportTree(Context& c) {
  const std::string id = LongTaskID(c);
  const bool wantBaseplate = c.FormValue("baseplate") == "true";
  const bool straight = c.Query("straight") == "true";

  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  Result<autotree::SupportCfg> cfg = readConfig(c);
  if (!cfg) return Fail(Wrap(cfg.error()));
  // The user's points are read (and bounded) before any work rather than after the point
  // placement, so that a broken list does not cost a whole placement first.
  Result<std::vector<point::SupportPoint>> user = readPoints(c);
  if (!user) return Fail(Wrap(user.error()));
  TESSIVAR_TRY(check(id, 1));

  std::optional<manipulate::Mat4> orientation;
  if (cfg->IsOrient) {
    // A missing or malformed diameter is no error here: orientation runs with 0.
    Result<float> d = upload::Float32(c, "suppdiam");
    const float suppdiam = d ? *d : 0.0f;
    Result<orient::Orientation> o = orient::AutoOrient(*m, cfg->Threshold, suppdiam);
    if (!o) return Fail(Wrap(o.error()));
    m->CalcBoundaries();
    m->ApplyMinZ(cfg->ObjectElevationMM);
    orientation = o->Matrix;
  }
  TESSIVAR_TRY(check(id, 2));
  AddProgress(id, 10);

  autopoint::PointGenerator gen =
      autopoint::NewPointGenerator(*m, cfg->MinDist, cfg->OverhangAngle, cfg->HeadBackRadiusMM, kSliceLine);
  Result<autopoint::AutoPoints> generated = gen.Execute();
  if (!generated) return Fail(Wrap(generated.error()));
  TESSIVAR_TRY(check(id, 3));
  AddProgress(id, 35);

  std::vector<point::SupportPoint> pts = converter::AutoPointToSupportPoint(*generated, cfg->HeadFrontRadiusMM);
  if (Status st = CheckSupportPointTotal(pts.size(), user->size()); !st) return Fail(Wrap(st.error()));
  std::vector<point::SupportPoint> renumbered =
      point::JSONPointsToPoints(std::move(*user), static_cast<uint32_t>(pts.size()));
  pts.insert(pts.end(), renumbered.begin(), renumbered.end());
  TESSIVAR_TRY(check(id, 4));
  AddProgress(id, 10);

  Result<autotree::AutoTree> tree = autotree::NewAutoTree(
      *m, std::move(pts), cfg->ObjectElevationMM, cfg->HeadPenetrationMM, cfg->HeadFrontRadiusMM,
      cfg->HeadBackRadiusMM, cfg->HeadFallbackRadiusMM, cfg->HeadWidthMM, cfg->BaseRadiusMM, cfg->BaseHeightMM);
  if (!tree) return Fail(Wrap(tree.error()));
  TESSIVAR_TRY(check(id, 5));
  AddProgress(id, 10);

  if (orientation) tree->OrientMtrx = *orientation;
  if (straight) (void)tree->RunStraightSupport(cfg->Bracing);
  else tree->RunSimpleSupport(cfg->Bracing, cfg->B2B, cfg->UseTree);
  AddProgress(id, 10);

  if (wantBaseplate && tree->Build->Heads.size() > 0) {
    std::vector<mesh::Mesh> cones;
    for (const builder::Pedestal& p : tree->Build->Pedestals) {
      Result<mesher::Contour3D> cone =
          mesher::Halfcone(kConeSegments, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z);
      if (!cone) return Fail(Wrap(cone.error()));
      cones.push_back(cone->ToMesh());
    }
    Result<mesh::Mesh> plate = baseplate::Generate(*m, cones, cfg->BaseHeightMM);
    if (!plate) return Fail(Wrap(plate.error()));
    tree->BaseplateV = plate->Tris->V;
    tree->BaseplateT = plate->Tris->T;
  }
  AddProgress(id, 10);
  Result<std::string> body = tree->MarshalJSON();
  if (!body) return Fail(Wrap(body.error()));
  TESSIVAR_TRY(check(id, 6));
  AddProgress(id, 5);
  return c.JSONBlob(200, std::move(*body));
}

}  // namespace tessivar::editor
