#include "vatpress/exporter/exporter.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"
#include "records/glv/glv.hpp"
#include "vatpress/text.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::exporter {
namespace {

namespace fs = std::filesystem;
using vatpress::Properties;
using vatpress::uvj::UVJLayer;

constexpr const char* kModule = "Exporter";
// The start-up cleanup removes temporary entries with this prefix, so a conversion cut short
// by the end of the process leaves nothing behind for long.
constexpr const char* kTempPrefix = "zuvo-";

const char* const kFormats[] = {"uvj", "cbddlp", "photon", "ctb",   "cws", "zip",  "fdg",
                                "lgs", "lgs30",  "phz",    "pws",   "pw0", "sl1",  "zcodex"};

std::string tempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : p.string();
}

Result<std::string> makeTempDir() {
  const std::string t = tempDir() + "/" + kTempPrefix + "uvj-XXXXXX";
  auto made = os::MakeTempFolder(t);
  if (!made) return os::Named("mkdtemp " + t + ": ", made.error());
  return made;
}

// A new empty file whose name ends in suffix; the descriptor stays open.
Result<std::pair<reader::File, std::string>> makeTempFile(const std::string& suffix) {
  const std::string t = tempDir() + "/" + kTempPrefix + "XXXXXX" + suffix;
  auto made = os::MakeTempFile(t, suffix.size());
  if (!made) return os::Named("mkstemps " + t + ": ", made.error());
  return made;
}

// Removes a path on every way out unless released.
struct RemoveGuard {
  std::string path;
  ~RemoveGuard() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void Release() { path.clear(); }
};

// Forwards every operation to the print it wraps, unchanged.
class checkModifier final : public vatpress::Printable {
 public:
  explicit checkModifier(const vatpress::Printable& p) : p_(p) {}
  vatpress::Bottom Bottom() const override { return p_.Bottom(); }
  vatpress::Exposure Exposure() const override { return p_.Exposure(); }
  vatpress::Exposure LayerExposure(int64_t i) const override { return p_.LayerExposure(i); }
  Result<image::Image> LayerImage(int64_t i) const override { return p_.LayerImage(i); }
  Status LayerRows(int64_t i, const vatpress::LayerRowFn& row) const override { return p_.LayerRows(i, row); }
  float LayerZ(int64_t i) const override { return p_.LayerZ(i); }
  const vatpress::MetadataValue* Metadata(const std::string& key) const override { return p_.Metadata(key); }
  std::vector<std::string> MetadataKeys() const override { return p_.MetadataKeys(); }
  const image::Image* Preview(vatpress::PreviewType t) const override { return p_.Preview(t); }
  vatpress::Size Size() const override { return p_.Size(); }

 private:
  const vatpress::Printable& p_;
};

Status makeDir(const std::string& path) {
  if (auto st = os::MakeFolder(path, 0755); !st) return os::Named("mkdir " + path + ": ", st.error());
  return Ok();
}

std::string join(const std::string& dir, const std::string& name) { return dir + plate::kSep + name; }

// The members the UVJ file of a job would hold, taken from the job folder: "config.json" from
// its text, both previews from "3d.png", layer i from file i + 1. Every byte is the one the
// archive would give back.
class JobMembers final : public vatpress::uvj::MemberSource {
 public:
  JobMembers(std::string config, std::string preview, std::vector<std::string> layers)
      : config_(std::move(config)), preview_(std::move(preview)), layers_(std::move(layers)) {}
  // What the archive of these members holds at least, as the reader's memory bound.
  uint64_t Bytes() const {
    uint64_t n = config_.size() + 2 * preview_.size();
    for (const auto& l : layers_) n += l.size();
    return n;
  }
  bool Has(const std::string& name) const override { return index(name) >= -2; }
  Result<std::string> Take(const std::string& name, uint64_t limit) override {
    const int64_t i = index(name);
    std::string* bytes = i == -1 ? &config_ : i == -2 ? &preview_ : i >= 0 ? &layers_[size_t(i)] : nullptr;
    if (!bytes) return Fail(name + ": Missing from archive");
    if (bytes->size() > limit)
      return Fail(name + ": member " + name + " is larger than " + std::to_string(limit) + " bytes");
    if (i == -2) return *bytes;  // the two previews share the job's one image
    return std::move(*bytes);
  }

