#include "printers/multimat/multimat.hpp"

#include <filesystem>
#include <set>

#include "core/base/file.hpp"
#include "printers/agent/remote.hpp"
#include "records/plate/plate.hpp"
#include "records/setting/setting.hpp"
#include "records/task/task.hpp"
#include "slicing/job/slicer/slicer.hpp"

namespace tessivar::multimat {
namespace {

enum class Form { kInteractive, kStatic };

Status checkInput(const std::vector<mesh::Mesh>& meshes, const std::vector<profile::Struct>& profiles) {
  if (meshes.size() != profiles.size())
    return Error(ErrorKind::kBadInput, "multi-material job has " + std::to_string(meshes.size()) + " models but " +
                 std::to_string(profiles.size()) + " profiles");
  if (meshes.size() > kMaxMaterials)
    return Error(ErrorKind::kTooLarge, "multi-material job has " + std::to_string(meshes.size()) + " models, at most " +
                 std::to_string(kMaxMaterials) + " are sliced");
  size_t triangles = 0;
  for (const mesh::Mesh& m : meshes) {
    if (!m.Tris || !m.Boundaries) return Error(ErrorKind::kBadInput, "multi-material job has a model without triangles");
    triangles += m.Tris->T.size() / 3;
  }
  if (triangles > kMaxTriangles)
    return Error(ErrorKind::kTooLarge, "multi-material job has " + std::to_string(triangles) + " triangles, at most " +
                 std::to_string(kMaxTriangles) + " are sliced");
  return Ok();
}

Result<agent::SliceReply> slice(Form form, const std::string& taskID, const machine::Configuration& cfg,
                                std::vector<mesh::Mesh> meshes, std::vector<profile::Struct> profiles) {
  if (Status st = checkInput(meshes, profiles); !st) return Error::Wrap("error multi-mat slice: ", st.error());
  mergeMeshWDuplicateProfile(meshes, profiles);
  std::string folder;
  int64_t layers = 0;
  std::vector<std::string> lines;
  for (size_t i = 0; i < meshes.size(); ++i) {
    const int64_t number = form == Form::kStatic ? int64_t(i) + 1 : int64_t(i);
    std::string suffix;
    if (number > 0) suffix.append("-").append(std::to_string(number));
    auto r = agent::SetRemoteOptions("", cfg, folder, suffix, true, profiles[i]);
    if (!r) return Error::Wrap("error multi-mat slice: ", r.error());
    if (task::IsCanceled(taskID)) return agent::ErrCanceled();
    // ForMaterial places the description on this box, with the placement it sets.
    r->model_box = *meshes[i].Boundaries;
    description::JobSpec s = description::ForMaterial(std::move(*r), number);
    s.planning.layer_count = description::LayerCountOf(s).first;
    if (form == Form::kStatic) s.output.type = cfg.SlicerExportFormat;
    auto o = run::NewJob(std::move(s), taskID);
    auto h = slicer::New();
    // The job takes the mesh over: nothing below reads it again.
    auto res = slicer::RemoteSliceMesh(*h, std::move(meshes[i]), o);
    if (!res) return Error::Wrap("error multi-mat slice: ", res.error());
    folder = o->Description().output.folder;
    layers = o->Snapshot().layers;
    if (form == Form::kStatic) layerText(lines, layers, profiles[i].Title, folder, o->Description().output.suffix);
  }
  if (form == Form::kStatic && !meshes.empty()) {
    setting::Save(folder + plate::kSep + "machine.json", cfg);
    std::string text;
    for (size_t j = 0; j < lines.size(); ++j) text += (j ? "\r\n" : "") + lines[j];
    if (Status st = WriteFileAtomic(folder + plate::kSep + "description.txt", text); !st)
      return Error::Wrap("error multi-mat slice: ", st.error());
  }
  return agent::SliceReply{{"path", folder}, {"layerCount", std::to_string(layers)}};
}

}  // namespace

void mergeMeshWDuplicateProfile(std::vector<mesh::Mesh>& meshes, std::vector<profile::Struct>& profiles) {
  for (size_t i = 0; i < meshes.size(); ++i) {
    for (size_t j = i + 1; j < meshes.size();) {
      if (profiles[j].ProfileID != profiles[i].ProfileID) {
        ++j;
        continue;
      }
      meshes[i].MergeWithBoundaries(meshes[j]);
      meshes.erase(meshes.begin() + long(j));
      profiles.erase(profiles.begin() + long(j));
    }
  }
  for (mesh::Mesh& m : meshes) m.SortByZ();
}

void layerText(std::vector<std::string>& lines, int64_t n, const std::string& title,
               const std::string& folder, const std::string& suffix) {
  while (int64_t(lines.size()) < n)
    lines.push_back("Layer " + std::to_string(lines.size() + 1) + " using following profiles: ");
  // One listing of the folder, matched by name: the folder's path may hold characters that a
  // pattern would read as wildcards.
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  for (size_t j = 0; j < lines.size(); ++j) {
    const std::string prefix = std::to_string(j + 1) + suffix + ".";
    auto it = names.lower_bound(prefix);
    if (it != names.end() && it->compare(0, prefix.size(), prefix) == 0) lines[j] += title + " - ";
  }
}

Result<agent::SliceReply> Slice(const std::string& taskID, const machine::Configuration& cfg, uint32_t,
                                std::vector<mesh::Mesh> meshes, std::vector<profile::Struct> profiles) {
  return slice(Form::kInteractive, taskID, cfg, std::move(meshes), std::move(profiles));
}

Result<agent::SliceReply> SliceStatic(const std::string& taskID, const machine::Configuration& cfg, uint32_t,
                                      std::vector<mesh::Mesh> meshes, std::vector<profile::Struct> profiles) {
  return slice(Form::kStatic, taskID, cfg, std::move(meshes), std::move(profiles));
}

}  // namespace tessivar::multimat
