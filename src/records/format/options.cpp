/*
 * Holds the logic of a slicing job's options: the field tables that serialise them, checks, layer
 * heights and counts, millimetre-to-pixel conversion, the stop and pause flags, and the multi-cure
 * layout. Layer heights and counts both rest on the box and on base(), so settings that change
 * these must be in place before UpdateLayerCount. State shared between tasks is either atomic or
 * under faultyLock_, and changes that a waiter may depend on are followed by task::Signal.
 * PackMultiCure drives the layout: it measures the model, places the copies, then centres them.
 */
#include "records/format/options.hpp"

#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/base/num.hpp"
#include "core/base/os.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/box.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/task/task.hpp"

namespace tessivar::format {

// The key is the member's own name, so renaming a member also changes the stored format. Each user
// must define T first.
#define F(name) .Add(#name, &T::name)

const field::Table<Info>& Info::Fields() {
  using T = Info;
  static const field::Table<T> t = field::Table<T>() F(ObjectCount) F(CurrentObjectCount)
      F(PlateID) F(LayerID) F(LayerCount) F(UUID) F(DynamicThickness);
  return t;
}

const field::Table<Raster>& Raster::Fields() {
  using T = Raster;
  static const field::Table<T> t = field::Table<T>() F(XRes) F(YRes) F(FillColorRGB)
      F(BlankColorRGB) F(ExportType) F(OutputPath) F(Suffix) F(SkipEmpty);
  return t;
}

namespace {
const field::Table<reader::Reader>& readerFields() {
  using T = reader::Reader;
  // The open file, the archive and the kill flag are the running job's, never its record's.
  static const field::Table<T> t = field::Table<T>() F(File) F(FileSize);
  return t;
}
}  // namespace

const field::Table<Options>& Options::Fields() {
  using T = Options;
  static const field::Table<T> t =
      field::Table<T>() F(Type) F(URL) F(PWidth) F(PHeight) F(ScaleFactor) F(StartLayer)
      F(SupportDepth) F(SupportLayerNumber) F(Thickness) F(XOffset) F(YOffset) F(ZOffset)
      F(XPixelSize) F(YPixelSize) F(Mask) F(AutoCenter) F(SliceFromZero) F(DisableValidator)
      F(PreviewGenerate)
      .Custom(
          "Running", [](const T& o, json::Writer& w) { w.Bool(o.Running.load()); },
          [](T& o, const field::Json& j, field::Errors& e) {
            // An atomic has no plain bool to bind to, so the value passes through a copy. It
            // starts at the current flag, which is therefore kept if the codec leaves b alone.
            bool b = o.Running.load();
            field::Codec<bool>::Read(b, j, e, "Running");
            o.Running.store(b);
          })
      F(Debug) F(IsFaulty) F(Corrupted) F(MultiMaterial) F(AdaptExport) F(PreviewColor)
      F(FaultyLayers) F(OverhangLayers) F(LayerStatus) F(Boundary) F(Area) F(MC)
      F(MultiThickness) F(ExportPath) F(NetworkSave)
      .Embed(readerFields())
      // Both the profile's options and the raster have a YRes: the two hide each other.
      .Embed(profile::SliceOptions::Fields(), {"YRes"})
      .Embed(machine::ConfigSlicerOptions::Fields())
      .Embed(Info::Fields())
      .Embed(Raster::Fields(), {"YRes"});
  return t;
}

#undef F

boundary::Boundaries Options::box() const {
  // No box reads as the empty box.
  return Boundary ? *Boundary : boundary::New();
}

// Height in mm that layers are counted from: the model's lowest point, or 0 when slicing from zero
// or without a box.
float Options::base() const { return SliceFromZero ? 0.0f : (Boundary ? Boundary->ZMin : 0.0f); }

std::pair<int64_t, int64_t> Options::DisplayDataSize() const {
  // Three screen columns share one data column here, so a width of 3840 becomes 1280.
  if (IsMono()) return {PWidth / 3, PHeight};
  return {PWidth, PHeight};
}

// Rejects settings that would leave nothing to draw or put a zero under a division. The first
// failing check decides the message.
Status Options::Verify() const {
  if (FillColorRGB == BlankColorRGB)
    return Fail("same color for fill and background: " + profile::ColorText(FillColorRGB));
  if (XPixelSize == 0 || YPixelSize == 0)
    return Fail("pixel size is zero: " + FormatErrorNumber(XPixelSize) + " " + FormatErrorNumber(YPixelSize));
  if (PHeight == 0 || PWidth == 0)
    return Fail("screen size is zero: " + std::to_string(PHeight) + " " + std::to_string(PWidth));
  if (XRes == 0 || Thickness == 0)
    return Fail("screen size is zero. Resolution: " + FormatErrorNumber(XRes) +
                ", Raster Resolution: " + FormatErrorNumber(Raster::YRes) +
                ", Thickness: " + FormatErrorNumber(Thickness));
  return Ok();
}

Status Options::SetTemporaryOutput() {
  if (!OutputPath.empty()) return Ok();
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::random_device rd;
  std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
  int err = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string dir = (tmp / ("zuvo-slicer" + std::to_string(rng() % 4294967296ull))).string();
    // Mode 0700 keeps the folder to its owner. Creating it is also the test for a free name, so
    // two processes cannot both take the same one.
    const Status made = os::MakeFolder(dir, 0700);
    if (made) {
      // Only folders made here are job folders that the routes accept from the client.
      jobfolder::Register(dir);
      OutputPath = dir;
      return Ok();
    }
    err = made.error().Code();
    // Only a name already taken is worth another try; a different error would most likely repeat.
    if (err != EEXIST) break;
  }
  return Error::Wrap("failed to create temporary directory: ",
                     SysError("mkdir " + tmp.string() + ": ", err));
}

