#include "web/app/routes.hpp"

#include <filesystem>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "records/glv/glv.hpp"
#include "records/network/network.hpp"
#include "web/app/shortcut.hpp"
#include "web/app/site.hpp"
#include "web/app/upgrade.hpp"
#include "web/editor/names.hpp"
#include "web/logger/logger.hpp"
#include "web/server/context.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::app {

namespace fs = std::filesystem;

namespace {
bool separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

fs::path storePath(const std::string& base) { return fs::path(std::string(editor::kStorageFolder)) / base; }
}  // namespace

std::string StoreName(std::string_view name) {
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // a volume name
#endif
  while (!name.empty() && separator(name.back())) name.remove_suffix(1);
  size_t at = name.size();
  while (at > 0 && !separator(name[at - 1])) --at;
  std::string base(name.substr(at));
  if (base.empty() || base == "." || base == "..") return {};
  return base;
}

void InstallRoute(server::Group& g) {
  g.GET("/install", [](server::Context& c) -> Status {
    const Status st = CreateShortcut("Tessivar");
    if (!st) return c.String(406, "Error" + st.error().Message());
    return c.String(200, "Created");
  });
}

void Routes(server::Group& g, server::Group& file) {
  g.GET("/crashed", [](server::Context& c) { return c.JSON(200, json::Json(logger::Crashed())); });
  // The change log, as text that the application reads as JSON; nothing when the site cannot
  // be reached.
  g.GET("/upgrade/info", [](server::Context& c) {
    Result<std::string> body = network::Download(SiteURL("download/changelog-tessivar.json"));
    return c.String(200, body ? *body : std::string());
  });
  g.GET("/upgrade/status", [](server::Context& c) { return c.JSON(200, json::Json{{"upgrading", false}}); });
  // The version in the path is not used: the check only stores what the site says.
  g.GET("/upgrade/go/:version", [](server::Context& c) {
    const int64_t current = glv::Get().Status.Version;
    BackgroundTasks().Start([current] { VersionUpdateDetails(current); }, "upgrade check");
    return c.Redirect(302, "/");
  });

  // The store holds only files that it wrote itself: a link or anything else planted in the
  // folder is never followed, neither to read nor to write.
  file.GET("/load/:file", [](server::Context& c) -> Status {
    const std::string base = StoreName(c.Param("file"));
    if (base.empty()) return c.File(storePath("."));  // a folder: answered as not found
    return c.File(storePath(base), server::Links::kRefuse);
  });
  file.POST("/save/:file", [](server::Context& c) -> Status {
    const std::string base = StoreName(c.Param("file"));
    std::error_code ec;
    fs::create_directories(std::string(editor::kStorageFolder), ec);  // a failure shows in the write
    // A declared length over the limit is refused before anything is read, an undeclared one
    // as soon as it passes the limit.
    Result<std::string> body = c.Body(kMaxStoredFile);
    if (!body) {
      if (body.error().Is(server::ErrBodyTooLarge()))
        return c.String(server::StatusOf(body.error().Kind()), "the file is larger than the store takes");
      return c.String(500, body.error().Message());
    }
    if (base.empty()) return c.String(500, "open " + storePath(c.Param("file")).string() + ": is a directory");
    const fs::path path = storePath(base);
    const auto old = os::LinkStat(path.string());
    if (old && old->kind != os::Kind::kFile) return c.String(500, "open " + path.string() + ": not a regular file");
    // Written beside the old file and renamed over it: a failed save keeps the old content.
    const Status st = ReplaceFileAtomic(path.string(), *body);
    if (!st) return c.String(500, st.error().Message());
    if (!old) (void)os::SetMode(path.string(), 0644);
    return c.String(200, "Done");
  });
}

}  // namespace tessivar::app