 private:
  // -1 config, -2 a preview, a layer's index, or -3 for none.
  int64_t index(const std::string& name) const {
    if (name == "config.json") return -1;
    if (name == "preview/tiny.png" || name == "preview/huge.png") return -2;
    long long i = -1;
    char tail = 0;
    if (name.size() == 18 && std::sscanf(name.c_str(), "slice/%8lld.pn%c", &i, &tail) == 2 && tail == 'g' &&
        i >= 0 && uint64_t(i) < layers_.size() && vatpress::Sprintf("slice/%08lld.png", i) == name)
      return i;
    return -3;
  }

  std::string config_, preview_;
  std::vector<std::string> layers_;
};

}  // namespace

Status copy(const std::string& source, const std::string& destination) {
  auto inFile = os::OpenFile(source, os::Open::kRead);
  if (!inFile) return os::Named("open " + source + ": ", inFile.error());
  auto outFile = os::OpenFile(destination, os::Open::kWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
  if (!outFile) return os::Named("open " + destination + ": ", outFile.error());
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = os::Read(inFile->Fd(), buf.data(), buf.size());
    if (!n) return os::Named("read " + source + ": ", n.error());
    if (*n == 0) break;
    TESSIVAR_TRY(WriteAll(outFile->Fd(), buf.data(), *n, destination));
  }
  return outFile->Close();
}

Result<Properties> properties(const plate::PlateStruct& plate, const format::OptionsFile& options,
                              const profile::Struct& profile) {
  const machine::Configuration& cfg = glv::Get().Config;
  Properties p;
  p.Size.X = options.PWidth > 0 ? options.PWidth : cfg.ProjectorWidth;
  p.Size.Y = options.PHeight > 0 ? options.PHeight : cfg.ProjectorHeight;
  // Every format's header and every layer check needs the image size: a job without one
  // cannot be converted.
  if (p.Size.X <= 0 || p.Size.Y <= 0) {
    return Fail("the job's layer image size is unknown (" + std::to_string(p.Size.X) + " x " +
                std::to_string(p.Size.Y) + " pixels)");
  }
  // The image area: what the printer's bed size, pixel pitch and resin volume derive from.
  p.Size.Millimeter.X = float(double(p.Size.X) * options.XPixelSize);
  p.Size.Millimeter.Y = float(double(p.Size.Y) * options.YPixelSize);
  p.Size.Layers = plate.LayersCount;
  p.Size.LayerHeight = float(profile.Depth) * 0.001f;

  p.Exposure.LightOnTime = float(profile.CureTime);
  p.Exposure.LightOffTime = float(profile.WaitBeforePrint);
  p.Exposure.LightPWM = 0;
  p.Exposure.LiftHeight = float(profile.WaitHeight);
  p.Exposure.LiftSpeed = float(profile.LiftSpeed);
  p.Exposure.RetractHeight = float(profile.WaitHeight);
  p.Exposure.RetractSpeed = float(profile.RetractSpeed);

  // The bottom layers cure for the profile's bottom (support) time, the one the page shows
  // beside the bottom layer count: a first layer cured for the normal time does not hold to
  // the plate. A profile without one cures them for the normal time.
  p.Bottom.LightOnTime = float(profile.SupportCureTime > 0 ? profile.SupportCureTime : profile.CureTime);
  p.Bottom.LightOffTime = float(profile.WaitBeforePrint);
  p.Bottom.LightPWM = 0;
  p.Bottom.LiftHeight = float(profile.SupportWaitHeight);
  p.Bottom.RetractHeight = float(profile.SupportWaitHeight);
  // The profile has no lift speed of its own for the bottom layers: a positive step wait of
  // the direct control stands for it, as it always did; without one the bottom layers move at
  // the normal speeds, never at 0 mm/min.
  const bool bottomSpeed = profile.SlowSectionStepWait > 0;
  p.Bottom.LiftSpeed = float(bottomSpeed ? profile.SlowSectionStepWait : profile.LiftSpeed);
  p.Bottom.RetractSpeed = float(bottomSpeed ? profile.SlowSectionStepWait : profile.RetractSpeed);
  p.Bottom.Count = profile.SupportLayerNumber;
  p.Bottom.Transition = 1;
  return p;
}