// Height in mm of layer n, counted from 1; lower numbers read as layer 1. With a fixed thickness
// it is the middle of the layer: at 50 µm, with no offset or base, layer 1 lies at 0.025 and layer
// 3 at 0.025 + 2 * 0.05 = 0.125.
float Options::LayerToZ(int64_t n) const {
  if (n < 1) n = 1;
  const float b = base();
  if (!DynamicThickness.empty()) {
    // Past the list: the last layer's height.
    if (n > int64_t(DynamicThickness.size())) n = int64_t(DynamicThickness.size());
    return DynamicThickness[size_t(n - 1)] + b;
  }
  const double t = Thickness;
  return ((ZOffset + b) + float(t / 2000)) + float(t / 1000) * float(n - 1);
}

// Inverse of LayerToZ: counts the layers whose middle is not above the box's top. For a top at 10
// mm and 50 µm layers, (10 - 0.025) * 1000 / 50 = 199.5, so 199 steps above the first layer make
// 200 layers.
int64_t Options::CountLayers() const {
  if (!DynamicThickness.empty()) return int64_t(DynamicThickness.size());
  const double t = Thickness;
  // No thickness: no layers (the count would be infinite).
  if (t == 0) return 0;
  const float bottom = float(t / 2000) + (base() + ZOffset);
  const int64_t c = SaturatingCast<int64_t>(double(box().ZMax - bottom) * 1000 / t);
  // A saturated count stays as it is, since adding 1 would overflow.
  return c == INT64_MAX ? c : c + 1;
}

float Options::PlateHeight() const { return LayerToZ(std::max<int64_t>(LayerCount, 1)); }

int64_t Options::UpdateLayerCount() {
  if (LayerCount < 0) LayerCount = 0;
  const boundary::Boundaries b = box();
  // A box whose top is below its bottom has no height to count, so the known count stands.
  if (b.ZMax - b.ZMin < 0) return LayerCount;
  const int64_t count = CountLayers();
  // This input kind brings its own count, so a mismatch is logged and the count is kept.
  if (Type == "kettcut" && count != LayerCount) {
    mlog::Add(Type, mlog::kError, "Layer count does not match with height and resolution.", LayerCount,
              count);
    return LayerCount;
  }
  LayerCount = count;
  return count;
}

