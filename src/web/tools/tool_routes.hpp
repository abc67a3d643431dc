// The model-tool routes of the editor API: repair, orientation and hollowing of one mesh, the
// support tree with its orientation and base plate, drain-hole drilling, shell splitting, cup
// detection, the base plate under several meshes and the packing of copies on the plate. Each
// handler reads its form, bounds the client's numbers, calls one tool and answers with meshes
// in the mesh buffer form or with JSON.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/manipulate/transform.hpp"
#include "core/tri/matrix.hpp"
#include "support/autotree/build.hpp"
#include "web/object/object.hpp"
#include "web/server/context.hpp"
#include "web/server/router.hpp"

namespace tessivar::tools {

// POST "/hollowing", "/hole", "/tight", "/split", "/cup", "/baseplate", "/support/tree",
// "/orient", "/orient/:UUID" (over the store's objects) and "/repair", in that order.
void ToolRoutes(server::Group& g, object::Store& store);

// The handlers.
Status repairMesh(server::Context& c);
Status hollowing(server::Context& c);
Status orientMeshOld(server::Context& c);
Status orientMesh(server::Context& c, const object::Store& store);
Status supportTree(server::Context& c);
Status Hole(server::Context& c);
Status Split(server::Context& c);
Status Cup(server::Context& c);
Status Baseplate(server::Context& c);
Status Tight(server::Context& c);

// A tool's failure as its handler's error: a cancel answers as every cancel check does
// (editor::Canceled()), any other failure is wrapped with its text and kind.
Error ToolError(const Error& e);

// The control of a tool run inside a route's task: cancelled with the task, and the tool's
// (done, total) filling `share` percent of the task's progress as it rises.
Control TaskControl(const std::string& id, int share);

// The time all shell previews of one split may take together; shells not drawn by then get
// no preview, and a drawing still running then is stopped.
inline constexpr int kShellPreviewSeconds = 30;
// Sets that time (tests); returns the one before.
int SetShellPreviewSeconds(int seconds);

// A matrix as the web application sends it (row-major fields, keys "x00" .. "x33") turned into
// the column order of the transforms: the same matrix, stored the other way.
manipulate::Mat4 matTomgl(const tri::Matrix& rowMajor);

// The tools the support-tree handler hands to the run (autotree::BuildTree): the orientation
// and the base plate; no stage watcher.
autotree::BuildSteps SupportTreeSteps();

// Called by the support-tree handler at each of its six cancel checks (1 to 6, in order), just
// before the check, with the request's task id. For tests that cancel at a chosen point; null
// (the default) calls nothing.
void SetSupportTreeCheckHook(std::function<void(std::string_view id, int check)> hook);

}  // namespace tessivar::tools
