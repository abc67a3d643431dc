// Drilling, shell splitting, cup detection, the base plate under several meshes and packing.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "records/field/field.hpp"
#include "records/task/task.hpp"
#include "slicing/preview/preview.hpp"
#include "tools/baseplate/baseplate.hpp"
#include "tools/cup/cup.hpp"
#include "tools/hole/hole.hpp"
#include "tools/pack/model.hpp"
#include "tools/split/split.hpp"
#include "tools/tight/tight.hpp"
#include "web/editor/names.hpp"
#include "web/editor/reply.hpp"
#include "web/setup/tempfiles.hpp"
#include "web/tools/limits.hpp"
#include "web/tools/tool_routes.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::tools {

using editor::AddProgress;
using editor::CheckCanceled;
using editor::IsPlainName;
using editor::LongTaskID;
using editor::MeshReply;
using editor::StreamReply;
using editor::TaskID;
using editor::Wrap;
using server::Context;

namespace {

// Atomic because the setter may swap it while requests run; a split loads it once, when it sets
// its deadline, so a change reaches only later splits.
std::atomic<int> shellPreviewSeconds{kShellPreviewSeconds};

std::string indexed(std::string_view name, int i) { return std::string(name) + "_" + std::to_string(i); }

// Reads "input_i" (i from 1 to n) with one more value per model.
template <typename ReadOne>
Result<std::vector<mesh::Mesh>> readModels(Context& c, int32_t n, ReadOne&& readOne) {
  std::vector<mesh::Mesh> meshes;
  // Form fields are numbered from 1 while the vector starts at 0, so "input_1" becomes meshes[0].
  // readOne runs only after its mesh was accepted, which keeps whatever it collects in step with
  // the meshes; the first failure ends the reading and drops the meshes read so far.
  for (int i = 1; i <= n; ++i) {
    Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input" + std::string("_") + std::to_string(i));
    if (!m) return Fail(m.error());
    meshes.push_back(std::move(*m));
    TESSIVAR_TRY(readOne(i));
  }
  return meshes;
}

// The preview of shell i of the task id, drawn in the request within what is left of the
// split's time; nothing for an id that cannot name a file.
void drawShell(const mesh::Mesh& shell, std::string_view id, int i,
               std::chrono::steady_clock::time_point deadline) {
  // Shell 0 of the task "abc" is drawn to "abc_03d.png".
  const std::string name = indexed(id, i) + "3d.png";
  // The id is tested by itself too, since an id of "." or ".." is hidden once the suffix is joined
  // to it.
  if (id == "." || id == ".." || !IsPlainName(name)) return;
  // The cast drops fractions: 12.7 s left gives the renderer 12, and 0.9 s counts as none, so a
  // drawing is not granted more than what remains.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    mlog::Add("web", mlog::kWarning, "shell preview skipped, out of time:", name);
    return;
  }
  const boundary::Boundaries box = shell.Boundaries ? *shell.Boundaries : boundary::New();
  // A timeout is only logged, since the split's reply does not depend on its previews.
  if (!preview::RenderWithTimeout(int(left.count()), shell.Tris, box, 0, 0, (setup::TempDir() / name).string(), "", 0,
                                  ""))
    mlog::Add("web", mlog::kWarning, "shell preview timed out:", name);
}

}  // namespace

int SetShellPreviewSeconds(int seconds) { return shellPreviewSeconds.exchange(seconds); }

// The fields are listed column by column, so X30 lands at position 3 and X03 at position 12.
// Passing the fields in row order would hand the transforms the transpose.
manipulate::Mat4 matTomgl(const tri::Matrix& m) {
  return {m.X00, m.X10, m.X20, m.X30, m.X01, m.X11, m.X21, m.X31,
          m.X02, m.X12, m.X22, m.X32, m.X03, m.X13, m.X23, m.X33};
}

// Takes no task id, so it reports no progress and has no cancel checks. The holes are checked
// before drilling starts.
Status Hole(Context& c) {
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  std::vector<hole::Hole> holes;
  Status read = upload::AsJSONFile(c, "holes", [&](const json::Json& j) {
    return field::FromJson(holes, j.dump());
  });
  if (!read) return Fail(Wrap(read.error()));
  if (Status st = CheckHoles(holes); !st) return Fail(Wrap(st.error()));
  Result<mesh::Mesh> drilled = hole::HoleMesh(*m, holes);
  if (!drilled) {
    mlog::Add("Hole", mlog::kError, drilled.error().Message());
    return Fail(Wrap(drilled.error()));
  }
  // The span views the mesh held by drilled as a list of one, with no copy, so drilled has to live
  // until the reply is made.
  return MeshReply(c, std::span<const mesh::Mesh>(&*drilled, 1));
}

// The progress steps 10, 10, 50 and 30 add up to 100, so a changed step needs another to balance
// it. Cancel is checked before and after the split itself, but not while the previews are drawn.
Status Split(Context& c) {
  const std::string id = TaskID(c);
  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 10);
  split::Shells shells = split::Split(*m);
  if (!shells.Err) {
    // The web application takes one empty mesh for "nothing to split".
    const mesh::Mesh empty;
    return MeshReply(c, std::span<const mesh::Mesh>(&empty, 1));
  }
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 50);
  // One deadline serves all shells and starts after the split, whose own time does not count. With
  // 30 s, a first drawing of 25 s leaves at most 5 s for all the others.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(shellPreviewSeconds.load());
  std::vector<std::shared_ptr<const std::string>> parts;
  for (size_t i = 0; i < shells.Meshes.size(); ++i) {
    Result<reader::PartsReader> r = shells.Meshes[i].RawReader();
    if (!r) return Fail(Wrap(r.error()));
    // Only shared pointers are gathered, so the reply streams the shells' buffers one after
    // another without joining them into one block.
    parts.insert(parts.end(), r->Parts().begin(), r->Parts().end());
    drawShell(shells.Meshes[i], id, int(i), deadline);
  }
  AddProgress(id, 30);
  return StreamReply(c, reader::PartsReader(std::move(parts)));
}