void Options::ControlledBy(const std::string& taskID) {
  UUID = taskID;
  Ctl = task::ControlFor(taskID);
}

// Presets for one object of a multi-object job. OutputPath must already be set, because
// AdaptExport copies it, and SliceFromZero is set before the layer count that depends on it. With
// n = 2 the suffix is "-2"; for 0 or less it stays unchanged.
void Options::SetDefaultMulti(const std::string& uuid, int64_t n) {
  ControlledBy(uuid);
  if (n > 0) {
    Suffix = "-";
    Suffix += std::to_string(n);
  }
  AdaptExport = OutputPath;
  SliceFromZero = true;
  DisableValidator = true;
  AutoCenter = boundary::Placement::kOriginAtCentre;
  SkipEmpty = 1;
  MultiMaterial = true;
  UpdateLayerCount();
}

// Model mm to screen pixels. Y is subtracted because screen rows grow downwards: with 0.05 mm
// pixels and offsets 960 and 540, the point (1, 1) lands at (980, 520).
std::pair<float, float> Options::ToPix(float x, float y) const {
  const float p = float(XPixelSize), q = float(YPixelSize);
  return {x / p + XOffset, YOffset - y / q};
}

// Scales only, without offset or flip, so it suits lengths rather than screen positions.
std::pair<int64_t, int64_t> Options::PlaneToPix(float x, float y) const {
  const float p = float(XPixelSize), q = float(YPixelSize);
  return {SaturatingCast<int64_t>(x / p), SaturatingCast<int64_t>(y / q)};
}

int64_t Options::MMToPix(float mm) const {
  return SaturatingCast<int64_t>(mm / float(XPixelSize));
}

int64_t Options::MMToLayers(float mm) const {
  // Thickness is in µm, hence the division by 1000: 3 mm at 50 µm is 60 layers.
  return SaturatingCast<int64_t>(mm / float(Thickness / 1000));
}

float Options::PixToMM(float px) const { return px * float(XPixelSize); }

void Options::AddFaulty(int64_t layer) {
  std::lock_guard lk(faultyLock_);
  FaultyLayers.push_back(layer);
  IsFaulty = true;
}

// Returns a copy, so the caller can go through it without the lock while layer tasks add more.
std::vector<int64_t> Options::Faulty() const {
  std::lock_guard lk(faultyLock_);
  return FaultyLayers;
}

void Options::AddWriteError(const std::string& cause) {
  {
    std::lock_guard lk(faultyLock_);
    // The text is stored before the flag, so whoever sees HasWriteError true finds the cause, and
    // later causes do not replace it.
    if (!writeFailed_.load()) writeError_ = cause;
    writeFailed_.store(true);
  }
  task::Signal();  // a paused job wakes to stop
}

std::string Options::WriteError() const {
  std::lock_guard lk(faultyLock_);
  return writeError_;
}

void Options::Pause() {
  Ctl.Pause();
  task::Signal();
}

void Options::Resume() {
  Ctl.Resume();
  task::Signal();
}

void Options::PauseEnforce() const {
  task::Await([this] { return !Ctl.Paused(); });
}

// Blocks until Running is false, and returns without waiting for a job that is not running. Never
// call it from inside the job's own RunningScope: the flag would not clear and the wait would not
// end.
void Options::Kill() {
  KillKey.store(true);
  Ctl.Cancel();
  task::Signal();
  task::Await([this] { return !Running.load(); });
}

void Options::SetRunning(bool on) {
  Running.store(on);
  // Kill waits on this flag, so the signal must follow the store.
  task::Signal();
}

