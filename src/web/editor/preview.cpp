/*
 * Draws preview images on background threads and keeps those threads in a list guarded by a mutex.
 * Each Start first joins the threads that have raised their done flag, so ended ones do not pile
 * up, and Wait joins the rest.
 */
#include "web/editor/preview.hpp"

#include <string>

#include "slicing/preview/preview.hpp"
#include "web/editor/names.hpp"
#include "web/setup/tempfiles.hpp"

namespace tessivar::editor {

std::optional<std::filesystem::path> MeshPreview(std::string_view id) {
  // Tested before the suffix goes on: "." would become ".3d.png", which passes as a plain name.
  if (id == "." || id == "..") return std::nullopt;
  const std::string name = std::string(id) + "3d.png";
  if (!IsPlainName(name)) return std::nullopt;
  return setup::TempDir() / name;
}

Previews::~Previews() { Wait(); }

void Previews::reapLocked() {
  for (auto it = drawings_.begin(); it != drawings_.end();) {
    // Pairs with the release store at the thread's end, so the join under the lock is short.
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = drawings_.erase(it);
    } else {
      ++it;
    }
  }
}

void Previews::Start(const mesh::Mesh& m, std::filesystem::path path) {
  // The drawing shares the triangles; the handler does not change them after this.
  std::shared_ptr<const tri::Tris> tris = m.Tris;
  const boundary::Boundaries box = m.Boundaries ? *m.Boundaries : boundary::New();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mu_);
  reapLocked();
  drawings_.push_back(Drawing{
      std::thread([tris = std::move(tris), box, path = std::move(path), done, timeout = timeout_] {
        // An exception that left the thread's function would end the whole process.
        try {
          (void)preview::RenderWithTimeout(timeout, tris, box, 0, 0, path.string(), "", 0, "");
        } catch (const std::exception& e) {
          ReportTaskFailure("3D preview", e.what());
        } catch (...) {
          ReportTaskFailure("3D preview", "unknown failure");
        }
        // Stands after the catch blocks, so a failed drawing is reaped too.
        done->store(true, std::memory_order_release);
      }),
      done});
}

void Previews::Wait() {
  for (;;) {
    std::list<Drawing> running;
    {
      // The list is taken under the lock but joined without it, so Start is not held up; the loop
      // then collects drawings added meanwhile.
      std::lock_guard lk(mu_);
      if (drawings_.empty()) return;
      running.swap(drawings_);
    }
    for (Drawing& d : running) d.thread.join();
  }
}

Previews& BackgroundPreviews() {
  static Previews* p = new Previews();  // started by request tasks until the process ends
  return *p;
}

void StartPreview(const mesh::Mesh& m, std::string_view id) {
  if (auto path = MeshPreview(id)) BackgroundPreviews().Start(m, std::move(*path));
}

}  // namespace tessivar::editor
