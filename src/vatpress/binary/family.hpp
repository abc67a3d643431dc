// What the binary printer files (".ctb", ".cbddlp", ".photon", ".fdg", ".phz") share: the
// preview and layer records, the derived header values, the preview step, the parallel layer
// tasks, blocks shared by identical layers, checked 32-bit offsets, and the common parts of
// the readers.
//
// A writer places every record and block into a pack::BlockMap at its absolute offset and
// writes the map in offset order. Offsets and lengths are kept in 64 bits until they go into a
// record; one that does not fit a 32-bit field fails the encode (a file must not wrap past
// 4 GiB).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "vatpress/io.hpp"
#include "vatpress/layers.hpp"
#include "vatpress/pack.hpp"
#include "vatpress/print.hpp"

namespace tessivar::vatpress::binary {

// The preview record, identical in every format of the family.
struct PreviewRecord {
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  uint32_t ImageOffset = 0;  // absolute offset of the colour runs
  uint32_t ImageLength = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(ResolutionX);
    v(ResolutionY);
    v(ImageOffset);
    v(ImageLength);
    v.Reserved(16);
  }
};
static_assert(pack::SizeOf<PreviewRecord>() == 32);

// The layer record. The last four fields are the ".ctb" and ".fdg" names; the other formats
// keep them reserved (written as zeros, not read).
struct LayerDef {
  float LayerHeight = 0;    // the layer's Z in mm, despite the name
  float LayerExposure = 0;  // s
  float LayerOffTime = 0;   // s
  uint32_t ImageOffset = 0;
  uint32_t ImageLength = 0;
  uint32_t Unknown14 = 0;
  uint32_t InfoSize = 0;
  uint32_t Unknown1c = 0;
  uint32_t Unknown20 = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(LayerHeight);
    v(LayerExposure);
    v(LayerOffTime);
    v(ImageOffset);
    v(ImageLength);
    v(Unknown14);
    v(InfoSize);
    v(Unknown1c);
    v(Unknown20);
  }
};
static_assert(pack::SizeOf<LayerDef>() == 36);

inline constexpr uint64_t kPreviewRecordSize = pack::SizeOf<PreviewRecord>();
inline constexpr uint64_t kLayerDefSize = pack::SizeOf<LayerDef>();

// ---- Derived header values ----

// A 64-bit offset or length as the format's 32-bit field, or an error naming it.
Result<uint32_t> Fit32(uint64_t v, std::string_view what);
// The print time in whole seconds (truncated; saturating at the field's range).
uint32_t PrintTimeSeconds(const Printable& p);
// Resin volume in ml of lit pixels over all layers (double precision, stored as f32), times a
// format's own factor.
float ResinVolume(uint64_t litPixels, const vatpress::Size& s, double factor = 1);
// A light PWM for the header's u16 fields: 0 (unset) is written as 255.
inline uint16_t HeaderPWM(uint8_t v) { return v == 0 ? 255 : v; }
// Negative lift heights are written as 5 mm, negative speeds as 300 mm/min.
inline float LiftHeightOr5(float v) { return v < 0 ? 5.0f : v; }
inline float SpeedOr300(float v) { return v < 0 ? 300.0f : v; }
// A float field taken modulo 256 as an integer: NaN and out-of-range values never reach an
// undefined conversion (NaN gives 0, huge values saturate first).
uint8_t FloatMod256(float v);
// The offset rounded up to a multiple of align (a power of two).
inline uint64_t AlignUp(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }

// ---- Preview step ----

struct PreviewRules {
  // An empty preview (empty bounds or runs) takes 32 zero bytes and the header points at it;
  // else it takes no room.
  bool EmptyTakesRoom = true;
  uint64_t Align = 1;  // the offset after the runs is rounded up to this
};

struct PreviewPlaced {
  uint64_t Next = 0;          // the first free offset after the preview
  uint32_t RecordOffset = 0;  // where the header points, 0 for no record
};

// Places the preview of a type at offset at: its record, then its runs right after it (never
// shared with the other preview).
Result<PreviewPlaced> PlacePreview(const Printable& p, PreviewType type, uint64_t at,
                                   const PreviewRules& rules, pack::BlockMap& blocks);

