#include "slicing/job/slicer/slicer.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <exception>
#include <filesystem>
#include <string>

#include "core/trace/trace.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "records/distro/distro.hpp"
#include "records/format/options_file.hpp"
#include "records/glv/glv.hpp"
#include "records/monitor/monitor.hpp"
#include "records/setting/setting.hpp"
#include "slicing/corrections/distortion/distortion.hpp"
#include "slicing/corrections/mask/mask.hpp"
#include "slicing/job/description/description.hpp"
#include "slicing/preview/preview.hpp"

namespace tessivar::slicer {

namespace {

#ifdef _WIN32
constexpr const char* kSep = "\\";
#else
constexpr const char* kSep = "/";
#endif

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Closes the job's archive once, on every way out of the job.
struct ArchiveCloser {
  run::Job& j;
  Status close() {
    if (!j.Archive) return Ok();
    Status st = j.Archive->Close();
    j.Archive.reset();
    if (!st) mlog::Add("Slicer", mlog::kError, "Compression error on PYRSLAB", st.error());
    return st;
  }
  ~ArchiveCloser() { (void)close(); }
};

void generate3DPreview(std::shared_ptr<const description::JobSpec> s, std::shared_ptr<const tri::Tris> tris) {
  mlog::Add("3D Preview", mlog::kNotice, "Generating plate 3D preview");
  const std::string path = PreviewPath(*s);
  const bool ok = preview::RenderWithTimeout(
      30, std::move(tris), s->model_box, description::ClampedInt(s->preview.width_px),
      description::ClampedInt(s->preview.height_px), path, s->preview.colour, 0,
      s->output.network);
  if (ok) {
    mlog::Add("3D Preview", mlog::kNotice, "3D preview has been generated");
  } else {
    mlog::Add("3D Preview", mlog::kWarning, "Timeout on 3D preview generator");
  }
}

// Says which resolution a job uses, and where it falls back to 100 µm.
void sayResolution(const machine::Configuration& cfg, const profile::Struct& prof, const plate::PlateStruct& plate) {
  const description::Resolution r = description::ResolutionOf(cfg, prof, plate);
  if (r.z_defaulted) mlog::Add("Slicer", mlog::kError, "No Z resolution set, will use 100");
  if (r.xy_defaulted) mlog::Add("Slicer", mlog::kError, "No X/Y resolution set, will use 100");
  mlog::Add("Slicer", mlog::kWarning, "Slicer using following resolutions X:", r.x_um, "Y:", r.y_um, "Z:", r.z_um);
}

// The light mask bytes, empty when ignored or at exactly 100 %.
std::vector<uint8_t> maskData(const std::string& outPath, bool ignoreMask, float effect) {
  if (ignoreMask || effect == 100) return {};
  return mask::Load(outPath, effect);
}

}  // namespace

std::array<uint8_t, 4> IdentityFilter(const machine::Configuration&, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a) {
  return {r, g, b, a};
}

std::string PreviewPath(const description::JobSpec& s) {
  return s.output.folder + kSep + "3d" + s.output.suffix + ".png";
}

description::JobInputs Inputs(const machine::Configuration& cfg, const std::string& outPath, int64_t startLayer,
                              const FillColorFilter& fill, const plate::PlateStruct& plate,
                              const profile::Struct& prof) {
  sayResolution(cfg, prof, plate);
  description::JobInputs in;
  in.folder = outPath;
  in.export_type = distro::ExportType();
  in.mask = maskData(outPath, prof.IgnoreMask != 0, plate.MaskEffect);
  in.fill = fill;
  in.start_layer = startLayer;
  in.preview_colour = glv::ResinColor(prof.ResinID);
  return in;
}

description::JobSpec Describe(const machine::Configuration& cfg, const std::string& outPath, int64_t startLayer,
                              const FillColorFilter& fill, const plate::PlateStruct& plate, profile::Struct prof) {
  const description::JobInputs in = Inputs(cfg, outPath, startLayer, fill, plate, prof);
  return description::Describe(cfg, std::move(prof), plate, boundary::Boundaries(plate), in);
}

format::OptionsFile OptionsFileOf(const description::JobSpec& s, const JobResult* r) {
  format::OptionsFile f;
  // The settings as set first: the keys the description keeps in their effective form
  // (the turn, adaptive slicing as planning left it) are written over them below.
  f.Record(s.recorded.profile);
  f.Record(s.recorded.machine);
  const description::Screen& sc = s.screen;
  f.Type = s.planning.type;
  f.PWidth = sc.width_px;
  f.PHeight = sc.height_px;
  f.StartLayer = s.planning.start_layer;
  f.SupportDepth = s.recorded.support_depth_um;
  f.SupportLayerNumber = s.layers.support_layers;
  f.Thickness = s.layers.thickness_um;
  f.XOffset = sc.origin_x_px;
  f.YOffset = sc.origin_y_px;
  f.ZOffset = s.planning.z_offset_mm;
  f.XPixelSize = sc.pixel_x_mm;
  f.YPixelSize = sc.pixel_y_mm;
  if (!s.mask.Empty()) f.Mask = *s.mask.bytes;
  f.AutoCenter = s.placement;
  f.SliceFromZero = s.planning.from_zero;
  f.DisableValidator = s.disable_validator;
  f.Debug = s.debug;
  f.MultiMaterial = s.multi_material;
  f.AdaptExport = s.planning.heights_folder;
  f.PreviewColor = s.preview.colour;
  f.Boundary = s.model_box;
  // Before the job, the area table as a job's starts: a row for each layer it was answered with.
  f.Area = format::OptionsFile::AreaTable{
      s.plate_id,
      std::vector<area::LayerInfo>(size_t(s.planning.layer_count > 0 && s.planning.layer_count <= engine::kMaxLayers
                                              ? s.planning.layer_count
                                              : 0)),
      false};
  f.MC = s.multi_cure;
  f.MultiThickness = s.planning.multi_thickness;
  f.ExportPath = s.output.archive;
  f.NetworkSave = s.output.network;
  f.AdaptSlicing = s.planning.adaptive;
  f.AdaptSlicingMin = s.planning.adaptive_min_um;
  f.AdaptSlicingMax = s.planning.adaptive_max_um;
  f.ImageRotate = sc.rotation;
  f.PlateID = s.plate_id;
  f.LayerCount = s.planning.layer_count;
  f.DynamicThickness = s.layers.heights_mm;
  f.XRes = sc.pixel_x_um;
  f.FillColorRGB = s.colours.fill;
  f.BlankColorRGB = s.colours.blank;
  f.ExportType = s.output.type;
  f.OutputPath = s.output.folder;
  f.Suffix = s.output.suffix;
  f.SkipEmpty = s.output.skip_empty ? 1 : 0;
  if (r) {
    f.IsFaulty = !r->faulty.empty();
    f.Corrupted = !r->ok;
    f.FaultyLayers = r->faulty;
    f.OverhangLayers = r->overhang;
    if (r->areas) f.Area = format::OptionsFile::AreaTable{r->areas->PlateID, r->areas->Snapshot(), r->areas->Kill};
    f.ObjectCount = r->progress.objects;
    f.CurrentObjectCount = r->progress.object;
    f.LayerID = r->progress.layer;
    f.LayerCount = r->progress.layers;
    f.UUID = r->progress.task_id;
  }
  return f;
}

int64_t SliceStruct::LayerCounter() const {
  std::shared_lock lk(mu_);
  return Job ? Job->Snapshot().layers : 0;
}

JobResult SliceStruct::Slice(mesh::Mesh m, const std::shared_ptr<run::Job>& job) {
  std::shared_ptr<engine::Engine> engine;
  try {
    auto e = engine::Engine::New(job, std::move(m));
    if (!e) {
      mlog::Add("Slicer", mlog::kError, "Cannot process file", e.error());
      return {};
    }
    engine = *e;
    {
      std::unique_lock lk(mu_);
      Slicer = std::make_shared<Renderer>(Renderer{engine});
      Job = job;
    }
    Status st = description::Check(*engine->Placed);
    if (!st && engine->Placed->output.type != machine::LayerExport::kArchive)
      mlog::Add("Slicer", mlog::kWarning, "Settings are not correct", st.error());
    return slice(job);
  } catch (const std::exception& ex) {
    mlog::Add("Slicer", mlog::kError, "Slicing locally is unsuccessful.", ex.what());
    // Nothing of the job may outlive the call: stop and wait for its tasks.
    if (engine) {
      engine->Terminate();
      engine->Wait();
    }
    return {};
  }
}

JobResult SliceStruct::slice(const std::shared_ptr<run::Job>& job) {
  std::shared_ptr<engine::Engine> engine = Slicer->Engine;
  const mesh::Mesh& m = engine->Slicer;
  const std::shared_ptr<const description::JobSpec> placed = engine->Placed;
  const description::JobSpec& d = *placed;
  workers::SetCores(monitor::UsableCores(int64_t(4 * m.Tris->T.size() + 12 * m.Tris->V.size())));
  // The preview is one of the job's tasks from before it starts, so the job's wait covers it
  // and it can never write after the job (or its archive) is done. Its places are taken in
  // one step, all or none.
  const int places = engine->Workers.WorkerAdd("3D", workers::Cores() > 1 ? 2 : 1);
  {
    std::shared_ptr<const tri::Tris> tris = m.Tris;
    // The engine joins the task before it goes, so the task must not keep it alive.
    auto done = [e = engine.get(), places] { e->Workers.WorkerRemove("3D", places); };
    try {
      engine->Background.Start(
          [placed, tris, done] {
            try {
              generate3DPreview(placed, tris);
            } catch (const std::exception& ex) {
              mlog::Add("3D Preview", mlog::kError, "Cannot add 3D preview", ex.what());
            }
            done();
          },
          "3D");
    } catch (const std::exception&) {
      done();
    }
  }
  if (d.output.type != machine::LayerExport::kArchive)
    engine->Distortion = distortion::Calc(description::ClampedInt(d.screen.width_px),
                                          description::ClampedInt(d.screen.height_px),
                                          d.barrel.centre_x_px, d.barrel.centre_y_px, d.barrel.factor);
  {
    // The listed plate is shared with the plate list's readers: write under the list lock.
    const int64_t layers = LayerCounter();
    plate::PlatePtr listed = glv::Get().Plates.Select(d.plate_id);
    std::unique_lock lk(plate::ListLock());
    listed->LayersCount = layers;
  }
  // Plain names, not a structured binding: lambdas capture them on every compiler we build with.
  const auto rendered = Slicer->SliceRender(upper(d.planning.type));
  const bool ok = rendered.first;
  const auto n = rendered.second;
  job->SetLayers(n);
  if (!ok) engine->Terminate();
  engine->Wait();
  JobResult r;
  // A stop that came after the last layer was handed out still leaves layers unfinished.
  r.ok = ok && !job->Stopped();
  for (int l : engine->Guard->Faulty()) r.overhang.push_back(l);
  if (job->Stopped() && job->Area) job->Area->Kill = true;
  r.faulty = job->Faulty();
  r.areas = job->Area;
  r.planned = job->Planned();
  r.progress = job->Snapshot();
  if (d.output.type == machine::LayerExport::kArchive && job->Archive) {
    const format::OptionsFile record = OptionsFileOf(*r.planned, &r);
    Status st = job->Archive->AddJSON("options.json", [&](json::Writer& w) {
      format::OptionsFile::Fields().Write(record, w);
    });
    if (!st) {
      mlog::Add("Slicer", mlog::kError, "Encoding error on pyr-slab", st.error());
      // An archive without its options record holds no job: the job ends failed.
      job->AddWriteError("options.json: " + st.error().Message());
    }
  }
  engine->ReleaseCanvases();
  return r;
}

json::OrderedJson SliceStruct::Info(const run::Progress& rec) const {
  int64_t layerCount = LayerCounter();
  if (layerCount == 0) layerCount = rec.layers;
  int64_t pct = layerCount > 0 ? rec.layer * 100 / layerCount : 0;
  if (rec.objects > 0) {
    const float oc = float(rec.objects);
    pct = SaturatingCast<int64_t>(float(pct) / oc + (100.0f / oc) * float(rec.object));
  }
  json::OrderedJson j;
  j["layerID"] = rec.layer;
  j["running"] = "0";  // no load measurement exists on this host
  j["layerCount"] = layerCount;
  j["percentage"] = std::to_string(pct);
  j["plateID"] = rec.plate_id;
  if (rec.heights_mm.empty()) {
    j["thicknesses"] = nullptr;
  } else {
    j["thicknesses"] = rec.heights_mm;
  }
  return j;
}

void PlateUpdate(const JobResult& r, plate::PlateStruct& p) {
  p.LayersCount = r.progress.layers;
  const description::JobSpec& d = *r.planned;
  static_cast<boundary::Boundaries&>(p) = d.model_box;
  p.MC = d.multi_cure;
  p.DynamicThickness = d.layers.heights_mm;
  p.CustomDir = d.output.folder;
  if (d.output.network.empty() && r.areas) p.FillAreas = r.areas->Snapshot();
  p.Corrupted = !r.ok;
  p.Processed = true;
  p.IsFaulty = !r.faulty.empty();
  p.FaultyLayers = r.faulty;
  if (!r.overhang.empty()) {
    p.OverHangs = r.overhang;
    p.Risky = true;
  }
  p.ReSliceNeeded = false;
}

Result<plate::PlateStruct> SliceMultiMesh(SliceStruct& h, mesh::Mesh m, const std::shared_ptr<run::Job>& job,
                                          const plate::PlateStruct& p) {
  const trace::Span span("slicing", "slicing job");
  const description::JobSpec& d = job->Description();
  plate::PlateStruct copy = p;
  copy.CustomDir = d.output.folder;
  copy.MultiMaterial = d.multi_material;
  ArchiveCloser archive{*job};
  const JobResult r = h.Slice(std::move(m), job);
  // Layers that could not be written (a full disk) leave no job to print.
  if (job->HasWriteError()) return Fail("could not write the job's files: " + job->WriteError());
  if (!r.ok) return Fail("source file does not get processed");
  PlateUpdate(r, copy);
  if (d.output.type != machine::LayerExport::kArchive) {
    if (!r.overhang.empty()) {
      std::string list;
      for (int64_t l : r.overhang) list += (list.empty() ? "" : ", ") + std::to_string(l);
      mlog::Add("Slicer", mlog::kError, "Plate has hanging areas on layers:", list);
    }
    if (Status st = copy.SaveFillAreas(float(d.layers.thickness_um)); !st) return st.error();
  }
  if (Status st = setting::Write(copy.Dir() + kSep + "plate" + d.output.suffix + ".json", copy); !st)
    return st.error();
  if (d.output.type == machine::LayerExport::kArchive && job->Archive) {
    // The preview files are added once, here, after the preview task has ended; a preview
    // that was not made (time-out) leaves them out.
    const std::string png = PreviewPath(d);
    std::error_code ec;
    if (std::filesystem::exists(png, ec)) {
      for (const auto& [member, path] : {std::pair<std::string, std::string>{"3d.png.meta", png + ".meta"},
                                         {"3d.png", png}}) {
        Status st = job->Archive->AddFile(member, path);
        if (!st) return st.error();
      }
    } else {
      mlog::Add("3D Preview", mlog::kWarning, "Cannot add 3D preview");
    }
    // The archive is whole only once it is closed: a failed close is a failed job.
    if (Status st = archive.close(); !st) return st.error();
  }
  return copy;
}

Result<plate::PlateStruct> RemoteSliceMesh(SliceStruct& h, mesh::Mesh m, const std::shared_ptr<run::Job>& job) {
  plate::PlateStruct p;
  p.CustomDir = job->Description().output.folder;
  p.MultiMaterial = job->Description().multi_material;
  return SliceMultiMesh(h, std::move(m), job, p);
}

}  // namespace tessivar::slicer
