#include "slicing/job/slicer/slicer.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <exception>
#include <filesystem>
#include <string>

#include "core/base/trace.hpp"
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
  format::Options& o;
  Status close() {
    if (!o.DFile) return Ok();
    Status st = o.DFile->Close();
    o.DFile.reset();
    if (!st) mlog::Add("Slicer", mlog::kError, "Compression error on PYRSLAB", st.error());
    return st;
  }
  ~ArchiveCloser() { (void)close(); }
};

void generate3DPreview(std::shared_ptr<format::Options> o, std::shared_ptr<const tri::Tris> tris) {
  mlog::Add("3D Preview", mlog::kNotice, "Generating plate 3D preview");
  const std::string path = PreviewPath(*o);
  const boundary::Boundaries box = o->Boundary ? *o->Boundary : boundary::Boundaries();
  const bool ok = preview::RenderWithTimeout(
      30, std::move(tris), box, int(std::clamp<int64_t>(o->PreviewWidth, 0, INT32_MAX)),
      int(std::clamp<int64_t>(o->PreviewHeight, 0, INT32_MAX)), path, o->PreviewColor, 0,
      o->NetworkSave);
  if (ok) {
    mlog::Add("3D Preview", mlog::kNotice, "3D preview has been generated");
  } else {
    mlog::Add("3D Preview", mlog::kWarning, "Timeout on 3D preview generator");
  }
}

// The options' X and Y offsets: where their box lies on the layer image.
void placeBox(format::Options& o) {
  std::tie(o.XOffset, o.YOffset) = o.Boundary->OffsetCalc3D(
      o.AutoCenter, o.XPixelSize, o.YPixelSize, int(std::clamp<int64_t>(o.PHeight, 0, INT32_MAX)),
      int(std::clamp<int64_t>(o.PWidth, 0, INT32_MAX)), o.ImageRotate);
}

bool sameBits(const boundary::Boundaries& a, const boundary::Boundaries& b) {
  const auto bits = [](const boundary::Boundaries& x) {
    return std::array<uint32_t, 6>{std::bit_cast<uint32_t>(x.XMin), std::bit_cast<uint32_t>(x.XMax),
                                   std::bit_cast<uint32_t>(x.YMin), std::bit_cast<uint32_t>(x.YMax),
                                   std::bit_cast<uint32_t>(x.ZMin), std::bit_cast<uint32_t>(x.ZMax)};
  };
  return bits(a) == bits(b);
}

// The job's options that depend on its mesh, set once when the job starts: the mesh's box
// and the offsets that place it on the layer image. The options were built with the plate
// record's box; the remote road has already replaced that with a copy of the mesh's to count
// the layers, and such a copy is kept (compared bit for bit: the box stays exactly the mesh's).
void fitToMesh(format::Options& o, const boundary::Boundaries& box) {
  if (!o.Boundary || !sameBits(*o.Boundary, box)) o.Boundary = std::make_shared<boundary::Boundaries>(box);
  placeBox(o);
}

}  // namespace

std::array<uint8_t, 4> IdentityFilter(const machine::Configuration&, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a) {
  return {r, g, b, a};
}

std::string PreviewPath(const format::Options& o) {
  return o.OutputPath + kSep + "3d" + o.Suffix + ".png";
}

std::array<double, 3> calcRes(const machine::Configuration& cfg, const profile::Struct& prof,
                              const plate::PlateStruct& plate) {
  const description::Resolution r = description::ResolutionOf(cfg, prof, plate);
  if (r.z_defaulted) mlog::Add("Slicer", mlog::kError, "No Z resolution set, will use 100");
  if (r.xy_defaulted) mlog::Add("Slicer", mlog::kError, "No X/Y resolution set, will use 100");
  mlog::Add("Slicer", mlog::kWarning, "Slicer using following resolutions X:", r.x_um, "Y:", r.y_um, "Z:", r.z_um);
  return {r.x_um, r.y_um, r.z_um};
}

std::vector<uint8_t> maskData(const std::string& outPath, bool ignoreMask, float effect) {
  if (ignoreMask || effect == 100) return {};
  return mask::Load(outPath, effect);
}

