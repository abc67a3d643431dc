// The conventions every editor API handler follows: the task id of a request, progress in
// the task registry, cancellation, and how failures become error replies.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "web/server/context.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::editor {

// The client's task id: the query parameter "id", "" when absent (progress is then recorded
// under the empty id, and the request can never be cancelled).
std::string TaskID(server::Context& c);
// The task id of a long route, which stops when its client closes the connection as a cancel
// by that id stops it: the client's id, or one of the process's own (which no client names)
// when it sent none.
std::string LongTaskID(server::Context& c);

// Adds the increment to the task's progress (capped at 100) and returns it.
int AddProgress(std::string_view id, int increment);
// Sets the task's progress.
int SetProgress(std::string_view id, int value);

// The error reply of a cancelled task: 500 with ErrCancelled()'s "request canceled" and kind.
Error Canceled();
// Canceled() when the client cancelled the task, else success. Handlers call it at their
// check points and return its error at once, discarding what they computed.
Status CheckCanceled(std::string_view id);

// The mesh stream reply: the meshes one after another in the mesh buffer form, content type
// "application/binary", status 200.
Status MeshReply(server::Context& c, std::span<const mesh::Mesh> meshes);
// The same for a stream already prepared (one or more meshes in the mesh buffer form).
Status StreamReply(server::Context& c, reader::PartsReader stream);

// A failed handler step as the HTTP error that carries its text (500) and its kind. An HTTP
// error wrapped this way answers "code=<status>, message=<its message>".
Error Wrap(const Error& e);

}  // namespace tessivar::editor
