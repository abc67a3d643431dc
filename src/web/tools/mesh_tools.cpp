// Repair, orientation and hollowing of one mesh.
#include <string>

#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"
#include "tools/hollow/hollow.hpp"
#include "tools/orient/orient.hpp"
#include "tools/repair/fixer.hpp"
#include "web/editor/reply.hpp"
#include "web/tools/limits.hpp"
#include "web/tools/tool_routes.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::tools {

using editor::Canceled;
using editor::CheckCanceled;
using editor::LongTaskID;
using editor::MeshReply;
using editor::TaskID;
using editor::Wrap;
using server::Context;

namespace {

const std::string kNothingHollowed = "nothing was hollowed: ";

// Steps 2 to 6 of both orientation routes, on the mesh the route found.
Status orient(Context& c, mesh::Mesh m, std::string_view costText) {
  const std::string id = TaskID(c);
  Result<float> threshold = upload::Float32(c, "threshold");
  if (!threshold) return Fail(Wrap(threshold.error()));
  Result<float> suppdiam = upload::Float32(c, "suppdiam");
  if (!suppdiam) return Fail(Wrap(suppdiam.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  Result<orient::Orientation> o = orient::AutoOrient(m, *threshold, *suppdiam, task::ControlFor(id));
  if (!o) return Fail(ToolError(o.error()));
  mlog::Add("web", mlog::kNotice, costText, o->Cost);
  TESSIVAR_TRY(CheckCanceled(id));
  return MeshReply(c, std::span<const mesh::Mesh>(&o->M, 1));
}

}  // namespace

Status repairMesh(Context& c) {
  const std::string id = TaskID(c);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  Result<uint32_t> threshold = upload::Uint32(c, "threshold");
  if (!threshold) return Fail(Wrap(threshold.error()));
  repair::Fixer fixer = repair::NewFixer(std::move(*m), *threshold);
  Control ctl = task::ControlFor(id);
  if (Status st = fixer.Fix(ctl); !st) return Fail(ToolError(st.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  return MeshReply(c, std::span<const mesh::Mesh>(&fixer.Mesh(), 1));
}

Status orientMeshOld(Context& c) {
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  return orient(c, std::move(*m), "cost of best orientation: ");
}

Status orientMesh(Context& c, const object::Store& store) {
  Result<mesh::Mesh> m = store.Mesh(c.Param("UUID"));
  if (!m) return Fail(Wrap(m.error()));
  return orient(c, std::move(*m), "The best orientation cost");
}

Status hollowing(Context& c) {
  const std::string id = LongTaskID(c);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  Result<float> thickness = upload::Float32(c, "thickness");
  if (!thickness) return Fail(Wrap(thickness.error()));
  Result<uint32_t> precision = upload::Uint32(c, "precision");
  if (!precision) return Fail(Wrap(precision.error()));
  // A wall of no thickness (or a negative one) is no hollowing: refused before the distance
  // field is built.
  if (Status st = CheckThickness(*thickness); !st) return Fail(Wrap(st.error()));
  const float p = float(*precision);
  TESSIVAR_TRY(CheckCanceled(id));
  Control ctl = task::ControlFor(id);
  if (c.FormValue("infill") == "true") {
    // The infill refuses a precision outside its table before it builds anything, and the
    // web application takes the unchanged model back for that; a cancelled one is answered
    // as cancelled.
    std::string nothing;
    Result<mesh::Mesh> filled = hollow::HollowWithInfill(*m, *thickness, p, ctl, &nothing);
    if (!filled && filled.error().Kind() == ErrorKind::kCancelled) return Fail(Canceled());
    if (!filled) {
      mlog::Add("Hollow/Infill", mlog::kError, filled.error().Message());
      return MeshReply(c, std::span<const mesh::Mesh>(&*m, 1));
    }
    if (!nothing.empty()) return Fail(Wrap(Error(kNothingHollowed + nothing)));
    return MeshReply(c, std::span<const mesh::Mesh>(&*filled, 1));
  }
  // Without infill a precision outside the table has no cell count at all.
  if (Status st = CheckPrecision(*precision); !st) return Fail(Wrap(st.error()));
  std::string nothing;
  Result<mesh::Mesh> hollowed = hollow::HollowMesh(*m, *thickness, p, ctl, &nothing);
  if (!hollowed) return Fail(ToolError(hollowed.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  // A model without a cavity is no hollowed model: the caller is told why, and keeps its own.
  if (!nothing.empty()) return Fail(Wrap(Error(kNothingHollowed + nothing)));
  return MeshReply(c, std::span<const mesh::Mesh>(&*hollowed, 1));
}

}  // namespace tessivar::tools
