#include "printers/agent/remote.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/base/parallel.hpp"
#include "core/base/task.hpp"
#include "core/mlog/mlog.hpp"
#include "printers/agent/host.hpp"
#include "printers/agent/settings.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/plate/plate.hpp"
#include "records/setting/setting.hpp"
#include "records/task/task.hpp"
#include "slicing/corrections/mask/mask.hpp"
#include "slicing/job/engine/engine.hpp"
#include "slicing/job/progress/progress.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "slicing/job/description/description.hpp"

namespace tessivar::agent {
namespace {

// The slices started by MeshSlicePreview. When the process stops, each running one is
// killed and waited for; the set is never destroyed.
struct Background {
  TaskGroup tasks;
  std::mutex mu;
  std::set<std::shared_ptr<run::Job>> jobs;
  std::condition_variable slotFreed;
  int running = 0;  // jobs that hold a slot (under mu)
};

// Slicing jobs that run at once: a job holds its model, layer images in flight and its
// workers' buffers, about this much at most; more jobs wait for a slot instead of taking the
// machine's memory.
constexpr uint64_t kJobMemory = uint64_t(1) << 30;

int jobSlots() {
  static const int n = [] {
    const uint64_t mem = os::PhysicalMemory();
    const int byMemory = mem == 0 ? 4 : int(std::clamp<uint64_t>(mem / 2 / kJobMemory, 1, 64));
    const int cpus = ProcessorCount();
    return std::clamp(byMemory, 1, std::max(2, cpus));
  }();
  return n;
}

Background& background() {
  static Background* b = [] {
    auto* made = new Background();
    OnProcessStop([made] {
      std::set<std::shared_ptr<run::Job>> jobs;
      {
        std::lock_guard lk(made->mu);
        jobs = made->jobs;
      }
      for (const auto& o : jobs) o->Kill();
      made->tasks.Wait();
    });
    return made;
  }();
  return *b;
}

void forgetJob(const std::shared_ptr<run::Job>& o) {
  std::lock_guard lk(background().mu);
  background().jobs.erase(o);
}

// Width and height from a PNG's header; empty when the bytes are no PNG.
std::optional<std::pair<uint64_t, uint64_t>> pngSize(std::string_view b) {
  static constexpr std::string_view sig("\x89PNG\r\n\x1a\n", 8);
  if (b.size() < 24 || b.substr(0, 8) != sig || b.substr(12, 4) != "IHDR") return std::nullopt;
  const auto u32 = [&](size_t o) {
    return uint64_t(uint8_t(b[o])) << 24 | uint64_t(uint8_t(b[o + 1])) << 16 |
           uint64_t(uint8_t(b[o + 2])) << 8 | uint64_t(uint8_t(b[o + 3]));
  };
  return std::pair{u32(16), u32(20)};
}

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

// The numbers a job is built from, checked before anything is made for it: the layer height
// and pixel sizes as the profile and machine give them (no default stands in for a missing
// one), and the screen.
Status checkSettings(const machine::Configuration& cfg, const profile::Struct& prof) {
  const double z = prof.ZRes(0);
  if (!positive(z)) return Fail(ErrorKind::kBadInput, "the layer height must be a positive number of micrometres, not " + num(z));
  const double h = prof.HRes(cfg.XYRes, 0), v = prof.VRes(cfg.XYRes, cfg.YRes, 0);
  if (!positive(h) || !positive(v))
    return Fail(ErrorKind::kBadInput, "the pixel size must be a positive number of micrometres, not " + num(h) + " x " + num(v));
  if (cfg.ProjectorWidth <= 0 || cfg.ProjectorHeight <= 0)
    return Fail(ErrorKind::kBadInput, "the screen must be at least one pixel wide and high, not " + std::to_string(cfg.ProjectorWidth) +
                " x " + std::to_string(cfg.ProjectorHeight));
  return Ok();
}

// What the built job asks of the engine: its layer count and layer image size within the
// engine's limits, and a model with a finite box (the box it was placed on).
Status checkJob(const description::JobSpec& s) {
  const boundary::Boundaries& b = s.model_box;
  for (float v : {b.XMin, b.XMax, b.YMin, b.YMax, b.ZMin, b.ZMax})
    if (!std::isfinite(v)) return Fail(ErrorKind::kBadInput, "the model's size is not a finite number of millimetres");
  const int64_t layers = s.planning.layer_count;
  if (layers > engine::kMaxLayers)
    return Fail(ErrorKind::kTooLarge, "the job would have " + std::to_string(layers) + " layers, at most " +
                std::to_string(engine::kMaxLayers) + " are sliced");
  if (layers <= 0) return Fail(ErrorKind::kBadInput, "the model has no height to slice");
  const auto [w, h] = description::DisplayDataSize(s);
  if (w <= 0 || h <= 0 || w > engine::kMaxCanvasBytes / 4 / h)
    return Fail(ErrorKind::kTooLarge, "a layer image of " + std::to_string(s.screen.width_px) + " x " +
                std::to_string(s.screen.height_px) + " pixels is larger than the " +
                std::to_string(engine::kMaxCanvasBytes) + " bytes a layer may take");
  return Ok();
}

}  // namespace

const Error& ErrCanceled() {
  static const Error e = Error::Sentinel("operation canceled").WithKind(ErrorKind::kCancelled);
  return e;
}

Result<std::vector<uint8_t>> getMask(std::string_view host, const description::Screen& screen) {
  auto body = FetchMask(Current(), host);
  if (!body) return body.error();
  // The image is checked against the screen before it is decoded: a small file may claim a
  // huge image, and a mask of another size would not fit the layers.
  const auto size = pngSize(*body);
  if (!size) return Error("printer mask is not a PNG image");
  const uint64_t w = uint64_t(std::max<int64_t>(screen.width_px, 0)),
                 h = uint64_t(std::max<int64_t>(screen.height_px, 0));
  const uint64_t pixels = size->first * size->second;
  const bool fits = size->first <= 1u << 20 && size->second <= 1u << 20 && pixels > 0 &&
                    (pixels == w * h || (screen.Mono() && pixels == w / 3 * h));
  if (!fits)
    return Error("printer mask of " + std::to_string(size->first) + "x" + std::to_string(size->second) +
                 " pixels does not fit the screen of " + std::to_string(w) + "x" + std::to_string(h));
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  auto made = os::MakeTempFolder((tmp / "zuvo-maskXXXXXX").string());
  if (!made) return os::Named("mkdtemp " + (tmp / "zuvo-maskXXXXXX").string() + ": ", made.error());
  const std::string dir = *made;
  // The folder only carries the image to the mask loader: it goes once the image is read.
  struct Gone {
    std::string dir;
    ~Gone() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } gone{dir};
  if (Status st = WriteFileAtomic(dir + "/mask.png", *body); !st) return st.error();
  std::vector<uint8_t> pix = mask::Load(dir, 0);
  if (pix.size() != pixels && pix.size() != pixels * 4)
    return Error("printer mask could not be read as a grey or colour image");
  return pix;
}

Result<description::JobSpec> SetRemoteOptions(std::string_view host, const machine::Configuration& cfg,
                                              const std::string& outputFolder, const std::string& suffix,
                                              bool keepCentring, const profile::Struct& prof) {
  plate::PlateStruct plate;
  plate.Profile = std::make_shared<profile::Struct>(prof);
  description::JobInputs in = slicer::Inputs(cfg, "", 0, slicer::IdentityFilter, plate, prof);
  // The printer's mask, when it has one, in place of the default one.
  if (!host.empty() && prof.IgnoreMask == 0) {
    description::Screen screen;
    screen.width_px = cfg.ProjectorWidth;
    screen.height_px = cfg.ProjectorHeight;
    screen.layout = cfg.DisplayController;
    auto m = getMask(host, screen);
    if (m) {
      in.mask = std::move(*m);
    } else {
      mlog::Add("Remote-Slicer", mlog::kWarning, "No printer mask", m.error());
      in.mask.clear();
    }
  }
  // A new folder is registered as a job folder of this process.
  if (!outputFolder.empty()) {
    in.folder = outputFolder;
  } else {
    auto made = jobfolder::MakeTemporary();
    if (!made) {
      mlog::Add("Remote-Slicer", mlog::kError, "Directory permission", made.error());
      return made.error();
    }
    in.folder = *made;
  }
  // The layers are drawn from this description: the settings and the printer's mask in one
  // place. Settings the description's check refuses (one colour for fill and background)
  // slice all the same, with the job's warning when it starts, as they always did.
  description::JobSpec s = description::Describe(cfg, prof, plate, boundary::Boundaries(plate), in);
  // The centring chosen here applies where the job places the model (its options file keeps
  // the origin it was described with).
  if (!keepCentring) s.placement = boundary::Placement::kOriginAtCentre;
  setting::Save(in.folder + plate::kSep + "profile" + suffix + ".json", prof);
  setting::Save(in.folder + plate::kSep + "options" + suffix + ".json", slicer::OptionsFileOf(s));
  return s;
}

Result<SliceReply> MeshSlicePreview(const std::string& taskID, std::string_view host,
                                    const machine::Configuration& cfg, mesh::Mesh m,
                                    const profile::Struct& prof) {
  // Numbers that cannot make a job are refused before its folder is made or it is reported
  // started: the job would only fail in the background.
  TESSIVAR_TRY(checkSettings(cfg, prof));
  auto r = SetRemoteOptions(host, cfg, "", "", true, prof);
  if (!r) {
    std::printf("Error slice source file: %s\n", r.error().Message().c_str());
    std::fflush(stdout);
    return r.error();
  }
  if (task::IsCanceled(taskID)) return ErrCanceled();
  description::JobSpec s = std::move(*r);
  s.placement = boundary::Placement::kOriginAtCentre;
  s.planning.heights_folder = s.output.folder;
  s = description::Placed(std::move(s), *m.Boundaries);
  s.planning.layer_count = description::LayerCountOf(s).first;
  const std::string folder = s.output.folder;
  if (Status st = checkJob(s); !st) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return st.error();
  }
  if (Status st = m.SaveSTL(folder + plate::kSep + "plate.stl"); !st)
    mlog::Add("Remote-Slicer", mlog::kError, "Cannot write the model", st.error());
  SliceReply reply{{"path", folder}, {"layerCount", std::to_string(s.planning.layer_count)}};
  auto o = run::NewJob(std::move(s), taskID);
  // The task holds what it reads: the job is shared with it, the mesh is handed on.
  {
    std::lock_guard lk(background().mu);
    background().jobs.insert(o);
  }
  progress::JobTable().Begin(taskID, o);
  try {
    background().tasks.Start(
        [o, mesh = std::move(m)]() mutable {
          struct Done {
            const std::shared_ptr<run::Job>& o;
            Status result = Fail("slicing stopped unexpectedly");
            // The job's end is recorded on every way out, after its last file is closed.
            ~Done() {
              progress::JobTable().End(o, result);
              forgetJob(o);
            }
          } done{o};
          {
            // Queued while the slots are taken; a job killed or cancelled meanwhile does not
            // start.
            std::unique_lock lk(background().mu);
            auto stopped = [&] { return o->Stopped() || o->Ctl().Cancelled(); };
            while (background().running >= jobSlots() && !stopped())
              background().slotFreed.wait_for(lk, std::chrono::seconds(1));
            if (stopped()) {
              done.result = Fail("the slicing job was stopped before it started");
              return;
            }
            ++background().running;
          }
          struct Slot {
            ~Slot() {
              bool idle;
              {
                std::lock_guard lk(background().mu);
                idle = --background().running == 0;
              }
              background().slotFreed.notify_all();
              // The last job of a run gives back what the jobs freed.
              if (idle) os::ReleaseFreeMemory();
            }
          } slot;
          auto h = slicer::New();
          auto res = slicer::RemoteSliceMesh(*h, std::move(mesh), o);
          if (!res) mlog::Add("Remote-Slicer", mlog::kError, "Remote slicing failed", res.error());
          if (res) done.result = Ok();
          else done.result = Fail(res.error());
        },
        "remote slice");
  } catch (...) {
    progress::JobTable().End(o, Fail("the slicing job could not be started"));
    forgetJob(o);
    throw;
  }
  return reply;
}

void WaitBackgroundSlices() { background().tasks.Wait(); }

std::string Estimate(std::string_view host, std::string_view profileID, std::string_view height) {
  auto r = FetchEstimate(Current(), host, profileID, height);
  return r ? *r : std::string();
}

}  // namespace tessivar::agent