Result<std::vector<UVJLayer>> makeLayers(const plate::PlateStruct& plate, const Properties& props) {
  const int64_t n = props.Size.Layers;
  const auto& dyn = plate.DynamicThickness;
  if (!dyn.empty() && int64_t(dyn.size()) != plate.LayersCount)
    return Fail("DynamicThickness array length doesn't match layers count");
  std::vector<UVJLayer> layers;
  // The count comes from the printer's profile: saturate rather than overflow.
  int64_t bottom = 0;
  if (__builtin_add_overflow(props.Bottom.Count, props.Bottom.Transition, &bottom))
    bottom = props.Bottom.Transition > 0 ? INT64_MAX : INT64_MIN;
  for (int64_t i = 0; i < n; ++i) {
    UVJLayer l;
    l.Z = dyn.empty() ? float(i + 1) * props.Size.LayerHeight : dyn[size_t(i)];
    l.Exposure = i < bottom ? static_cast<const vatpress::Exposure&>(props.Bottom) : props.Exposure;
    layers.push_back(l);
  }
  return layers;
}

Status populate(const plate::PlateStruct& plate, const format::OptionsFile& options,
                const profile::Struct& profile, const std::string& staging) {
  const std::string dir = plate.Dir();
  TESSIVAR_TRY(makeDir(staging + "/preview"));
  TESSIVAR_TRY(copy(join(dir, "3d.png"), staging + "/preview/huge.png"));
  TESSIVAR_TRY(copy(join(dir, "3d.png"), staging + "/preview/tiny.png"));
  TESSIVAR_TRY(makeDir(staging + "/slice"));
  for (int64_t n = 1; n <= plate.LayersCount; ++n) {
    mlog::Add(kModule, mlog::kNotice, "Mediating layer", n);
    TESSIVAR_TRY(copy(join(dir, std::to_string(n) + ".png"),
                      staging + "/" + vatpress::Sprintf("slice/%08lld.png", static_cast<long long>(n - 1))));
  }
  auto props = properties(plate, options, profile);
  if (!props) return props.error();
  auto layers = makeLayers(plate, *props);
  if (!layers) return layers.error();
  vatpress::uvj::UVJConfig cfg;
  cfg.Properties = std::move(*props);
  cfg.Layers = std::move(*layers);
  const std::string text = vatpress::uvj::ConfigJSON(cfg);

  const std::string path = staging + "/config.json";
  auto f = os::OpenFile(path, os::Open::kWrite | os::Open::kCreate | os::Open::kExclusive, 0600);
  if (!f) return os::Named("open " + path + ": ", f.error());
  // WriteAll retries short writes until all bytes are out or the system reports why not.
  TESSIVAR_TRY(WriteAll(f->Fd(), text.data(), text.size(), path));
  return f->Close();
}

Status zipWithDirStruct(const std::string& staging, const std::string& archive) {
  struct Entry {
    std::string member, path;
  };
  std::vector<Entry> entries;
  // Walk in lexical order: each folder's names sorted, a folder's content right after it.
  std::function<Status(const fs::path&)> walk = [&](const fs::path& dir) -> Status {
    std::error_code ec;
    std::vector<fs::directory_entry> items;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
    if (ec) return Fail("walk " + dir.string() + ": " + ec.message());
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : items) {
      if (e.is_directory(ec)) {
        TESSIVAR_TRY(walk(e.path()));
        continue;
      }
      const std::string name = e.path().filename().string();
      const std::string parent = e.path().parent_path().filename().string();
      if (name == "config.json") entries.push_back({"config.json", e.path().string()});
      else if (parent == "slice" || parent == "preview") entries.push_back({parent + "/" + name, e.path().string()});
      else return Fail("directory tree is not according to UVJ format");
    }
    return Ok();
  };

  auto opened = os::OpenFile(archive, os::Open::kReadWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
  if (!opened) return os::Named("open " + archive + ": ", opened.error());
  reader::File file = std::move(*opened);
  vatpress::FileOutput out(file.Fd(), archive);
  Status s;
  {
    vatpress::ZipOut zip(out);
    s = walk(fs::path(staging));
    if (s) {
      // Members are read and deflated in parallel and written in walk order.
      s = vatpress::AddLayerMembers(zip, int64_t(entries.size()), [&](int64_t i) -> Result<vatpress::LayerMember> {
        auto data = ReadFile(entries[size_t(i)].path);
        if (!data) return data.error();
        return vatpress::LayerMember{entries[size_t(i)].member, std::move(*data)};
      });
    }
    Status fin = zip.Finish();
    if (s) s = fin;
  }
  Status flushed = out.Flush();
  if (s) s = flushed;
  Status closed = file.Close();
  if (s) s = closed;
  return s;
}

