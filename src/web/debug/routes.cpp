#include "web/debug/routes.hpp"

#include <chrono>

#include "core/mlog/mlog.hpp"
#include "records/glv/glv.hpp"
#include "records/network/network.hpp"
#include "web/app/upgrade.hpp"
#include "web/debug/bundle.hpp"
#include "web/debug/perm.hpp"
#include "web/debug/profile.hpp"
#include "web/server/context.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::debug {

namespace {
// The reply side of network::Serve over the request context.
class ContextReply : public network::Reply {
 public:
  explicit ContextReply(server::Context& c) : c_(c) {}
  void Header(const std::string& name, const std::string& value) override { c_.SetHeader(name, value); }
  Status Write(int status, std::string_view data) override {
    return c_.Blob(status, "application/zip", std::string(data));
  }

 private:
  server::Context& c_;
};

std::string downloadName() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "obrelux.debug." + std::to_string(ns) + ".zip";
}
}  // namespace

void Routes(server::Server& s) {
  server::Group root = s.Root();
  const std::vector<server::Middleware> gated = {perm::Auth(), perm::DenyDemo()};
  const std::vector<server::Middleware> demo = {perm::DenyDemo()};

  root.GET(
      "/debug",
      [](server::Context& c) -> Status {
        Result<std::string> zip = Debug("", "");
        if (!zip) {
          mlog::Add("debug", mlog::kError, "Error preparing debug file", zip.error());
          // An empty success would look like a bundle to the browser: say what failed.
          return Fail(server::HTTPError(500, zip.error().Message()));
        }
        ContextReply reply(c);
        const Status st = network::Serve(reply, downloadName(), *zip);
        if (!st) mlog::Add("debug", mlog::kError, "Network issue", st);
        return st;
      },
      gated);
  root.GET(
      "/debug/verbose",
      [](server::Context& c) {
        mlog::SetVerbose(true);
        return c.Redirect(302, "/");
      },
      demo);
  root.GET(
      "/debug/send",
      [](server::Context& c) {
        app::BackgroundTasks().Start([] { Send("", ""); }, "debug upload");
        return c.Redirect(302, "/");
      },
      demo);
  root.GET(
      "/debug/dismiss",
      [](server::Context& c) {
        glv::Get().Status.DismissPanic();
        return c.Redirect(302, "/");
      },
      demo);
  root.GET(
      "/debug/performance/:type",
      [](server::Context& c) {
        (void)ToggleProfile(c.Param("type"));
        return c.Redirect(302, "/");
      },
      demo);
  root.GET("/log", [](server::Context& c) { return c.String(200, mlog::Display()); });
}

}  // namespace tessivar::debug