std::shared_ptr<format::Options> Options(const machine::Configuration& cfg,
                                         const std::string& outPath, int64_t startLayer,
                                         const FillColorFilter& fill,
                                         const plate::PlateStruct& plateIn, profile::Struct prof) {
  const plate::PlateStruct plate = plateIn;
  (void)calcRes(cfg, prof, plate);  // says which resolution the job uses
  // The description decides what the settings become; the record keeps them as set beside it.
  description::JobInputs in;
  in.folder = outPath;
  in.export_type = distro::ExportType();
  in.mask = maskData(outPath, prof.IgnoreMask != 0, plate.MaskEffect);
  in.fill = fill;
  const description::JobSpec s = description::Describe(cfg, prof, plate, boundary::Boundaries(plate), in);
  prof.Migrate();
  auto o = std::make_shared<format::Options>();
  static_cast<profile::SliceOptions&>(*o) = prof;
  static_cast<machine::ConfigSlicerOptions&>(*o) = cfg;
  o->Thickness = s.layers.thickness_um;
  o->PWidth = s.screen.width_px;
  o->PHeight = s.screen.height_px;
  o->SupportDepth = float(prof.Depth);
  o->SupportLayerNumber = s.layers.support_layers;
  o->AutoCenter = plate.AutoCenter;
  o->ZOffset = plate.Offset;
  o->Boundary = std::make_shared<boundary::Boundaries>(plate);
  o->MultiThickness = plate.MultiThickness;
  o->PreviewColor = glv::ResinColor(prof.ResinID);
  if (!s.mask.Empty()) o->Mask = *s.mask.bytes;
  o->StartLayer = startLayer;
  o->XPixelSize = s.screen.pixel_x_mm;
  o->YPixelSize = s.screen.pixel_y_mm;
  o->LayerCount = plate.LayersCount;
  o->PlateID = plate.PlateID;
  o->DynamicThickness = s.layers.heights_mm;
  o->XRes = s.screen.pixel_x_um;
  o->format::Raster::YRes = s.screen.pixel_y_um;
  o->FillColorRGB = s.colours.fill;
  o->BlankColorRGB = s.colours.blank;
  o->ExportType = s.output.type;
  o->OutputPath = s.output.folder;
  o->MC.Count = s.multi_cure.Count;
  o->MC.MultiCureGap = s.multi_cure.MultiCureGap;
  o->ImageRotate = s.screen.rotation;
  o->XOffset = s.screen.origin_x_px;
  o->YOffset = s.screen.origin_y_px;
  // A count the engine refuses must not size the area table first.
  o->Area = std::make_shared<area::AreaStruct>(
      o->PlateID, outPath, o->LayerCount > engine::kMaxLayers ? 0 : o->LayerCount);
  return o;
}

int64_t SliceStruct::LayerCounter() const {
  std::shared_lock lk(mu_);
  int64_t n = 0;
  // The count belongs to the running job's record, written under the progress lock.
  engine::WithProgressLock([&] { n = LayerCount ? *LayerCount : 0; });
  return n;
}

