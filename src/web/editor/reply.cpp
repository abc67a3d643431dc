/*
 * Connects the editor handlers to the task registry and to HTTP replies. Progress and cancellation
 * go by task id, failures become errors with status 500, and mesh replies all pass through
 * StreamReply.
 */
#include "web/editor/reply.hpp"

#include <atomic>

#include "core/base/control.hpp"
#include "records/task/task.hpp"

namespace tessivar::editor {

std::string TaskID(server::Context& c) { return c.Query("id"); }

std::string LongTaskID(server::Context& c) {
  std::string id = TaskID(c);
  if (id.empty()) {
    // Atomic, so requests running at once get different ids: "request-1", "request-2" after the
    // control character.
    static std::atomic<uint64_t> next{0};
    id = "\x01request-" + std::to_string(++next);  // a control character: no client's id
  }
  // The callback holds its own copy of the id, as it can run after this function has returned.
  c.WhenClientGoes([id] { task::Cancel(id); });
  return id;
}

int AddProgress(std::string_view id, int increment) { return task::Progress(id, increment); }
int SetProgress(std::string_view id, int value) { return task::StartProgress(id, value); }

Error Canceled() { return server::HTTPError(500, ErrCancelled()); }

Status CheckCanceled(std::string_view id) {
  if (task::IsCanceled(id)) return Fail(Canceled());
  return Ok();
}

Status MeshReply(server::Context& c, std::span<const mesh::Mesh> meshes) {
  std::vector<std::shared_ptr<const std::string>> parts;
  for (const mesh::Mesh& m : meshes) {
    Result<reader::PartsReader> r = m.RawReader();
    // A mesh that fails ends the reply before any part is sent.
    if (!r) return Fail(Wrap(r.error()));
    parts.insert(parts.end(), r->Parts().begin(), r->Parts().end());
  }
  return StreamReply(c, reader::PartsReader(std::move(parts)));
}

Status StreamReply(server::Context& c, reader::PartsReader stream) {
  // The read callback shares ownership, so the parts live as long as it does.
  auto all = std::make_shared<reader::PartsReader>(std::move(stream));
  const uint64_t size = all->Size();
  if (size == 0) return c.Blob(200, "application/binary", "");
  return c.Stream(200, "application/binary", [all](char* buf, size_t n) { return all->Read(buf, n); }, size);
}

Error Wrap(const Error& e) { return server::HTTPError(500, e); }

}  // namespace tessivar::editor
