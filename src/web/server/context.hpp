// The request context that every handler gets: path parameters, query parameters, the
// multipart form (parsed once, on first use), the raw body, and the reply kinds of the editor
// API. A handler writes one reply, or returns an error for the server's error handler.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "web/server/router.hpp"

namespace tessivar::server {

// The largest request body the server accepts: uploads carry meshes of millions of triangles
// (a mesh buffer of 10M triangles is about 240 MB), so the limit is generous; a larger body is
// refused with 413 before it is read.
inline constexpr uint64_t kMaxRequestBody = uint64_t(2) << 30;  // 2 GiB
// Form file parts too large for memory are spooled to temporary files named so; a run that
// was killed leaves them for the next start-up to remove.
inline constexpr std::string_view kUploadSpoolPrefix = "tessivar-upload-";
// File parts kept in memory by a form parse with the default limit; the rest is spooled to
// temporary files, which are removed when the handler returns.
inline constexpr size_t kDefaultFormMemory = size_t(32) << 20;
// Form values (not files) of one request held in memory at most.
inline constexpr size_t kMaxFormValues = size_t(10) << 20;

struct FormFile {
  std::string Filename;
  std::string ContentType;
  uint64_t Size = 0;
  std::string Data;  // the part's bytes, when kept in memory
  std::string Path;  // the temporary file that holds them, when spooled
};

class FormFileReader {
 public:
  virtual ~FormFileReader() = default;
  // Bytes read into buf; 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};
Result<std::unique_ptr<FormFileReader>> OpenFormFile(const FormFile& f);

// Error texts of the form parser, for requests that carry no multipart form.
inline constexpr std::string_view kNotMultipart = "request Content-Type isn't multipart/form-data";
inline constexpr std::string_view kNoSuchFile = "http: no such file";
// Error text of a body longer than the handler takes.
inline constexpr std::string_view kBodyTooLarge = "request body too large";
// The error of a body longer than the handler takes (its text is kBodyTooLarge): handlers
// tell it from other read failures with Is(), also when it is wrapped.
const Error& ErrBodyTooLarge();

// A source of content for file replies: its size, its modification time when known, and a
// reader of a byte range.
struct ContentSource {
  uint64_t size = 0;
  std::optional<std::time_t> modified;
  std::function<Result<std::string>(uint64_t offset, uint64_t length)> read;
};

struct ContextImpl;

// Whether a file reply follows a symbolic link that the path names.
enum class Links { kFollow, kRefuse };

class Context {
 public:
  explicit Context(ContextImpl& impl) : i_(impl) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::string& Method() const;
  // The request path as sent (not decoded), without the query.
  const std::string& RawPath() const;
  // A path parameter by name ("*" for the wildcard), decoded; "" when absent.
  std::string Param(std::string_view name) const;
  // A query parameter by name (first value, decoded); "" when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  std::string Header(std::string_view name) const;

  // Calls gone (once, on another thread) when the client closes its connection while the
  // handler runs: long work stops then, as a cancel by task id stops it.
  void WhenClientGoes(std::function<void()> gone);

  // Limits for a handler whose parts are small documents, set before the form or body is read:
  // a whole body longer than max, or a form part of that name longer than max, fails the read
  // with ErrBodyTooLarge. A declared length over the body limit is refused before anything is
  // read; an undeclared one, and a part, as soon as the limit is passed. The rest of the body
  // is not read and the connection is closed after the reply.
  void LimitBody(uint64_t max);
  void LimitPart(std::string_view name, uint64_t max);

  // Parses the multipart form once with the given in-memory limit for file parts; later calls
  // return the first result. A request that is no multipart form fails with kNotMultipart.
  Status ParseMultipartForm(size_t memoryLimit);
  // A form value: the fields of a url-encoded body, then the query, then the multipart
  // fields; "" when absent. Parses the form with the default limit first.
  std::string FormValue(std::string_view name);
  // A form file part by name. Parses the form with the default limit first.
  Result<const FormFile*> FormFileOf(std::string_view name);
  // The whole raw body (not usable together with the form).
  Result<std::string> Body();
  // The same for a body of at most limit bytes. A longer one (by its Content-Length, before
  // anything is read, or as it arrives) fails with ErrBodyTooLarge; the rest of it is not read
  // and the connection is closed after the reply.
  Result<std::string> Body(uint64_t limit);

  // Replies.
  void SetHeader(std::string_view name, std::string_view value);
  // The value as JSON and a newline; indented by two spaces when the query holds "pretty".
  Status JSON(int status, const json::Json& v);
  // JSON built by the caller's writer (float32 shortest text, field order), then a newline.
  Status JSONWith(int status, const std::function<void(json::Writer&)>& build);
  // Bytes already encoded as JSON, sent as they are.
  Status JSONBlob(int status, std::string body);
  Status String(int status, std::string text);
  Status Blob(int status, std::string_view contentType, std::string body);
  // A streamed body: read fills the buffer and returns the count, 0 at the end. A failure
  // half-way ends the connection; the status already sent stands. With a length the reply
  // carries it (the client can show progress), else it is sent in chunks.
  Status Stream(int status, std::string_view contentType,
                std::function<Result<size_t>(char* buf, size_t n)> read,
                std::optional<uint64_t> length = std::nullopt);
  // A file from disk: type by extension, byte ranges and modification time honoured. A file
  // that does not exist (or a folder, or a link when links are refused) is the error reply 404
  // "Not Found".
  Status File(const std::filesystem::path& path, Links links = Links::kFollow);
  // Content with the file reply's handling of ranges and conditional requests.
  Status Content(std::string_view name, const ContentSource& src);
  Status Redirect(int status, std::string_view location);
  Status NoContent(int status);

  // Writes the error reply for e: an HTTP error gives its status and message, any other
  // error 500 "Internal Server Error". Does nothing once a reply was written.
  void ReplyError(const Error& e);
  bool Replied() const;

  // The Accept-Encoding header of the request (the server keeps replies uncompressed itself).
  const std::string& AcceptEncoding() const;

 private:
  ContextImpl& i_;
};

// The content type for a file name by its extension, "" when unknown.
std::string_view TypeByExtension(std::string_view name);

}  // namespace tessivar::server
