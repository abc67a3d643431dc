// The render engine: runs one slicing job's layers. It plans the layer heights, then submits
// one task per layer to the job's layer workers (one thread a canvas); the task cuts the mesh
// at the layer's height, draws the loops on a pooled canvas and hands the image to the layer
// drawer's corrections and files.
//
// Threading: a layer's work is split at the cross-layer anti-alias hand-over. A layer task
// cuts and draws its layer; when the layer's finishing step (ramps, corrections, files) can
// run at once it does, otherwise the layer is parked with its canvas and the task ends,
// giving its worker place and thread back. Whoever makes a parked layer ready (the next
// layer's task after drawing, or the job when no further layer comes) finishes it. So no
// task ever waits for another while holding a worker place or thread, and the job moves on
// with one core, with the preview holding places, and with several jobs at once. At least two
// canvases exist when the hand-over is on, so the next layer can always be drawn while one is
// parked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "slicing/corrections/smoothing/smoothing.hpp"
#include "slicing/job/workers/workers.hpp"
#include "slicing/corrections/distortion/distortion.hpp"
#include "slicing/corrections/guard/overhang.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/job/layer/layer.hpp"
#include "slicing/cut/poly/poly.hpp"
#include "slicing/job/engine/planning.hpp"
#include "slicing/job/description/description.hpp"
#include "slicing/job/run/run.hpp"
#include "slicing/cut/slice/slice.hpp"

namespace tessivar::engine {

// The most layers a job may have. Every layer keeps some state for the whole job (hand-over,
// validator and area slots) and layer numbers are int, so a count from a hostile record or a
// mesh far taller than any printer is refused before anything is sized by it.
inline constexpr int64_t kMaxLayers = int64_t(1) << 20;
// The most bytes one layer canvas may take (4 bytes a pixel of the display data). Every
// worker holds a canvas, so a screen past this would ask for tens of GiB per layer.
inline constexpr int64_t kMaxCanvasBytes = int64_t(4) << 30;

// Time spent per stage over all layers of a job, in nanoseconds.
struct StageTimes {
  std::atomic<int64_t> Slice{0}, Fill{0}, Finish{0};
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  std::shared_ptr<smoothing::AntiAlias> aa;
  std::shared_ptr<guard::Guard> Guard;  // overhang records; its list is the overhang layers
  std::string FileType;
  slice::Slicer Slicer;                       // the mesh
  std::shared_ptr<run::Job> Job;              // kept alive while layer tasks run
  std::shared_ptr<const distortion::Map> Distortion;  // the job's barrel correction map
  workers::Group Workers;                     // this job's tasks
  StageTimes Times;
  int concurrent = 0;  // canvases
  // The job's other background tasks (the model preview); joined before the engine goes.
  TaskGroup Background;
  // The job's description placed on the mesh; the layers take it with the heights and the
  // multi-cure layout planned when they start.
  std::shared_ptr<const description::JobSpec> Placed;
  // The planning settings as planning left them.
  description::Planning Plan;

  // Builds the engine over the mesh (its handle is taken over: the triangles are not copied)
  // and gives the job its area table; for the archive export the archive is opened (its
  // error returned).
  static Result<std::shared_ptr<Engine>> New(std::shared_ptr<run::Job> job, mesh::Mesh m = mesh::Mesh());
  // Joins the layer workers and the background tasks: none outlives the engine. Never
  // destroy the engine from one of its own tasks.
  ~Engine();

  // Runs the whole job: (ok, layers). Layer tasks may still run when it returns; Wait()
  // waits for them.
  std::pair<bool, int64_t> SliceFile(const std::string& type);
  void Start(const std::string& type);
  void Done();
  std::pair<int64_t, bool> RenderLayers(int64_t first);
  // Waits for every task of this job.
  void Wait() { Workers.Wait(); }
  // Stops the job: the kill flag and every hand-over wait.
  void Terminate();
  // Drops the pooled canvases and the layer workers once the job's tasks have ended.
  void ReleaseCanvases();

  layer::LayerDrawer NewLayer(int layer, std::shared_ptr<image::Image> img);
  // One layer cut without drawing: the drawer's polygons.
  std::vector<poly::Polygon> Layer(int layer, float z);
  std::pair<float, float> MultiPassLoad(int layer) const;

  void ProcessMultiThickness() { Planner(Slicer, *Placed, Plan, publish()).ProcessMultiThickness(); }
  void AdaptiveSlicing() { Planner(Slicer, *Placed, Plan, publish()).AdaptiveSlicing(); }

 private:
  Engine(std::shared_ptr<run::Job> job, mesh::Mesh m);
  Planner::Publish publish();
  struct Item {
    int n = 0;
    float z = 0;
    uint32_t start = 0, end = 0;
    int canvas = -1;
    image::Rectangle dirty;  // of the pooled image: what its last layer may have left lit
    bool failed = false;     // a step threw: what it drew is not known
    std::unique_ptr<layer::LayerDrawer> d;
  };
  void preparePool();
  int selectEmptyCanvas();
  void runLayer(std::shared_ptr<Item> it);
  // After layer n was drawn (or will never hand an image over): finishes what is ready.
  void handOver(std::shared_ptr<Item> it, bool drew);
  void finish(const std::shared_ptr<Item>& it, bool drew);
  // Finishes every parked layer that can be finished now.
  void sweep();

  // The job's description as its layers draw it, and where they leave their results: made
  // when the layers start (after planning), read by every layer task.
  void describe();
  std::shared_ptr<const description::JobSpec> description_;
  std::shared_ptr<layer::Sink> sink_;

  std::vector<std::shared_ptr<image::Image>> images_;
  std::vector<image::Rectangle> dirty_;  // per pooled image: outside it, every byte is zero
  std::vector<char> taken_;
  std::mutex poolMu_;
  std::condition_variable poolCv_;
  std::mutex parkMu_;
  std::map<int, std::shared_ptr<Item>> parked_;
  std::unique_ptr<WorkerPool> pool_;  // the layer tasks; one thread a canvas
};

}  // namespace tessivar::engine
