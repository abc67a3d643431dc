#include "web/editor/reply.hpp"

#include "records/task/task.hpp"

namespace tessivar::editor {

std::string TaskID(server::Context& c) { return c.Query("id"); }

int AddProgress(std::string_view id, int increment) { return task::Progress(id, increment); }
int SetProgress(std::string_view id, int value) { return task::StartProgress(id, value); }

Error Canceled() { return server::HTTPError(500, std::string(kCanceled)); }

Status CheckCanceled(std::string_view id) {
  if (task::IsCanceled(id)) return Fail(Canceled());
  return Ok();
}

Error Wrap(const Error& e) { return server::HTTPError(500, e.Message()); }

}  // namespace tessivar::editor
