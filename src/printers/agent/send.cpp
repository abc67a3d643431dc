#include "printers/agent/send.hpp"

#include <chrono>
#include <filesystem>
#include <random>

#include "core/base/num.hpp"
#include "core/os/os.hpp"
#include "core/compress/compress.hpp"
#include "printers/agent/host.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/task/task.hpp"

namespace tessivar::agent {
namespace {

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// A quoted header parameter: backslashes and quotes escaped, CR and LF dropped (they would
// end the part's header).
std::string quotedParam(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string newBoundary() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string b;
  for (int i = 0; i < 30; ++i) {
    const unsigned v = rd() & 0xFF;
    b += hex[v >> 4];
    b += hex[v & 15];
  }
  return b;
}

}  // namespace

Result<std::string> JobFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path c = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(c, ec) || !jobfolder::Registered(c))
    return Error::Wrap("", ErrNotJobFolder(), ": " + folder);
  return c.string();
}

const Error& ErrNotJobFolder() {
  static const Error e = Error::Sentinel("not a job folder of this system").WithKind(ErrorKind::kNotFound);
  return e;
}

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t ProgressWriter::Write(std::string_view chunk) {
  bytesWritten += int64_t(chunk.size());
  const int64_t now = Now();
  if (now - lastUpdate > updatePeriod) {
    // A folder of size 0 stays at the level of the started zip instead of dividing by zero.
    const int level = Size > 0 ? SaturatingCast<int>(double(bytesWritten) * 90 / double(Size)) : 0;
    task::StartProgress(ID, level > 90 ? 100 : level + 10);
    lastUpdate = now;
  }
  return chunk.size();
}

std::pair<int64_t, Status> DirSize(const std::string& folder) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return {0, SysError("walk " + folder + ": ", ec.value())};
  for (; it != end; it.increment(ec)) {
    if (ec) return {total, SysError("walk " + folder + ": ", ec.value())};
    const auto st = os::LinkStat(it->path().string());
    if (!st) continue;
    if (st->kind != os::Kind::kFolder) total += int64_t(st->size);
  }
  if (ec) return {total, SysError("walk " + folder + ": ", ec.value())};
  return {total, Ok()};
}

Result<std::pair<std::string, std::string>> UploadBody(Pipe::Reader& zip, const std::string& name,
                                                       const std::string& profileID,
                                                       ProgressWriter& progress) {
  const std::string b = newBoundary();
  std::string body;
  const auto field = [&](std::string_view key, std::string_view value) {
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + std::string(key) + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  field("Path", name);
  field("ProfileID", profileID);
  body += "--" + b + "\r\nContent-Disposition: form-data; name=\"ZipFile\"; filename=\"" +
          quotedParam(baseName(name) + ".obrelux") + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::string chunk(64 * 1024, '\0');
  while (true) {
    auto n = zip.Read(chunk.data(), chunk.size());
    if (!n) return n.error();
    if (*n == 0) break;
    const std::string_view c(chunk.data(), *n);
    progress.Write(c);
    body += c;
  }
  body += "\r\n--" + b + "--\r\n";
  return std::pair{std::move(body), "multipart/form-data; boundary=" + b};
}

Status UploadFile(const std::string& folder, std::string_view host, Pipe::Reader& zip,
                  const std::string& name, const std::string& profileID, const std::string& taskID) {
  ProgressWriter pw;
  pw.Size = DirSize(folder).first;
  pw.ID = taskID;
  auto body = UploadBody(zip, name, profileID, pw);
  if (!body) return body.error();
  return PostPlate(Current(), host, body->first, body->second, taskID);
}

Result<std::map<std::string, std::string>> SliceSend(const std::string& folder, std::string_view host,
                                                      const std::string& profileID,
                                                      const std::string& name, const std::string& taskID) {
  auto dir = JobFolder(folder);
  if (!dir) return dir.error();
  if (auto h = ParseHost(host); !h) return Error::Wrap("could not upload file onto printer: ", h.error());
  // Links are left out: the archive holds only what is inside the folder.
  std::unique_ptr<Pipe::Reader> zip = compress::FolderAsReader(*dir, compress::Links::kSkip);
  if (!zip) return Error(ErrorKind::kInternal, "could not zip folder: cannot start the archive");
  task::Progress(taskID, 10);
  if (Status st = UploadFile(*dir, host, *zip, name, profileID, taskID); !st)
    return Error::Wrap("could not upload file onto printer: ", st.error());
  return std::map<std::string, std::string>{{"file", name}};
}

}  // namespace tessivar::agent