// Places the huge preview at start and the tiny one after it, points the header's PreviewHigh
// and PreviewLow at their records and returns the first free offset.
template <typename Header>
Result<uint64_t> PlacePreviews(const Printable& p, uint64_t start, const PreviewRules& rules,
                               pack::BlockMap& blocks, Header& h) {
  auto huge = PlacePreview(p, PreviewType::Huge, start, rules, blocks);
  if (!huge) return huge.error();
  auto tiny = PlacePreview(p, PreviewType::Tiny, huge->Next, rules, blocks);
  if (!tiny) return tiny.error();
  h.PreviewHigh = huge->RecordOffset;
  h.PreviewLow = tiny->RecordOffset;
  return tiny->Next;
}

// ---- Machine tables ----

struct MachineEntry {
  const char *Key, *Vendor, *Model;
  int64_t X, Y;
  float Xmm, Ymm;
  const char* Extension;
  const char* Args = nullptr;  // one argument, or none
};
// Registers the entries in order, stopping at the first one refused.
void RegisterMachines(std::span<const MachineEntry> entries);

// ---- Layer tasks ----

// What a layer run-length coder returns for one image (or one level of it).
struct Runs {
  std::string Rle;
  uint64_t Hash = 0;    // hash64 of Rle
  uint64_t BitsOn = 0;  // lit pixels: those whose encoded value is not 0
};

struct LayerResult {
  float Z = 0;
  vatpress::Exposure Exposure;
  std::string Rle;
  uint64_t Hash = 0;
  uint64_t BitsOn = 0;
};

// The layer record of a result (Z and times; the block's place is the caller's).
LayerDef LayerDefOf(const LayerResult& r);
// The layer table: every record packed in order.
std::string PackLayerTable(const std::vector<LayerDef>& defs);

// Encodes one layer image (8-bit grey of the print size) into out.size() results.
// The runs of a whole image through a format's row coder (Row for each row from the top,
// then Finish): one way for every format to code a layer it holds as an image.
template <class RowRuns>
Runs RunsOfImage(const image::Image& img) {
  RowRuns runs;
  const image::Rectangle b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) runs.Row(img.View().Row(y), b.Dx());
  return runs.Finish();
}

using LayerCoder = std::function<Status(const image::Image& img, std::span<Runs> out)>;

// Runs one task per layer (WithAllLayers): each asks for its layer's image once, checks it,
// codes it into perLayer results and asks for LayerZ and LayerExposure. Result
// i x perLayer + j belongs to layer i, level j. The lowest failed layer's error is returned.
Result<std::vector<LayerResult>> EncodeLayers(const Printable& p, int perLayer, const LayerCoder& code,
                                              RunOptions opt = {});

// The same, with each layer coded by code(i, out), which asks the print for the layer itself
// (LayerRows, so a layer need never be a whole image); EncodeLayers is this with a code that
// takes the checked LayerImage.
Result<std::vector<LayerResult>> EncodeLayersBy(const Printable& p, int perLayer,
                                               const std::function<Status(int64_t, std::span<Runs>)>& code,
                                               RunOptions opt = {});

// Every layer's runs straight from its decoded rows (LayerRows), no layer image between: one
// task a layer feeds its rows to a RowRuns coder (as RunsOfImage does), then, with encipher,
// hands the runs (hashed as they are) to encipher(layer, runs) to be changed in place, so no
// serial pass copies every layer afterwards.
template <class RowRuns>
Result<std::vector<LayerResult>> EncodeRowLayers(
    const Printable& p, const std::function<void(uint32_t layer, std::string& runs)>& encipher = {}) {
  const int width = int(p.Size().X);
  return EncodeLayersBy(p, 1, [&](int64_t i, std::span<Runs> out) -> Status {
    std::optional<RowRuns> runs;
    TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
      if (y == 0) runs.emplace();  // a layer started over drops its rows so far
      runs->Row(row, width);
    }));
    out[0] = runs ? runs->Finish() : RowRuns().Finish();
    if (encipher) encipher(uint32_t(i), out[0].Rle);
    return Ok();
  });
}

// Blocks of unenciphered layers shared by identical bytes: a key match proposes a block, the
// bytes decide. The bytes viewed must outlive the table.
class SharedBlocks {
 public:
  std::optional<uint32_t> Find(uint64_t key, std::string_view bytes) const;
  void Add(uint64_t key, std::string_view bytes, uint32_t offset);