Status evaluate(const std::vector<std::string>& names) {
  if (names.size() != 2) return Fail("wrong number of arguments");
  std::vector<std::string> rest = names;
  std::unique_ptr<vatpress::Printable> first;
  std::vector<std::unique_ptr<checkModifier>> wrappers;
  const vatpress::Printable* current = nullptr;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.erase(rest.begin());
    auto f = vatpress::NewFormat(name, rest);
    if (!f) return f.error();
    TESSIVAR_TRY(f->Formatter().Parse(rest));
    rest = f->Formatter().Args();
    if (!current) {
      auto p = f->Printable();
      if (!p) return p.error();
      first = std::move(*p);
      current = first.get();
    } else {
      wrappers.push_back(std::make_unique<checkModifier>(*current));
      TESSIVAR_TRY(f->SetPrintable(*wrappers.back()));
      current = wrappers.back().get();
    }
  }
  return Ok();
}

Result<std::unique_ptr<vatpress::uvj::UVJ>> jobPrint(const plate::PlateStruct& plate, const format::OptionsFile& options,
                                                     const profile::Struct& profile) {
  // The files are read in the order populate copies them, so a missing one fails the same way.
  const std::string dir = plate.Dir();
  auto preview = ReadFile(join(dir, "3d.png"));
  if (!preview) return preview.error();
  std::vector<std::string> layers(size_t(std::max<int64_t>(plate.LayersCount, 0)));
  TESSIVAR_TRY(vatpress::RunLayers(int64_t(layers.size()), [&](int64_t i) -> Status {
    mlog::Add(kModule, mlog::kNotice, "Mediating layer", i + 1);
    auto png = ReadFile(join(dir, std::to_string(i + 1) + ".png"));
    if (!png) return png.error();
    layers[size_t(i)] = std::move(*png);
    return Ok();
  }));
  auto props = properties(plate, options, profile);
  if (!props) return props.error();
  auto made = makeLayers(plate, *props);
  if (!made) return made.error();
  vatpress::uvj::UVJConfig cfg;
  cfg.Properties = std::move(*props);
  cfg.Layers = std::move(*made);
  JobMembers members(vatpress::uvj::ConfigJSON(cfg), std::move(*preview), std::move(layers));
  return vatpress::uvj::DecodeMembers(members, members.Bytes());
}

Result<std::string> mediateUVJ(const plate::PlateStruct& plate, const format::OptionsFile& options,
                               const profile::Struct& profile) {
  auto staging = makeTempDir();
  if (!staging) return staging.error();
  RemoveGuard stagingGuard{*staging};
  auto uvj = makeTempFile(".uvj");
  if (!uvj) return uvj.error();
  RemoveGuard uvjGuard{uvj->second};
  TESSIVAR_TRY(uvj->first.Close());
  TESSIVAR_TRY(populate(plate, options, profile, *staging));
  TESSIVAR_TRY(zipWithDirStruct(*staging, uvj->second));
  uvjGuard.Release();
  return uvj->second;
}

Result<OutputFile> ConvertTo(const plate::PlateStruct& plate, const format::OptionsFile& options,
                             const profile::Struct& profile, const std::string& formatName) {
  if (std::find(std::begin(kFormats), std::end(kFormats), formatName) == std::end(kFormats))
    return Fail("file type/format suffix is not valid");
  mlog::Add(kModule, mlog::kWarning, "Start mediating format");
  // The print the intermediate UVJ file would read back as, made without writing that file:
  // the target's writer gets the same print, so the same file results.
  auto print = jobPrint(plate, options, profile);
  if (!print) return print.error();
  auto out = makeTempFile("." + formatName);
  if (!out) return out.error();
  RemoveGuard outGuard{out->second};
  mlog::Add(kModule, mlog::kWarning, "Start converting format");
  // As evaluate writes the second name: its format with no arguments, so every option has
  // its default, from a pass-through wrapper around the print.
  auto target = vatpress::NewFormat(out->second, {});
  if (!target) return target.error();
  TESSIVAR_TRY(target->Formatter().Parse({}));
  const checkModifier wrapped(**print);
  TESSIVAR_TRY(target->SetPrintable(wrapped));
  if (auto st = os::Seek(out->first.Fd(), 0); !st) return os::Named("seek " + out->second + ": ", st.error());
  outGuard.Release();
  return OutputFile{std::move(out->first), out->second};
}

}  // namespace tessivar::exporter
