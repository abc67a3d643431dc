#include "slicing/job/progress/progress.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "records/task/task.hpp"
#include "slicing/job/engine/engine.hpp"

namespace tessivar::progress {

namespace {

json::OrderedJson faultyJSON(const std::vector<FaultyLayer>& list) {
  json::OrderedJson a = json::OrderedJson::array();
  for (const FaultyLayer& f : list) {
    json::OrderedJson e;
    e["layer"] = f.Layer;
    e["height"] = f.Height;
    a.push_back(std::move(e));
  }
  return a;
}

int64_t percent(int64_t layer, int64_t count) {
  if (count <= 0) return 0;
  return std::clamp<int64_t>(layer, 0, count) * 100 / count;
}

}  // namespace

json::OrderedJson MonitorStruct::Info() const {
  // One copy of the newest job's record gives both the map and the job it belongs to.
  const run::Progress newest = run::Newest();
  json::OrderedJson j = handle_->Info(newest);
  // The newest job's record reaches its last layer before the job's plate and area files
  // are written: 100 % waits for the job's end.
  const std::string& id = newest.task_id;
  if (const auto [known, end] = JobTable().StateOf(id); known) {
    if (end && !end->Whole) {
      j["error"] = end->Error;
    } else if (!end && j["percentage"].get<std::string>() == "100") {
      j["percentage"] = "99";
    }
  }
  j["url"] = "";
  std::shared_lock lk(mu_);
  j["plateID"] = std::to_string(plateID_);
  return j;
}

MonitorStruct& Monitor() {
  static MonitorStruct m;
  return m;
}

std::vector<FaultyLayer> FaultyLayersOf(const run::Job& job) {
  const std::vector<int64_t> layers = job.Faulty();
  std::vector<FaultyLayer> out;
  out.reserve(layers.size());
  // The height of the layer's top, as the layer viewer names it: a uniform layer is cut in
  // its middle, a planned one at its top.
  const std::shared_ptr<const description::JobSpec> d = job.Planned();
  const float half = d->layers.heights_mm.empty() ? float(d->layers.thickness_um / 2000) : 0.0f;
  for (int64_t l : layers) out.push_back({l, description::LayerToZ(*d, l) + half});
  return out;
}

void Jobs::Begin(const std::string& id, const std::shared_ptr<run::Job>& o) {
  run::ShowProgressOf(o);
  std::unique_lock lk(mu_);
  // A task id names one job: a new job with the same id replaces the old one's entry.
  if (!id.empty()) std::erase_if(list_, [&](const Entry& e) { return e.id == id; });
  const std::string& path = o->Description().output.folder;
  std::erase_if(list_, [&](const Entry& e) { return e.path == path; });
  list_.push_back({id, path, o, std::nullopt});
  // Only ended jobs are forgotten, the oldest first.
  for (size_t i = 0; list_.size() > kMaxKept && i < list_.size();) {
    if (list_[i].end) list_.erase(list_.begin() + ptrdiff_t(i));
    else ++i;
  }
}

void Jobs::End(const std::shared_ptr<run::Job>& o, const Status& result) {
  JobEnd end;
  const run::Progress p = o->Snapshot();
  end.LayerCount = p.layers;
  end.LayerID = p.layer;
  end.Faulty = FaultyLayersOf(*o);
  if (o->HasWriteError()) {
    end.Error = "could not write the job's files: " + o->WriteError();
  } else if (!result) {
    end.Error = result.error().Message();
    if (o->Ctl().Cancelled()) end.Error = "slicing canceled";
  }
  end.Whole = end.Error.empty();
  std::unique_lock lk(mu_);
  for (Entry& e : list_)
    if (e.running == o) {
      e.running.reset();
      e.end = std::move(end);
      return;
    }
}

const Jobs::Entry* Jobs::byID(const std::string& id) const {
  if (id.empty()) return nullptr;
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

std::pair<bool, std::optional<JobEnd>> Jobs::StateOf(const std::string& id) const {
  std::shared_lock lk(mu_);
  const Entry* e = byID(id);
  if (!e) return {false, std::nullopt};
  return {true, e->end};
}

std::optional<json::OrderedJson> Jobs::Info(const std::string& id) const {
  std::shared_lock lk(mu_);
  const Entry* e = byID(id);
  if (!e) return std::nullopt;
  json::OrderedJson j;
  int64_t layer = 0, count = 0;
  std::vector<float> thicknesses;
  int64_t plate = 0;
  if (e->running) {
    const run::Progress p = e->running->Snapshot();
    layer = p.layer;
    count = p.layers;
    thicknesses = p.heights_mm;
    plate = p.plate_id;
  } else {
    layer = e->end->LayerID;
    count = e->end->LayerCount;
  }
  // 100 % is a whole job, and only a whole job.
  const bool whole = e->end && e->end->Whole;
  const int64_t pct = whole ? 100 : std::min<int64_t>(percent(layer, count), 99);
  j["done"] = e->end.has_value();
  j["error"] = e->end ? e->end->Error : std::string();
  j["faultyLayers"] = faultyJSON(e->end ? e->end->Faulty : FaultyLayersOf(*e->running));
  j["layerCount"] = count;
  j["layerID"] = layer;
  j["path"] = e->path;
  j["percentage"] = std::to_string(pct);
  j["plateID"] = plate;
  j["running"] = "0";
  if (thicknesses.empty()) j["thicknesses"] = nullptr;
  else j["thicknesses"] = thicknesses;
  j["url"] = "";
  return j;
}

std::optional<std::string> Jobs::Refusal(const std::string& folder) const {
  std::shared_lock lk(mu_);
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    if (it->path != folder) continue;
    if (!it->end) return std::string("the slicing job is not finished yet");
    if (!it->end->Whole) return "the slicing job failed: " + it->end->Error;
    return std::nullopt;
  }
  return std::nullopt;
}

Jobs& JobTable() {
  static Jobs* j = new Jobs();  // outlives every job task
  return *j;
}

}  // namespace tessivar::progress