void Options::PackMultiCure() {
  // No copies wanted means no grid, and MC stays untouched.
  if (MC.Count == 0) return;
  const boundary::Boundaries b = box();
  const float p = float(XPixelSize), q = float(YPixelSize);
  MC.Width = SaturatingCast<int64_t>((b.XMax - b.XMin) / p);
  MC.Height = SaturatingCast<int64_t>((b.YMax - b.YMin) / q);
  float sx = b.XMin / p + XOffset;
  // The box's highest Y is its top edge on the screen, as ToPix flips the axis.
  float sy = YOffset - b.YMax / q;
  // For these rotations the model's width and height trade places on the screen, and its corner
  // follows.
  if (ImageRotate == 1 || ImageRotate == 3) {
    std::swap(MC.Width, MC.Height);
    std::swap(sx, sy);
  }
  MC.StartX = SaturatingCast<int64_t>(sx);
  MC.StartY = SaturatingCast<int64_t>(sy);
  if (MC.MultiCureGap == 0) MC.MultiCureGap = 7;
  auto [x0, right, y0, bottom] = placeMultiObjects();
  CenterMultiObject(x0, right, y0, bottom);
}

// Fills the screen row by row, with a gap before and after every copy, and returns the left,
// right, top and bottom of the placed block. On a 1920 px screen with 300 px copies and 140 px
// gaps, (1920 - 140) / 440 gives 4 columns at 140, 580, 1020 and 1460, so right is 1760. Positions
// are appended, so X and Y should start empty.
std::tuple<int64_t, int64_t, int64_t, int64_t> Options::placeMultiObjects() {
  const float p = float(XPixelSize), q = float(YPixelSize);
  const int64_t gx = SaturatingCast<int64_t>(MC.MultiCureGap / p);
  const int64_t gy = SaturatingCast<int64_t>(MC.MultiCureGap / q);
  int64_t right = 0, bottom = 0;
  // Sizes and gaps saturate for absurd pixel sizes: sums and differences are taken wide.
  const __int128 cellW = __int128(MC.Width) + gx, cellH = __int128(MC.Height) + gy;
  // A cell narrower or lower than a pixel holds no copy (and would divide by zero); one wider
  // than any screen holds none either.
  if (cellW > 0 && cellH > 0 && cellW <= INT64_MAX && cellH <= INT64_MAX) {
    // Every placed cell ends on the screen, so the positions below stay in range.
    const int64_t columns = int64_t((__int128(PWidth) - gx) / cellW);
    const int64_t rows = int64_t((__int128(PHeight) - gy) / cellH);
    int64_t placed = 0;
    for (int64_t i = 0; i < rows && placed < MC.Count; ++i) {
      for (int64_t k = 0; k < columns && placed < MC.Count; ++k) {
        const int64_t x = int64_t(gx + k * cellW), y = int64_t(gy + i * cellH);
        MC.X.push_back(x);
        MC.Y.push_back(y);
        ++placed;
        right = std::max(right, x + MC.Width);
        bottom = std::max(bottom, y + MC.Height);
      }
    }
  }
  // Fewer copies may fit than were wanted; the count now matches the positions.
  MC.Count = int64_t(MC.X.size());
  return {gx, right, gy, bottom};
}

// Shifts the block as a whole, so the gaps stay the same. In the example above, dx = (1920 - 1620)
// / 2 - 140 = 10, which leaves 150 px on both sides.
void Options::CenterMultiObject(int64_t x0, int64_t right, int64_t y0, int64_t bottom) {
  // Wide, then saturated: screen sizes and gaps from a record can be anything.
  auto clamp = [](__int128 v) {
    return int64_t(v > INT64_MAX ? __int128(INT64_MAX) : v < INT64_MIN ? __int128(INT64_MIN) : v);
  };
  const __int128 dx = (__int128(PWidth) - (__int128(right) - x0)) / 2 - x0;
  const __int128 dy = (__int128(PHeight) - (__int128(bottom) - y0)) / 2 - y0;
  const size_t n = size_t(std::max<int64_t>(MC.Count, 0));
  for (size_t i = 0; i < n && i < MC.X.size(); ++i) MC.X[i] = clamp(MC.X[i] + dx);
  for (size_t i = 0; i < n && i < MC.Y.size(); ++i) MC.Y[i] = clamp(MC.Y[i] + dy);
}

}  // namespace tessivar::format
