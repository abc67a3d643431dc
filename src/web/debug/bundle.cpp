#include "web/debug/bundle.hpp"

#include <filesystem>
#include <mutex>
#include <random>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/os/threads.hpp"
#include "core/compress/zip_writer.hpp"
#include "core/mlog/mlog.hpp"
#include "records/button/button.hpp"
#include "records/glv/glv.hpp"
#include "records/network/network.hpp"
#include "web/app/site.hpp"

namespace tessivar::debug {

namespace {
template <typename T>
setting::WriteFn record(const T& v) {
  return [&v](json::Writer& w) { field::Codec<T>::Write(v, w, field::Empty::kNull); };
}

// A list record: {"List": [...]}, null when empty.
template <typename T>
setting::WriteFn list(const std::vector<T>& v) {
  return [&v](json::Writer& w) {
    w.BeginObject().Key("List");
    field::Codec<std::vector<T>>::Write(v, w, field::Empty::kNull);
    w.EndObject();
  };
}
}  // namespace

void DebugStruct::AddJSON(std::string name, const setting::WriteFn& write) {
  Result<std::string> text = setting::Encode(write);
  Files.push_back({std::move(name), text ? std::move(*text) : std::string()});
}

void DebugStruct::AddText(std::string name, std::string body) { Files.push_back({std::move(name), std::move(body)}); }

void DebugStruct::AddFileName(const std::string& path, std::string name) {
  const auto st = os::Stat(path);
  const uint64_t size = st ? st->size : 0;
  if (size > kMaxAddedFile) return;
  Result<std::string> body = ReadFile(path);
  if (!body) return;
  if (body->size() > kKeptTail) body->erase(0, body->size() - kKeptTail);
  Files.push_back({std::move(name), std::move(*body)});
}

void DebugStruct::AddFile(const std::string& path) {
  AddFileName(path, std::filesystem::path(path).filename().string());
}

Result<std::string> DebugStruct::Get() const {
  std::string out;
  compress::ZipWriter z(
      [&out](const char* d, size_t n) -> Status {
        out.append(d, n);
        return Ok();
      },
      6, 64 * 1024);
  for (const FileStruct& f : Files) {
    TESSIVAR_TRY(z.Begin(compress::ZipMember{f.Name}));
    TESSIVAR_TRY(z.Write(f.Body.data(), f.Body.size()));
  }
  TESSIVAR_TRY(z.Finish());
  return out;
}

std::string TermLog::Content() {
  std::unique_lock lk(mu_);
  return text_;
}

void TermLog::Append(std::string_view s) {
  std::unique_lock lk(mu_);
  text_.append(s);
}

TermLog& Term() {
  static TermLog* t = new TermLog();
  return *t;
}

std::string StackTraces() {
  std::string out;
  bool first = true;
  for (const os::ThreadStack& t : os::AllThreadStacks(64)) {
    if (out.size() >= kMaxStack) break;
    if (!first) out += "\n";
    out += "task " + std::to_string(t.id) + " \"" + t.name + "\"";
    if (first) out += " (the request's own)";
    if (!t.answered) out += " (did not answer)";
    out += ":\n";
    for (size_t i = 0; i < t.frames.size() && out.size() < kMaxStack; ++i) (out += t.frames[i]) += "\n";
    first = false;
  }
  if (out.size() > kMaxStack) out.resize(kMaxStack);
  return out;
}

Result<std::string> Debug(std::string_view title, std::string_view text) {
  glv::Records& g = glv::Get();
  DebugStruct d;
  d.AddJSON("zuvo.conf.machine.json", record(g.Config));
  d.AddJSON("zuvo.conf.profiles.json", list(g.Profiles.List));
  d.AddJSON("zuvo.conf.plates.json", list(g.Plates.List));
  d.AddJSON("zuvo.conf.status.json", record(g.Status));
  const button::ButtonsList buttons;  // the panel's buttons: none in this program
  d.AddJSON("zuvo.conf.buttons.json", list(buttons.List));
  d.AddJSON("zuvo.conf.plate.json", [&g](json::Writer& w) {
    field::Codec<std::shared_ptr<plate::PlateStruct>>::Write(g.Plate, w, field::Empty::kNull);
  });
  d.AddJSON("zuvo.conf.stat.json", record(g.Stats));
  if (!title.empty() || !text.empty()) {
    const std::string message = std::string(title) + "\n" + std::string(text);
    d.AddJSON("message.txt", [&message](json::Writer& w) { w.String(message); });
  }
  d.AddText("zuvo.terminal.log", Term().Content());
  d.AddText("zuvo.mem.log", mlog::Display());
  d.AddText("zuvo.build.txt", g.Status.Build + ":" + std::to_string(g.Status.Version));
  d.AddText("zuvo.stack", StackTraces());
  d.AddFile("db/tracking.db");
  return d.Get();
}

void Send(std::string_view title, std::string_view text) {
  Result<std::string> zip = Debug(title, text);
  if (!zip) {
    mlog::Add("debug", mlog::kError, "Error preparing debug file", zip.error());
    return;
  }
  std::random_device rd;
  std::mt19937_64 rng(rd());
  char boundary[33];
  std::snprintf(boundary, sizeof boundary, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  std::string body = std::string("--") + boundary +
                     "\r\nContent-Disposition: form-data; name=\"debug\"; filename=\"debug.zip\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  body += *zip;
  body += std::string("\r\n--") + boundary + "--\r\n";
  // The upload has a time-out (a site that never answers would keep the task forever).
  Result<network::Response> r = network::Curl()->Post(app::SiteURL("debug"), body,
                                                      std::string("multipart/form-data; boundary=") + boundary,
                                                      network::kUploadTimeout);
  if (!r) mlog::Add("debug", mlog::kError, "Upload failed", r.error());
}

}  // namespace tessivar::debug