 private:
  std::unordered_multimap<uint64_t, std::pair<std::string_view, uint32_t>> blocks_;
};

// ---- Readers ----

// The whole input (the told size is what is read; a larger one is refused).
Result<std::string> ReadFile(const Input& in, int64_t size);
// "Unknown header magic: 0x%08x" unless got is want.
Status CheckMagic(uint32_t got, uint32_t want);
// The preview at a record offset decoded into Properties.Preview under its type; 0 reads none.
Status ReadPreview(std::string_view data, uint32_t offset, PreviewType type, Properties& props);
// The tiny and the huge preview the header points at (PreviewLow, PreviewHigh), in that order.
template <typename Header>
Status ReadPreviews(std::string_view data, const Header& h, Properties& props) {
  TESSIVAR_TRY(ReadPreview(data, h.PreviewLow, PreviewType::Tiny, props));
  return ReadPreview(data, h.PreviewHigh, PreviewType::Huge, props);
}
// count layer records from offset table on, the whole table and every record's image range
// checked against the data before anything is kept.
Result<std::vector<LayerDef>> ReadLayerDefs(std::string_view data, uint64_t table, uint64_t count);
// The machine name of ".ctb" and ".phz": the printable's text "Machine", "default" when there
// is none, empty when it holds something else.
std::string MachineName(const Printable& p);

// ---- Records the formats share by field names ----

// Fills the fields the ".ctb" and ".cbddlp" parameter records share.
template <typename Param>
void FillParam(Param& pr, const Exposure& exp, const Bottom& bot, float volume, uint32_t bottomCount) {
  pr.BottomLiftHeight = LiftHeightOr5(bot.LiftHeight);
  pr.BottomLiftSpeed = SpeedOr300(bot.LiftSpeed);
  pr.LiftHeight = LiftHeightOr5(exp.LiftHeight);
  pr.LiftSpeed = SpeedOr300(exp.LiftSpeed);
  pr.RetractSpeed = SpeedOr300(exp.RetractSpeed);
  pr.VolumeMilliliters = volume;
  pr.BottomLightOffTime = bot.LightOffTime;
  pr.LightOffTime = exp.LightOffTime;
  pr.BottomLayerCount = bottomCount;
}

// What a ".ctb" or ".cbddlp" parameter record supplies to the properties.
template <typename Param>
void ApplyParam(const Param& pr, Properties& props) {
  props.Bottom.Count = pr.BottomLayerCount;
  props.Bottom.LiftHeight = pr.BottomLiftHeight;
  props.Bottom.LiftSpeed = pr.BottomLiftSpeed;
  props.Bottom.LightOffTime = pr.BottomLightOffTime;
  props.Bottom.RetractSpeed = pr.RetractSpeed;
  props.Exposure.RetractSpeed = pr.RetractSpeed;
  props.Exposure.LiftHeight = pr.LiftHeight;
  props.Exposure.LiftSpeed = pr.LiftSpeed;
  props.Exposure.LightOffTime = pr.LightOffTime;
}

// Without a parameter record: lift heights 5, lift and retract speeds 300.
void ApplyParamDefaults(Properties& props);

// The properties every header of the family carries under the same names; ".ctb" and
// ".cbddlp" take the normal light-off time for the bottom too.
template <typename Header>
void ApplyHeader(const Header& h, Properties& props) {
  props.Size.X = h.ResolutionX;
  props.Size.Y = h.ResolutionY;
  props.Size.Millimeter = {h.BedSizeMM[0], h.BedSizeMM[1]};
  props.Size.Layers = h.LayerCount;
  props.Size.LayerHeight = h.LayerHeight;
  props.Exposure.LightOnTime = h.LayerExposure;
  props.Exposure.LightPWM = uint8_t(h.LightPWM & 0xFF);
  props.Bottom.LightOnTime = h.BottomExposure;
  props.Bottom.LightPWM = uint8_t(h.BottomLightPWM & 0xFF);
  if constexpr (requires { h.BottomLiftHeight; }) {
    // ".fdg" and ".phz": one header holds every parameter.
    if constexpr (requires { h.LightOffTime; }) props.Exposure.LightOffTime = h.LightOffTime;
    else props.Exposure.LightOffTime = h.LayerOffTime;
    props.Exposure.LiftHeight = h.LiftHeight;
    props.Exposure.LiftSpeed = h.LiftSpeed;
    props.Exposure.RetractSpeed = h.RetractSpeed;
    props.Bottom.Count = h.BottomLayerCount;
    props.Bottom.LightOffTime = h.BottomLightOffTime;
    props.Bottom.LiftHeight = h.BottomLiftHeight;
    props.Bottom.LiftSpeed = h.BottomLiftSpeed;
    props.Bottom.RetractSpeed = h.RetractSpeed;
  } else {
    props.Exposure.LightOffTime = h.LayerOffTime;
    props.Bottom.LightOffTime = h.LayerOffTime;
    props.Bottom.Count = h.BottomCount;
  }
  props.Bottom.RetractHeight = props.Exposure.RetractHeight = 6;
}