JobResult SliceStruct::Slice(mesh::Mesh m, const std::shared_ptr<format::Options>& o,
                                            std::shared_ptr<const description::JobSpec> described) {
  std::shared_ptr<engine::Engine> engine;
  try {
    auto e = engine::Engine::New(o, std::move(m));
    if (!e) {
      mlog::Add("Slicer", mlog::kError, "Cannot process file", e.error());
      return {};
    }
    engine = *e;
    engine->Described = std::move(described);
    fitToMesh(*o, *engine->Slicer.Boundaries);
    {
      std::unique_lock lk(mu_);
      Slicer = std::make_shared<Renderer>(Renderer{engine});
      LayerCount = std::shared_ptr<int64_t>(o, &o->LayerCount);
      Area = o->Area;
    }
    Status st = o->Verify();
    if (!st && o->ExportType != machine::LayerExport::kArchive) mlog::Add("Slicer", mlog::kWarning, "Settings are not correct", st.error());
    return slice(o);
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

JobResult SliceStruct::slice(const std::shared_ptr<format::Options>& o) {
  std::shared_ptr<engine::Engine> engine = Slicer->Engine;
  const mesh::Mesh& m = engine->Slicer;
  workers::SetCores(monitor::UsableCores(int64_t(4 * m.Tris->T.size() + 12 * m.Tris->V.size())));
  // The preview is one of the job's tasks from before it starts, so the job's wait covers it
  // and it can never write after the job (or its archive) is done. Its places are taken in
  // one step, all or none.
  const int places = engine->Workers.WorkerAdd("3D", workers::Cores() > 1 ? 2 : 1);
  {
    std::shared_ptr<const tri::Tris> tris = m.Tris;
    auto opts = o;
    // The engine joins the task before it goes, so the task must not keep it alive.
    auto done = [e = engine.get(), places] { e->Workers.WorkerRemove("3D", places); };
    try {
      engine->Background.Start(
          [opts, tris, done] {
            try {
              generate3DPreview(opts, tris);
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
  if (o->ExportType != machine::LayerExport::kArchive)
    engine->Distortion = distortion::Calc(int(std::clamp<int64_t>(o->PWidth, 0, INT32_MAX)),
                                          int(std::clamp<int64_t>(o->PHeight, 0, INT32_MAX)),
                                          o->BarrelX, o->BarrelY, o->BarrelFactor);
  {
    // The listed plate is shared with the plate list's readers: write under the list lock.
    const int64_t layers = LayerCounter();
    plate::PlatePtr listed = glv::Get().Plates.Select(o->PlateID);
    std::unique_lock lk(plate::ListLock());
    listed->LayersCount = layers;
  }
  // Plain names, not a structured binding: lambdas capture them on every compiler we build with.
  const auto rendered = Slicer->SliceRender(upper(o->Type));
  const bool ok = rendered.first;
  const auto n = rendered.second;
  engine::WithProgressLock([&] { o->LayerCount = n; });
  if (!ok) {
    o->Corrupted = true;
    engine->Terminate();
  }
  engine->Wait();
  o->OverhangLayers.clear();
  for (int l : engine->Guard->Faulty()) o->OverhangLayers.push_back(l);
  if (o->IsKilled() && o->Area) o->Area->Kill = true;
  if (o->ExportType == machine::LayerExport::kArchive && o->DFile) {
    const format::OptionsFile record = format::OptionsFile::From(*o);
    Status st = o->DFile->AddJSON("options.json", [&](json::Writer& w) {
      format::OptionsFile::Fields().Write(record, w);
    });
    if (!st) mlog::Add("Slicer", mlog::kError, "Encoding error on pyr-slab", st.error());
  }
  engine->ReleaseCanvases();
  JobResult r;
  r.ok = ok;
  r.layers = o->LayerCount;
  r.faulty = o->Faulty();
  std::sort(r.faulty.begin(), r.faulty.end());
  r.overhang = o->OverhangLayers;
  r.areas = o->Area;
  r.corrupted = o->Corrupted;
  return r;
}

json::OrderedJson SliceStruct::Info() const {
  const format::Info rec = engine::Progress();
  int64_t layerCount = LayerCounter();
  if (layerCount == 0) layerCount = rec.LayerCount;
  int64_t pct = layerCount > 0 ? rec.LayerID * 100 / layerCount : 0;
  if (rec.ObjectCount > 0) {
    const float oc = float(rec.ObjectCount);
    pct = SaturatingCast<int64_t>(float(pct) / oc + (100.0f / oc) * float(rec.CurrentObjectCount));
  }
  json::OrderedJson j;
  j["layerID"] = rec.LayerID;
  j["running"] = "0";  // no load measurement exists on this host
  j["layerCount"] = layerCount;
  j["percentage"] = std::to_string(pct);
  j["plateID"] = rec.PlateID;
  if (rec.DynamicThickness.empty()) {
    j["thicknesses"] = nullptr;
  } else {
    j["thicknesses"] = rec.DynamicThickness;
  }
  return j;
}

void PlateUpdate(const JobResult& r, const format::Options& o, plate::PlateStruct& p) {
  p.LayersCount = r.layers;
  if (o.Boundary) static_cast<boundary::Boundaries&>(p) = *o.Boundary;
  p.MC = o.MC;
  p.DynamicThickness = o.DynamicThickness;
  p.Corrupted = r.corrupted;
  p.Processed = true;
  if (o.NetworkSave.empty() && r.areas) p.FillAreas = r.areas->Snapshot();
  p.IsFaulty = !r.faulty.empty();
  p.FaultyLayers = r.faulty;
  p.CustomDir = o.OutputPath;
  if (!r.overhang.empty()) {
    p.OverHangs = r.overhang;
    p.Risky = true;
  }
  p.ReSliceNeeded = false;
}

Result<plate::PlateStruct> SliceMultiMesh(SliceStruct& h, mesh::Mesh m,
                                          const std::shared_ptr<format::Options>& o,
                                          const plate::PlateStruct& p,
                                          std::shared_ptr<const description::JobSpec> described) {
  const trace::Span span("slicing", "slicing job");
  plate::PlateStruct copy = p;
  copy.CustomDir = o->OutputPath;
  copy.MultiMaterial = o->MultiMaterial;
  ArchiveCloser archive{*o};
  const JobResult r = h.Slice(std::move(m), o, std::move(described));
  // Layers that could not be written (a full disk) leave no job to print.
  if (o->HasWriteError()) return Fail("could not write the job's files: " + o->WriteError());
  if (!r.ok) return Fail("source file does not get processed");
  PlateUpdate(r, *o, copy);
  if (o->ExportType != machine::LayerExport::kArchive) {
    if (!r.overhang.empty()) {
      std::string list;
      for (int64_t l : r.overhang) list += (list.empty() ? "" : ", ") + std::to_string(l);
      mlog::Add("Slicer", mlog::kError, "Plate has hanging areas on layers:", list);
    }
    if (Status st = copy.SaveFillAreas(float(o->Thickness)); !st) return st.error();
  }
  if (Status st = setting::Write(copy.Dir() + kSep + "plate" + o->Suffix + ".json", copy); !st) return st.error();
  if (o->ExportType == machine::LayerExport::kArchive && o->DFile) {
    // The preview files are added once, here, after the preview task has ended; a preview
    // that was not made (time-out) leaves them out.
    const std::string png = PreviewPath(*o);
    std::error_code ec;
    if (std::filesystem::exists(png, ec)) {
      for (const auto& [member, path] : {std::pair<std::string, std::string>{"3d.png.meta", png + ".meta"},
                                         {"3d.png", png}}) {
        Status st = o->DFile->AddFile(member, path);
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

Result<plate::PlateStruct> RemoteSliceMesh(SliceStruct& h, mesh::Mesh m,
                                           const std::shared_ptr<format::Options>& o,
                                           std::shared_ptr<const description::JobSpec> described) {
  plate::PlateStruct p;
  p.CustomDir = o->OutputPath;
  p.MultiMaterial = o->MultiMaterial;
  return SliceMultiMesh(h, std::move(m), o, p, std::move(described));
}

}  // namespace tessivar::slicer
