// The small preview images of uploaded models: drawn in the background into the temporary
// folder under the request's task id and served from there. Every drawing is a task owned by
// a Previews set, which the process waits for before it ends.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/mesh/mesh.hpp"

namespace tessivar::editor {

// The time a drawing may take before the renderer stops it (nothing is written then).
inline constexpr int kPreviewTimeoutSeconds = 30;

// The image path of an id, meshPreview: the temporary folder, then the id followed by
// "3d.png". Nothing when the id cannot name a file there (a separator, "." or "..").
std::optional<std::filesystem::path> MeshPreview(std::string_view id);

// A set of background drawings. Each one runs in a thread of the set, holds its own reference
// to the mesh's triangles (so the request and its temporary files may be gone) and writes its
// image only when it finishes within the time-out.
class Previews {
 public:
  explicit Previews(int timeoutSeconds = kPreviewTimeoutSeconds) : timeout_(timeoutSeconds) {}
  // Waits for every drawing.
  ~Previews();
  Previews(const Previews&) = delete;
  Previews& operator=(const Previews&) = delete;

  // Starts drawing the mesh's preview into path and returns at once.
  void Start(const mesh::Mesh& m, std::filesystem::path path);
  // Returns once every drawing started before or during the call has ended.
  void Wait();

 private:
  struct Drawing {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the drawings that have ended; called with mu_ held.
  void reapLocked();

  int timeout_;
  std::mutex mu_;
  std::list<Drawing> drawings_;
};

// The process's drawings (waited for by the entry point before it returns).
Previews& BackgroundPreviews();

// Starts the preview drawing of the mesh for the task id (nothing for an id that names no
// file).
void StartPreview(const mesh::Mesh& m, std::string_view id);

}  // namespace tessivar::editor