// Fills the header fields the writers of the family share by name (sizes, exposures, counts,
// print time, PWM, and where the header has them, height, bed size and lift values).
template <typename Header>
void FillHeader(Header& h, const Printable& p, uint32_t layerCount, uint32_t table) {
  const vatpress::Size size = p.Size();
  const vatpress::Exposure exp = p.Exposure();
  const vatpress::Bottom bot = p.Bottom();
  h.BottomCount = uint32_t(std::clamp<int64_t>(bot.Count, 0, UINT32_MAX));
  h.ResolutionX = uint32_t(size.X);
  h.ResolutionY = uint32_t(size.Y);
  h.LayerHeight = size.LayerHeight;
  h.LayerExposure = exp.LightOnTime;
  h.BottomExposure = bot.LightOnTime;
  h.LayerDefs = table;
  h.LayerCount = layerCount;
  h.PrintTime = PrintTimeSeconds(p);
  h.Projector = 1;
  h.AntiAliasLevel = 1;
  h.LightPWM = HeaderPWM(exp.LightPWM);
  h.BottomLightPWM = HeaderPWM(bot.LightPWM);
  h.BedSizeMM = {size.Millimeter.X, size.Millimeter.Y, 155};
  if constexpr (requires { h.HeightMM; }) h.HeightMM = float(size.Layers) * size.LayerHeight;
  if constexpr (requires { h.LayerOffTime; }) h.LayerOffTime = exp.LightOffTime;
  if constexpr (requires { h.BottomLiftHeight; }) {
    if constexpr (requires { h.LightOffTime; }) h.LightOffTime = exp.LightOffTime;
    h.BottomLayerCount = h.BottomCount;
    h.BottomLightOffTime = bot.LightOffTime;
    h.BottomLiftHeight = LiftHeightOr5(bot.LiftHeight);
    h.BottomLiftSpeed = SpeedOr300(bot.LiftSpeed);
    h.LiftHeight = LiftHeightOr5(exp.LiftHeight);
    h.LiftSpeed = SpeedOr300(exp.LiftSpeed);
    h.RetractSpeed = SpeedOr300(exp.RetractSpeed);
  }
}

// The decoded print of a file of the family: the file's bytes, its layer records and the
// properties read from its header. Formats add their LayerImage.
class DecodedPrint : public Print {
 public:
  float LayerZ(int64_t index) const override;
  // The bytes of layer i's image block as stored (still enciphered where the format is).
  Result<std::string_view> Block(int64_t index) const;
  // Layer i's image: its block deciphered with the seed (cipher may be null) and decoded.
  Result<image::Image> DecodeLayer(int64_t index, uint32_t seed,
                                   std::string (*cipher)(uint32_t, uint32_t, std::string_view),
                                   Result<image::Image> (*decode)(image::Rectangle, std::string_view)) const;

  std::string Data;
  std::vector<LayerDef> LayerDefs;
};

// Reads the whole input into the print's bytes and unpacks the header at offset 0, whose magic
// must be the format's.
template <typename Header>
Result<Header> ReadHeader(const Input& in, int64_t size, uint32_t magic, DecodedPrint& print) {
  auto data = ReadFile(in, size);
  if (!data) return data.error();
  print.Data = std::move(*data);
  auto h = pack::Unpack<Header>(print.Data, 0, "header");
  if (!h) return h.error();
  TESSIVAR_TRY(CheckMagic(h->Magic, magic));
  return h;
}

}  // namespace tessivar::vatpress::binary