Status Cup(Context& c) {
  const std::string id = TaskID(c);
  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 10);
  // The detection stops on the task's cancel and fills its 50% of the progress as it goes
  // (the whole of it by its last layer).
  Result<std::vector<cup::Issue>> issues = cup::Detect(*m, id, 0.1f, TaskControl(id, 50));
  // A cancel can surface inside the detection as its error; ToolError gives it the same answer as
  // the checks around it.
  if (!issues) return Fail(ToolError(issues.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  std::string body = cup::IssuesJSON(*issues);
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 30);
  return c.JSONBlob(200, std::move(body));
}

// The meshes and their types are kept as parallel lists: types[i] belongs to meshes[i], both in
// the generator's input and when choosing what to orient. Its progress steps are 20, 50 and 30.
Status Baseplate(Context& c) {
  const std::string id = TaskID(c);
  Result<float> height = upload::ParseFloat32(c.Query("height"));
  if (!height) return Fail(Wrap(height.error()));
  // parseBaseplateInput
  const bool orient = c.Query("orient") == "true";
  Result<int32_t> n = upload::Int(c, "number");
  if (!n) return Fail(Wrap(n.error()));
  // The count comes from the client, so it is bounded before it drives the reading loop.
  if (Status st = CheckModelCount(*n); !st) return Fail(Wrap(st.error()));
  std::vector<std::string> types;
  Result<std::vector<mesh::Mesh>> meshes = readModels(c, *n, [&](int i) -> Status {
    types.push_back(c.FormValue(indexed("type", i)));
    return Ok();
  });
  if (!meshes) return Fail(Wrap(meshes.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 20);
  if (orient) {
    tri::Matrix rows;
    static const KeyMap kKeys = {{"x00", "X00"}, {"x01", "X01"}, {"x02", "X02"}, {"x03", "X03"},
                                 {"x10", "X10"}, {"x11", "X11"}, {"x12", "X12"}, {"x13", "X13"},
                                 {"x20", "X20"}, {"x21", "X21"}, {"x22", "X22"}, {"x23", "X23"},
                                 {"x30", "X30"}, {"x31", "X31"}, {"x32", "X32"}, {"x33", "X33"}};
    Status read = upload::AsJSONFile(c, "matrix", [&](const json::Json& j) -> Status {
      if (!j.is_object() && !j.is_null()) return Fail("the matrix must be a JSON object");
      // A JSON null is accepted and leaves rows as it was constructed.
      if (j.is_null()) return Ok();
      Result<tri::Matrix> m = tri::Matrix::FromJSON(FoldKeys(j, kKeys));
      if (!m) return Fail(m.error());
      rows = *m;
      return Ok();
    });
    if (!read) return Fail(Wrap(read.error()));
    const manipulate::Mat4 cols = matTomgl(rows);
    // Only meshes typed "object" are turned; the others keep their place. This has to happen
    // before the plate is generated, because the plate is built from the moved meshes.
    for (size_t i = 0; i < meshes->size(); ++i)
      if (types[i] == "object")
        if (Status st = manipulate::Apply((*meshes)[i], cols); !st) return Fail(Wrap(st.error()));
  }
  Result<mesh::Mesh> plate = baseplate::OldGenerate(*meshes, types, *height);
  if (!plate) return Fail(Wrap(plate.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 50);
  Result<reader::PartsReader> stream = plate->RawReader();
  if (!stream) return Fail(Wrap(stream.error()));
  AddProgress(id, 30);
  return StreamReply(c, std::move(*stream));
}

// Adds no progress of its own; the packer gets a control made for the task id instead.
Status Tight(Context& c) {
  const std::string id = LongTaskID(c);
  // parseTightRawInput
  Result<int32_t> accuracy = upload::Int(c, "accuracy");
  if (!accuracy) return Fail(Wrap(accuracy.error()));
  Result<int32_t> n = upload::Int(c, "number");
  if (!n) return Fail(Wrap(n.error()));
  if (Status st = CheckModelCount(*n); !st) return Fail(Wrap(st.error()));
  std::vector<int64_t> counts;
  int64_t total = 0;
  Result<std::vector<mesh::Mesh>> meshes = readModels(c, *n, [&](int i) -> Status {
    Result<int32_t> count = upload::Int(c, indexed("count", i));
    if (!count) return Fail(count.error());
    // The sum is 64-bit because two counts of 2,000,000,000 already exceed int32. It includes the
    // current model before the check, so a refusal comes before any later mesh is parsed.
    total += *count;
    TESSIVAR_TRY(CheckCopies(i, *count, total));
    counts.push_back(*count);
    return Ok();
  });
  if (!meshes) return Fail(Wrap(meshes.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  Result<std::vector<std::vector<tri::Matrix>>> mats =
      tight::PackTight(std::move(*meshes), std::move(counts), float(*accuracy), {}, task::ControlFor(id));
  if (!mats) return Fail(ToolError(mats.error()));
  // The nesting and order of the packer's result are kept: one inner array per entry of mats,
  // empty if that entry has no matrices.
  return c.JSONWith(200, [&](json::Writer& w) {
    w.BeginArray();
    for (const auto& copies : *mats) {
      w.BeginArray();
      for (const tri::Matrix& m : copies) m.WriteJSON(w);
      w.EndArray();
    }
    w.EndArray();
  });
}

}  // namespace tessivar::tools
