#include "slicing/job/engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "core/trace/trace.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"

namespace tessivar::engine {

namespace {

int64_t nanosSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// Zeroes a pooled image. Most of a layer image is still black from the last layer, and
// reading a block is cheaper than writing it, so only blocks holding something are written.
void clearPixels(std::vector<uint8_t>& pix) {
  constexpr size_t kBlock = 4096;
  uint8_t* p = pix.data();
  const size_t n = pix.size();
  size_t at = 0;
  for (; at + kBlock <= n; at += kBlock) {
    uint64_t any = 0;
    for (size_t k = 0; k < kBlock; k += 8) {
      uint64_t w;
      std::memcpy(&w, p + at + k, 8);
      any |= w;
    }
    if (any) std::memset(p + at, 0, kBlock);
  }
  if (at < n) std::memset(p + at, 0, n - at);
}

// Zeroes the box r of a pooled image whose bytes outside r are zero already.
void clearBox(image::Image& img, image::Rectangle r) {
  const image::Rectangle b = img.Bounds();
  if (r.Empty()) return;
  if (r == b) {
    clearPixels(img.Pix());
    return;
  }
  const size_t bpp = size_t(image::BytesPerPixel(img.ColorModel()));
  const size_t stride = size_t(img.Stride());
  uint8_t* p = img.Pix().data();
  const size_t from = size_t(r.Min.X - b.Min.X) * bpp, n = size_t(r.Dx()) * bpp;
  for (int y = r.Min.Y; y < r.Max.Y; ++y) std::memset(p + size_t(y - b.Min.Y) * stride + from, 0, n);
}

}  // namespace

Engine::Engine(std::shared_ptr<run::Job> job, mesh::Mesh m) : Slicer(std::move(m)), Job(std::move(job)) {}

Planner::Publish Engine::publish() {
  return [this](std::vector<float> l) { Job->SetHeights(std::move(l)); };
}

Result<std::shared_ptr<Engine>> Engine::New(std::shared_ptr<run::Job> job, mesh::Mesh m) {
  if (!job) return Fail("no slicing job");
  // The layers lie where the description's placement puts the mesh's own box (a description
  // made for the plate's box is placed again).
  const boundary::Boundaries box = m.Boundaries ? *m.Boundaries : boundary::Boundaries();
  auto placed = std::make_shared<const description::JobSpec>(description::Placed(job->Description(), box));
  const description::JobSpec& d = *placed;
  // The count the job was answered with sizes what is sized before planning.
  const int64_t layers = job->Snapshot().layers;
  if (layers > kMaxLayers)
    return Fail(ErrorKind::kTooLarge, "too many layers: " + std::to_string(layers) + ", at most " +
                std::to_string(kMaxLayers));
  const auto [w, h] = description::DisplayDataSize(d);
  if (w > 0 && h > 0 && (w > kMaxCanvasBytes / 4 / h))
    return Fail(ErrorKind::kTooLarge, "screen too large: " + std::to_string(d.screen.width_px) + " x " +
                std::to_string(d.screen.height_px) + " px");
  std::shared_ptr<Engine> e(new Engine(job, std::move(m)));
  e->Placed = placed;
  e->Plan = d.planning;
  job->SetPlanned(placed);
  Error archiveErr;
  bool archiveFailed = false;
  if (d.output.type == machine::LayerExport::kArchive) {
    auto st = compress::NewStorage(d.output.archive);
    if (st) {
      job->Archive = std::shared_ptr<compress::Storage>(std::move(*st));
    } else {
      archiveFailed = true;
      archiveErr = st.error();
    }
  }
  job->Area = std::make_shared<area::AreaStruct>(d.plate_id, d.output.folder, layers);
  using description::ClampedInt;
  e->aa = std::make_shared<smoothing::AntiAlias>(ClampedInt(w), ClampedInt(h), ClampedInt(layers), 2,
                                                 d.colours.fill.B, job->StopFlag());
  e->Guard = std::make_shared<guard::Guard>(ClampedInt(w), ClampedInt(h), d.disable_validator,
                                            ClampedInt(layers), 2, d.colours.fill.B, job->StopFlag(),
                                            d.screen.pixel_x_um);
  run::ShowProgressOf(job);
  if (archiveFailed) return archiveErr;
  return e;
}

Engine::~Engine() {
  // The tasks use this engine: they end before any member goes.
  pool_.reset();
  Background.Wait();
}

void Engine::Start(const std::string& type) {
  FileType = type;
  if (Placed->planning.from_zero)
    mlog::Add(type, mlog::kNotice, "Slicing file from zero not from minimum Z height.");
}

void Engine::Done() {
  mlog::Add("Engine", mlog::kDebug, "Sliced");
}

std::pair<bool, int64_t> Engine::SliceFile(const std::string& type) {
  run::RunningScope running(*Job);
  Start(type);
  struct DoneOnExit {
    Engine* e;
    ~DoneOnExit() { e->Done(); }
  } done{this};
  const boundary::Boundaries& box = Placed->model_box;
  if (box.ZMax <= box.ZMin) {
    mlog::Add(type, mlog::kError, "Boundary not exists.");
    return {false, 0};
  }
  if (Job->Stopped()) return {false, Job->Snapshot().layers};
  ProcessMultiThickness();
  AdaptiveSlicing();
  describe();
  const int64_t layers = description::CountLayers(*description_);
  const auto [shown, same] = description::LayerCountOf(*description_);
  if (!same) mlog::Add(Plan.type, mlog::kError, "Layer count does not match with height and resolution.", shown, layers);
  Job->SetLayers(shown);
  if (layers > kMaxLayers) {
    mlog::Add(type, mlog::kError, "Too many layers:", layers, "at most", kMaxLayers);
    return {false, 0};
  }
  // The hand-over's last layer must be the job's last layer as planned.
  aa->SetTotalLayers(description::ClampedInt(layers));
  const auto [n, ok] = RenderLayers(0);
  return {ok, n};
}

void Engine::preparePool() {
  concurrent = workers::Cores();
  // A layer parked for its successor keeps its canvas: the successor needs another one.
  if (Placed->smoothing.across_layers) concurrent = std::max(concurrent, 2);
  {
    std::lock_guard lk(poolMu_);
    images_.assign(size_t(concurrent), nullptr);
    dirty_.assign(size_t(concurrent), image::Rectangle{});
    taken_.assign(size_t(concurrent), 0);
  }
  // A layer task holds a canvas from before it is submitted until it ends, so one thread a
  // canvas never leaves a task queued; a layer parked for its successor holds no thread.
  if (!pool_ || pool_->Threads() < concurrent) {
    pool_.reset();  // runs what an earlier pass submitted
    try {
      pool_ = std::make_unique<WorkerPool>(concurrent, "Layer");
    } catch (const std::exception& e) {
      mlog::Add("Render", mlog::kError, "Cannot start layer workers:", e.what());
    }
  }
}

int Engine::selectEmptyCanvas() {
  std::unique_lock lk(poolMu_);
  auto firstFree = [&] { return std::find(taken_.begin(), taken_.end(), 0) - taken_.begin(); };
  // Every canvas comes back: a layer task never waits, and a parked layer is made ready by
  // the next layer, which always finds a canvas of its own.
  if (size_t(firstFree()) == taken_.size()) {
    mlog::Add("Slicer", mlog::kTrace, "Waiting for worker");
    poolCv_.wait(lk, [&] { return size_t(firstFree()) < taken_.size(); });
  }
  const auto i = size_t(firstFree());
  taken_[i] = 1;
  return int(i);
}

void Engine::describe() {
  // What only the job knows: the planned layer heights and where the multi-cure copies went.
  auto s = std::make_shared<description::JobSpec>(*Placed);
  s->layers.heights_mm = Job->Heights();
  s->multi_cure = description::PackMultiCure(*Placed);
  s->planning = Plan;
  description_ = s;
  Job->SetPlanned(std::move(s));
  auto sink = std::make_shared<layer::Sink>();
  sink->Area = Job->Area;
  sink->Archive = Job->Archive;
  sink->WriteFailed = [j = Job.get()](const std::string& cause) { j->AddWriteError(cause); };
  sink_ = std::move(sink);
}

layer::LayerDrawer Engine::NewLayer(int n, std::shared_ptr<image::Image> img) {
  if (!description_) describe();
  layer::LayerDrawer d(n, description_, sink_);
  d.Filename = description_->output.folder + "/" + std::to_string(n) + description_->output.suffix;
  d.Dest = std::move(img);
  d.Distortion = Distortion;
  return d;
}

std::vector<poly::Polygon> Engine::Layer(int n, float z) {
  auto [s, e] = Slicer.AtHeightBiDir(z, 0, 0);
  layer::LayerDrawer d = NewLayer(n, nullptr);
  Slicer.SliceLayer(
      d, [&d](point::Points p, bool f, bool x) { d.SegmentRaster(p, f, x); }, n, z, s, e);
  return d.Polygons;
}

std::pair<float, float> Engine::MultiPassLoad(int n) const {
  const description::JobSpec& d = description_ ? *description_ : *Placed;
  return {description::LayerToZ(d, std::max(n, 1)), d.model_box.ZMax};
}

std::pair<int64_t, bool> Engine::RenderLayers(int64_t first) {
  run::Job& o = *Job;
  mlog::Add(FileType, mlog::kNotice, Placed->screen.Mono() ? "Rendering Layers in mono mode" : "Rendering Layers");
  preparePool();
  if (!description_) describe();
  const description::JobSpec& d = *description_;
  const int64_t count = description::CountLayers(d);
  uint32_t ws = 0, we = 0;
  // A job whose files cannot be written (a full disk) stops: it can only end failed.
  // The control is cancelled by a kill and by the job's task id.
  auto stop = [&] { return o.Stopped() || o.HasWriteError() || o.Ctl().Cancelled(); };
  int64_t i = std::max<int64_t>(first, 1);
  bool stopped = false;
  for (; i <= count; ++i) {
    if (stop()) {
      stopped = true;
      break;
    }
    // Resume, a kill and a cancel record all signal the wake-up.
    if (o.Ctl().Paused()) task::Await([&] { return !o.Ctl().Paused() || stop(); });
    if (stop()) {
      stopped = true;
      break;
    }
    if (i < d.planning.start_layer) {
      aa->Absent(int(i));
      continue;
    }
    const float z = description::LayerToZ(d, i);
    std::tie(ws, we) = Slicer.AtHeight(z, ws, we);
    auto it = std::make_shared<Item>();
    it->n = int(i);
    it->z = z;
    it->start = ws;
    it->end = we;
    it->canvas = selectEmptyCanvas();
    std::shared_ptr<image::Image> img;
    {
      std::lock_guard lk(poolMu_);
      img = images_[size_t(it->canvas)];
      it->dirty = dirty_[size_t(it->canvas)];
    }
    // The pooled image is cleared by the layer's own task, in parallel with the others.
    it->d = std::make_unique<layer::LayerDrawer>(NewLayer(int(i), std::move(img)));
    Workers.TaskAdd();  // the layer, until it is finished
    Workers.WorkerAdd("Layer");
    if (pool_) {
      pool_->Submit([this, it] { runLayer(it); });
    } else {
      runLayer(it);  // no thread to be had: draw it here rather than lose it
    }
  }
  if (stopped) {
    if (o.HasWriteError()) mlog::Add("Slice", mlog::kError, "slicing stopped, a file could not be written:", o.WriteError());
    else mlog::Add("Slice", mlog::kError, "slicing canceled");
    Terminate();
    return {i, false};
  }
  sweep();
  return {count, true};
}

void Engine::Terminate() {
  Job->Stop();
  aa->Kill();
  Guard->Kill();
  sweep();
}

void Engine::ReleaseCanvases() {
  {
    std::lock_guard lk(poolMu_);
    images_.clear();
    images_.shrink_to_fit();
    dirty_.clear();
    taken_.clear();
  }
  // No idle workers are kept between jobs; the next pass starts its own.
  pool_.reset();
}

void Engine::runLayer(std::shared_ptr<Item> it) {
  const trace::Span span("slicing", "layer", "layer", it->n);
  bool drew = false;
  try {
    const auto t0 = Clock::now();
    layer::LayerDrawer& d = *it->d;
    if (d.Dest) clearBox(*d.Dest, it->dirty);
    const bool ok = Slicer.SliceLayer(
        d, [&d](point::Points p, bool f, bool x) { d.SegmentRaster(p, f, x); }, it->n, it->z,
        it->start, it->end);
    if (!ok) Job->AddFaulty(it->n);
    const auto t1 = Clock::now();
    Times.Slice += nanosSince(t0);
    drew = d.Draw(*aa);
    Times.Fill += nanosSince(t1);
  } catch (const std::exception& e) {
    mlog::Add("Render", mlog::kError, "Layer", it->n, "failed:", e.what());
    it->failed = true;
    // A job missing a layer is no job: it stops and ends failed, as when a layer's file fails.
    Job->AddWriteError("layer " + std::to_string(it->n) + ": " + e.what());
    aa->Absent(it->n);
    drew = false;
  }
  handOver(it, drew);
  Workers.WorkerRemove("Layer");
}

void Engine::handOver(std::shared_ptr<Item> it, bool drew) {
  std::vector<std::shared_ptr<Item>> now;
  {
    std::lock_guard lk(parkMu_);
    // Parking and the predecessor's check happen under one lock, so a layer that parks after
    // its successor drew sees itself ready, and a successor that drew after it parked finds it.
    if (drew) {
      if (it->d->HandOverReady(*aa)) now.push_back(it);
      else parked_[it->n] = it;
    }
    auto p = parked_.find(it->n - 1);
    if (p != parked_.end() && p->second->d->HandOverReady(*aa)) {
      now.push_back(p->second);
      parked_.erase(p);
    }
  }
  if (!drew) finish(it, false);
  for (auto& x : now) finish(x, true);
}

void Engine::sweep() {
  std::vector<std::shared_ptr<Item>> now;
  {
    std::lock_guard lk(parkMu_);
    for (auto p = parked_.begin(); p != parked_.end();) {
      if (p->second->d->HandOverReady(*aa)) {
        now.push_back(p->second);
        p = parked_.erase(p);
      } else {
        ++p;
      }
    }
  }
  for (auto& x : now) finish(x, true);
}

void Engine::finish(const std::shared_ptr<Item>& it, bool drew) {
  if (drew) {
    const auto t = Clock::now();
    try {
      it->d->Finish(*aa);
    } catch (const std::exception& e) {
      mlog::Add("Render", mlog::kError, "Layer", it->n, "failed:", e.what());
      it->failed = true;
      Job->AddWriteError("layer " + std::to_string(it->n) + ": " + e.what());
    }
    Times.Finish += nanosSince(t);
  }
  Job->RaiseLayer(it->n);
  {
    std::lock_guard lk(poolMu_);
    if (it->canvas >= 0 && size_t(it->canvas) < taken_.size()) {
      images_[size_t(it->canvas)] = it->d->Dest;
      image::Rectangle left{};
      if (it->d->Dest) left = it->failed ? it->d->Dest->Bounds() : it->d->Drawn();
      dirty_[size_t(it->canvas)] = left;
      taken_[size_t(it->canvas)] = 0;
    }
  }
  poolCv_.notify_one();
  it->d.reset();
  Workers.TaskDone();
}

}  // namespace tessivar::engine
