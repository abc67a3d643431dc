#include "slicing/job/engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "core/base/trace.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"

namespace tessivar::engine {

namespace {

struct ProgressState {
  std::mutex mu;
  std::shared_ptr<format::Options> job;  // the newest job; keeps its record alive
};

ProgressState& progress() {
  static ProgressState p;
  return p;
}

void setProgress(std::shared_ptr<format::Options> o) {
  std::lock_guard lk(progress().mu);
  progress().job = std::move(o);
}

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

int toInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

}  // namespace

format::Info Progress() {
  std::lock_guard lk(progress().mu);
  if (!progress().job) return format::Info{};
  return static_cast<const format::Info&>(*progress().job);
}

void ShowProgressOf(std::shared_ptr<format::Options> o) { setProgress(std::move(o)); }

void WithProgressLock(const std::function<void()>& fn) {
  std::lock_guard lk(progress().mu);
  fn();
}

void RaiseProgress(const format::Info* info, int64_t layer) {
  std::lock_guard lk(progress().mu);
  auto* i = const_cast<format::Info*>(info);
  if (layer > i->LayerID) i->LayerID = layer;
}

Engine::Engine(std::shared_ptr<format::Options> o, mesh::Mesh m)
    : Slicer(std::move(m)), Options(std::move(o)) {}

Planner::Publish Engine::publish() {
  return [o = Options.get()](std::vector<float> l) {
    WithProgressLock([&] { o->DynamicThickness = std::move(l); });
  };
}

Result<std::shared_ptr<Engine>> Engine::New(std::shared_ptr<format::Options> o, mesh::Mesh m) {
  if (!o) return Fail("no slicing options");
  if (o->LayerCount > kMaxLayers)
    return Fail(ErrorKind::kTooLarge, "too many layers: " + std::to_string(o->LayerCount) + ", at most " +
                std::to_string(kMaxLayers));
  {
    const auto [w, h] = o->DisplayDataSize();
    if (w > 0 && h > 0 && (w > kMaxCanvasBytes / 4 / h))
      return Fail(ErrorKind::kTooLarge, "screen too large: " + std::to_string(o->PWidth) + " x " +
                  std::to_string(o->PHeight) + " px");
  }
  std::shared_ptr<Engine> e(new Engine(o, std::move(m)));
  format::Options& opt = *o;
  Error archiveErr;
  bool archiveFailed = false;
  if (opt.ExportType == machine::LayerExport::kArchive) {
    auto st = compress::NewStorage(opt.ExportPath);
    if (st) {
      opt.DFile = std::shared_ptr<compress::Storage>(std::move(*st));
    } else {
      archiveFailed = true;
      archiveErr = st.error();
    }
  }
  // The options were built with a table, written in the options file before the job's folder
  // and layer count were known. The job takes it over when nothing else holds it and no job
  // has written to it; anything else (an earlier job's results) keeps its own.
  if (opt.Area && opt.Area.use_count() == 1 && opt.Area->Untouched())
    opt.Area->Reset(opt.PlateID, opt.OutputPath, opt.LayerCount);
  else
    opt.Area = std::make_shared<area::AreaStruct>(opt.PlateID, opt.OutputPath, opt.LayerCount);
  const auto [w, h] = opt.DisplayDataSize();
  e->aa = std::make_shared<smoothing::AntiAlias>(toInt(w), toInt(h), toInt(opt.LayerCount), 2,
                                          opt.FillColorRGB.B, &opt.KillKey);
  e->Guard = std::make_shared<guard::Guard>(toInt(w), toInt(h), opt.DisableValidator,
                                            toInt(opt.LayerCount), 2, opt.FillColorRGB.B,
                                            &opt.KillKey, opt.XRes);
  setProgress(o);
  if (archiveFailed) return archiveErr;
  return e;
}

Engine::~Engine() {
  // The tasks use this engine: they end before any member goes.
  pool_.reset();
  Background.Wait();
}

void Engine::Start(const std::string& type) {
  Options->SetRunning(true);
  FileType = type;
  if (Options->SliceFromZero)
    mlog::Add(type, mlog::kNotice, "Slicing file from zero not from minimum Z height.");
}

void Engine::Done() {
  Options->SetRunning(false);
  mlog::Add("Engine", mlog::kDebug, "Sliced");
}

std::pair<bool, int64_t> Engine::SliceFile(const std::string& type) {
  format::RunningScope running(*Options);
  Start(type);
  struct DoneOnExit {
    Engine* e;
    ~DoneOnExit() { e->Done(); }
  } done{this};
  format::Options& o = *Options;
  if (!o.Boundary || o.Boundary->ZMax <= o.Boundary->ZMin) {
    mlog::Add(type, mlog::kError, "Boundary not exists.");
    return {false, 0};
  }
  o.PackMultiCure();
  if (o.IsKilled()) return {false, o.LayerCount};
  ProcessMultiThickness();
  AdaptiveSlicing();
  WithProgressLock([&] { o.UpdateLayerCount(); });
  const int64_t layers = o.CountLayers();
  if (layers > kMaxLayers) {
    mlog::Add(type, mlog::kError, "Too many layers:", layers, "at most", kMaxLayers);
    return {false, 0};
  }
  // The hand-over's last layer must be the job's last layer as planned.
  aa->SetTotalLayers(toInt(layers));
  const auto [n, ok] = RenderLayers(0);
  return {ok, n};
}

void Engine::preparePool() {
  concurrent = workers::Cores();
  // A layer parked for its successor keeps its canvas: the successor needs another one.
  if (Options->AntiAlias3D) concurrent = std::max(concurrent, 2);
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
  if (Described) {
    // What only the job knows: the planned layer heights and where the multi-cure copies went.
    auto s = std::make_shared<description::JobSpec>(*Described);
    s->layers.heights_mm = Options->DynamicThickness;
    s->multi_cure = Options->MC;
    description_ = std::move(s);
  } else {
    description_ = description::FromOptions(*Options);
  }
  auto sink = std::make_shared<layer::Sink>();
  sink->Area = Options->Area;
  sink->Archive = Options->DFile;
  sink->WriteFailed = [o = Options.get()](const std::string& cause) { o->AddWriteError(cause); };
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

std::span<uint8_t> Engine::Render(layer::LayerDrawer& d) {
  d.Render(*aa);
  RaiseProgress(Options.get(), d.LayerID);
  return d.Pix();
}

void Engine::Rasterize(layer::LayerDrawer& d) {
  d.Rasterize(*aa);
  RaiseProgress(Options.get(), d.LayerID);
}

std::vector<poly::Polygon> Engine::Layer(int n, float z) {
  auto [s, e] = Slicer.AtHeightBiDir(z, 0, 0);
  layer::LayerDrawer d = NewLayer(n, nullptr);
  Slicer.SliceLayer(
      d, [&d](point::Points p, bool f, bool x) { d.SegmentRaster(p, f, x); }, n, z, s, e);
  return d.Polygons;
}

std::pair<float, float> Engine::MultiPassLoad(int n) const {
  const float top = Options->Boundary ? Options->Boundary->ZMax : 0.0f;
  return {Options->LayerToZ(std::max(n, 1)), top};
}

std::pair<int64_t, bool> Engine::RenderLayers(int64_t first) {
  format::Options& o = *Options;
  mlog::Add(FileType, mlog::kNotice, o.IsMono() ? "Rendering Layers in mono mode" : "Rendering Layers");
  preparePool();
  describe();
  const int64_t count = o.CountLayers();
  uint32_t ws = 0, we = 0;
  // A job whose files cannot be written (a full disk) stops: it can only end failed.
  // The control is cancelled by a kill and by the job's task id.
  auto stop = [&] { return o.IsKilled() || o.HasWriteError() || o.Ctl.Cancelled(); };
  int64_t i = std::max<int64_t>(first, 1);
  bool stopped = false;
  for (; i <= count; ++i) {
    if (stop()) {
      stopped = true;
      break;
    }
    // Resume, a kill and a cancel record all signal the wake-up.
    if (o.Ctl.Paused()) task::Await([&] { return !o.Ctl.Paused() || stop(); });
    if (stop()) {
      stopped = true;
      break;
    }
    if (i < o.StartLayer) {
      aa->Absent(int(i));
      continue;
    }
    const float z = o.LayerToZ(i);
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
  Options->KillKey.store(true);
  task::Signal();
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
    if (!ok) Options->AddFaulty(it->n);
    const auto t1 = Clock::now();
    Times.Slice += nanosSince(t0);
    drew = d.Draw(*aa);
    Times.Fill += nanosSince(t1);
  } catch (const std::exception& e) {
    mlog::Add("Render", mlog::kError, "Layer", it->n, "failed:", e.what());
    it->failed = true;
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
    }
    Times.Finish += nanosSince(t);
  }
  RaiseProgress(Options.get(), it->n);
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
