#include "web/task/routes.hpp"

#include <map>
#include <string>

#include "slicing/job/progress/progress.hpp"
#include "web/server/context.hpp"

namespace tessivar::task {

namespace {
// The layer thicknesses are float32 values: written in their shortest float32 text (0.05), not
// in the expansion of the double they are held in.
void writeValue(json::Writer& w, const json::OrderedJson& v) {
  if (v.is_number_float()) {
    w.Float32(float(v.get<double>()));
  } else if (v.is_object()) {
    w.BeginObject();
    for (auto it = v.begin(); it != v.end(); ++it) {
      w.Key(it.key());
      writeValue(w, it.value());
    }
    w.EndObject();
  } else if (v.is_array()) {
    w.BeginArray();
    for (const auto& x : v) writeValue(w, x);
    w.EndArray();
  } else {
    w.Value(v);
  }
}
}  // namespace

void Routes(server::Group& g, Registry& r) {
  Registry* reg = &r;
  // SliceJSON: the newest job's progress map, keys in byte order.
  // With a task id ("id" in the query) it is that job's own progress and end instead: a
  // client follows its own job, not whichever started last.
  g.GET("/printer/slice/progress", [](server::Context& c) -> Status {
    const std::string id = c.Query("id");
    json::OrderedJson info;
    if (id.empty()) {
      info = progress::Monitor().Info();
    } else if (auto job = progress::JobTable().Info(id)) {
      info = std::move(*job);
    } else {
      info = {{"done", false}, {"error", "no slicing job has this task id"}, {"layerCount", 0},
              {"layerID", 0}, {"percentage", "0"}};
    }
    std::map<std::string, const json::OrderedJson*> sorted;
    for (auto it = info.begin(); it != info.end(); ++it) sorted[it.key()] = &it.value();
    c.SetHeader("Access-Control-Allow-Origin", "*");
    return c.JSONWith(200, [&](json::Writer& w) {
      w.BeginObject();
      for (const auto& [key, v] : sorted) {
        w.Key(key);
        writeValue(w, *v);
      }
      w.EndObject();
    });
  });
  // cancelTask: any id is accepted, also one that no request uses yet.
  g.GET("/cancel/:id", [reg](server::Context& c) -> Status {
    reg->Cancel(c.Param("id"));
    return c.String(200, "Done");
  });
  // taskProgress.
  g.GET("/progress/:id", [reg](server::Context& c) -> Status {
    return c.JSON(200, json::Json(reg->Progress(c.Param("id"), 0)));
  });
  // taskDetailedProgress.
  g.GET("/progress/details/:id", [reg](server::Context& c) -> Status {
    const auto [progress, speed] = reg->DetailedProgress(c.Param("id"), 0);
    return c.JSON(200, json::Json{{"Percentage", std::to_string(progress)}, {"Text", speed}});
  });
}

}  // namespace tessivar::task
