/*
 * Writes and reads resin printer files whose layers are runs of 7-bit grey, enciphered under a key
 * made from the file's seed and the layer's index. On encoding, rows pass through GraymapRuns and
 * are enciphered in the layer task, then placed behind the records and the layer table. Decoding
 * reads the records and keeps the seed; a layer's runs are deciphered and expanded when its image
 * is asked for. The run writer and reader must change together, as must the key used on both
 * sides.
 */
#include "vatpress/ctb/ctb.hpp"

#include <cstring>
#include <optional>

#include "vatpress/binary/hash.hpp"
#include "vatpress/binary/runs.hpp"

namespace tessivar::vatpress::ctb {

namespace {

constexpr uint64_t kHeaderSize = pack::SizeOf<ctbHeader>();
constexpr uint64_t kParamSize = pack::SizeOf<ctbParam>();
constexpr uint64_t kSlicerSize = pack::SizeOf<ctbSlicer>();
constexpr uint32_t kLongestRun = 0x0FFFFFFF;

// Writes a value byte, with bit 7 set when a length code follows. The code's leading bits give its
// size: 0 for one byte, 10 for two, 110 for three, 1110 for four; the other bits hold the length,
// high byte first. Value 127 for 300 pixels (0x12C) becomes FF 81 2C. n must be 1 to kLongestRun,
// as a larger one would spill into the leading bits.
void putRun(std::string& out, uint8_t v, uint32_t n) {
  if (n == 1) {
    out += char(v);
    return;
  }
  out += char(v | 0x80);
  if (n <= 0x7F) {
    out += char(n);
  } else if (n <= 0x3FFF) {
    out += char(0x80 | (n >> 8));
    out += char(n & 0xFF);
  } else if (n <= 0x1FFFFF) {
    out += char(0xC0 | (n >> 16));
    out += char((n >> 8) & 0xFF);
    out += char(n & 0xFF);
  } else {
    out += char(0xE0 | (n >> 24));
    out += char((n >> 16) & 0xFF);
    out += char((n >> 8) & 0xFF);
    out += char(n & 0xFF);
  }
}

}  // namespace

// The products wrap modulo 2^32, and the key depends on that. Seed 0 gets a key here like any
// other seed; only cipher takes it as plain, so a writer that calls this directly must not pass 0.
binary::CipherKey cipherKey(uint32_t seed, uint32_t layer) {
  const uint32_t f = seed * 0x2D83CDACu + 0xD8A83423u;
  return {(layer * 0x1E1530CDu + 0xEC3D47CDu) * f, f};
}

std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes) {
  if (seed == 0) return std::string(bytes);
  return binary::CipherStream(bytes, cipherKey(seed, layer));
}

void rleAppendRun(std::string& out, uint8_t v, uint64_t n) {
  // The cut is made in 64 bits, before the cast, so no length is truncated. A run of 0x10000000
  // becomes one of 0x0FFFFFFF in five bytes and a single pixel in one.
  while (n > 0) {
    const uint32_t k = uint32_t(std::min<uint64_t>(n, kLongestRun));
    putRun(out, v, k);
    n -= k;
  }
}

// Extends the open run (cur_, n_) and writes it out when the value changes, so it can go on into
// the next row. An n_ of 0 means nothing is open, which keeps the initial cur_ from being written.
void GraymapRuns::Row(const uint8_t* row, int w) {
  int x = 0;
  while (x < w) {
    const uint8_t v = row[x] >> 1;
    if (v != cur_ && n_ > 0) {
      if (cur_ != 0) r_.BitsOn += n_;
      rleAppendRun(r_.Rle, cur_, n_);
      n_ = 0;
    }
    cur_ = v;
    // The rest of the run within this row.
    const int e = binary::MaskedRunEnd(row, x + 1, w, 0xFE, uint8_t(v << 1));
    n_ += uint64_t(e - x);
    x = e;
  }
}

// Closes the last run, without which the end of the image would be lost, and hashes the runs while
// they are still plain. r_ is moved out, so an object serves one layer.
binary::Runs GraymapRuns::Finish() {
  if (n_ > 0) {
    if (cur_ != 0) r_.BitsOn += n_;
    rleAppendRun(r_.Rle, cur_, n_);
    n_ = 0;
  }
  r_.Hash = binary::hash64(r_.Rle);
  return std::move(r_);
}

binary::Runs rleEncodeGraymap(const image::Image& img) {
  return binary::RunsOfImage<GraymapRuns>(img);
}

// Fills pixels in order without regard to rows. Runs that end early are accepted and leave the
// remaining pixels as the new image had them.
Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs) {
  image::Image img(image::Model::Gray, bounds);
  uint8_t* pix = img.Pix().data();
  const uint64_t total = img.Pix().size();
  const auto* p = reinterpret_cast<const uint8_t*>(runs.data());
  const size_t n = runs.size();
  uint64_t at = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i++];
    const uint8_t v = b & 0x7F;
    uint64_t len = 1;
    if (b & 0x80) {
      if (i >= n) return Fail(ErrorKind::kBadInput, "RLE length code cut off at the end of the layer");
      const uint8_t c = p[i++];
      size_t more = 0;
      if ((c & 0x80) == 0) {
        len = c;
      } else if ((c & 0xC0) == 0x80) {
        len = c & 0x3F;
        more = 1;
      } else if ((c & 0xE0) == 0xC0) {
        len = c & 0x1F;
        more = 2;
      } else if ((c & 0xF0) == 0xE0) {
        len = c & 0x0F;
        more = 3;
      } else {
        return Fail(ErrorKind::kBadInput, "corrupted RLE data");
      }
      if (n - i < more) return Fail(ErrorKind::kBadInput, "RLE length code cut off at the end of the layer");
      for (size_t k = 0; k < more; ++k) len = len << 8 | p[i++];
    }
    // at never passes total, so the subtraction cannot wrap, and a run that is too long is refused
    // before the fill.
    if (len > total - at) {
      return Fail(ErrorKind::kBadInput, "RLE runs reach past the image of " + std::to_string(total) + " pixels");
    }
    // The dropped low bit comes back as 1 for lit values: 127 gives 255, 100 gives 201, and 0
    // stays dark.
    const uint8_t grey = v == 0 ? 0 : uint8_t(2 * v + 1);
    std::fill(pix + at, pix + at + len, grey);
    at += len;
  }
  return img;
}

ctbImageInfo ImageInfoOf(const binary::LayerDef& def, const Exposure& e) {
  ctbImageInfo info;
  info.LayerDef = def;
  info.TotalSize = kImageInfoSize + def.ImageLength;
  info.LiftHeight = binary::LiftHeightOr5(e.LiftHeight);
  info.LiftSpeed = binary::SpeedOr300(e.LiftSpeed);
  info.RetractSpeed = binary::SpeedOr300(e.RetractSpeed);
  info.LightPWM = float(e.LightPWM);
  return info;
}

Result<ctbImageInfo> ReadImageInfo(std::string_view data, const binary::LayerDef& def) {
  // The record ends where the image starts. This is checked first because the unsigned subtraction
  // below would otherwise wrap.
  if (def.InfoSize > def.ImageOffset) {
    return Fail(ErrorKind::kBadInput, "image information of " + std::to_string(def.InfoSize) +
                " bytes does not fit before its layer at offset " + std::to_string(def.ImageOffset));
  }
  auto range = pack::Bytes(data, def.ImageOffset - def.InfoSize, def.InfoSize, "image information");
  if (!range) return range.error();
  return pack::Unpack<ctbImageInfo>(*range, 0, "image information record");
}

Result<std::vector<std::optional<ctbImageInfo>>> ReadImageInfos(std::string_view data,
                                                                 const std::vector<binary::LayerDef>& defs,
                                                                 uint32_t version) {
  std::vector<std::optional<ctbImageInfo>> infos(defs.size());
  if (version < 3) return infos;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].InfoSize == 0) continue;
    auto info = ReadImageInfo(data, defs[i]);
    if (!info) return LayerError(int64_t(i), info.error());
    infos[i] = *info;
  }
  return infos;
}

Exposure LayerExposureOf(const Properties& props, const binary::LayerDef& def,
                         const std::optional<ctbImageInfo>& info, int64_t index) {
  Exposure e = index < props.Bottom.Count ? static_cast<const Exposure&>(props.Bottom) : props.Exposure;
  if (def.LayerExposure > 0) e.LightOnTime = def.LayerExposure;
  if (def.LayerOffTime > 0) e.LightOffTime = def.LayerOffTime;
  // These values replace what was set above, and the record's times count even when 0, unlike
  // those of the layer record.
  if (info) {
    e.LightPWM = binary::FloatMod256(info->LightPWM);
    e.LightOnTime = info->LayerDef.LayerExposure;
    e.LightOffTime = info->LayerDef.LayerOffTime;
    e.LiftHeight = info->LiftHeight;
    e.LiftSpeed = info->LiftSpeed;
    e.RetractSpeed = info->RetractSpeed;
  }
  return e;
}

Result<uint64_t> PlaceEncipheredLayers(std::vector<binary::LayerResult>& results, bool withInfo, uint64_t cursor, pack::BlockMap& blocks,
                                       std::vector<binary::LayerDef>& defs) {
  uint64_t lit = 0;
  defs.assign(results.size(), {});
  // With cursor at 1000 and 50 bytes of runs, the information record goes to 1000, the image to
  // 1084, and the next layer starts at 1134. Without the record the image is at 1000 and the next
  // layer at 1050.
  for (size_t i = 0; i < results.size(); ++i) {
    binary::LayerResult& r = results[i];
    lit += r.BitsOn;
    std::string runs = std::move(r.Rle);
    const uint64_t infoAt = cursor;
    if (withInfo) cursor += kImageInfoSize;
    binary::LayerDef& d = defs[i];
    d = binary::LayerDefOf(r);
    auto off = binary::Fit32(cursor, "layer image offset");
    auto len = binary::Fit32(runs.size(), "layer image length");
    if (!off) return off.error();
    if (!len) return len.error();
    d.ImageOffset = *off;
    d.ImageLength = *len;
    d.InfoSize = withInfo ? kImageInfoSize : 0;
    // Packed only now because the record copies d, whose offset, length and InfoSize must be final
    // by then.
    if (withInfo) TESSIVAR_TRY(blocks.Place(infoAt, pack::Pack(ImageInfoOf(d, r.Exposure))));
    cursor += runs.size();
    TESSIVAR_TRY(blocks.Place(d.ImageOffset, std::move(runs)));
  }
  return lit;
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  Options().Uint32(&EncryptionSeed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
  Options().Int(&Version, "version", "v", 3, "Specify the CTB version (2 or 3)");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  if (Version != 2 && Version != 3) return Fail(ErrorKind::kBadInput, "unsupported version " + std::to_string(Version));
  const vatpress::Size size = p.Size();
  const vatpress::Exposure exp = p.Exposure();
  const vatpress::Bottom bot = p.Bottom();
  const std::string machine = binary::MachineName(p);
  if (size.Layers <= 0) return Fail(ErrorKind::kBadInput, "the print has no layers");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();

  // The layer tasks would encipher under seed 0 too, but cipher takes 0 to mean plain bytes on
  // reading, so a seed is drawn until it is nonzero.
  uint32_t seed = EncryptionSeed;
  while (seed == 0) seed = Random32();

  ctbHeader h;
  h.Magic = kMagic;
  h.Version = uint32_t(Version);
  h.EncryptionSeed = seed;

  pack::BlockMap blocks;
  const binary::PreviewRules rules{false, 1};
  auto previewsEnd = binary::PlacePreviews(p, kHeaderSize, rules, blocks, h);
  if (!previewsEnd) return previewsEnd.error();

  // The table's room is reserved before any layer is encoded: its size needs only the layer count,
  // while its entries need the image offsets. With previews ending at P and a machine name of 7
  // bytes, the slicer record is at P + 60, the name at P + 136 and the table at P + 143.
  const uint64_t paramAt = *previewsEnd;
  const uint64_t slicerAt = paramAt + kParamSize;
  const uint64_t machineAt = slicerAt + kSlicerSize;
  const uint64_t tableAt = machineAt + machine.size();
  const uint64_t n = uint64_t(size.Layers);
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  // Each layer's runs straight from its decoded rows: no layer image in between. Each task
  // enciphers its own runs in place: no serial pass copying every layer.
  auto results = binary::EncodeRowLayers<GraymapRuns>(p, [seed](uint32_t layer, std::string& runs) {
    binary::CipherInPlace(runs, cipherKey(seed, layer));
  });
  if (!results) return results.error();

  std::vector<binary::LayerDef> defs;
  auto lit = PlaceEncipheredLayers(*results, Version == 3, cursor, blocks, defs);
  if (!lit) return lit.error();

  auto param = binary::Fit32(paramAt, "parameter offset");
  auto slicer = binary::Fit32(slicerAt, "slicer offset");
  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto machineLen = binary::Fit32(machine.size(), "machine name length");
  auto table = binary::Fit32(tableAt, "layer table offset");
  for (const auto* r : {&param, &slicer, &machineOff, &machineLen, &table})
    if (!*r) return r->error();

  binary::FillHeader(h, p, *layerCount, *table);
  h.ParamOffset = *param;
  h.ParamSize = uint32_t(kParamSize);
  h.SlicerOffset = *slicer;
  h.SlicerSize = uint32_t(kSlicerSize);

  ctbParam pr;
  // Comes after FillHeader because it takes h.BottomCount, which this function does not set
  // itself.
  binary::FillParam(pr, exp, bot, binary::ResinVolume(*lit, size), h.BottomCount);

  ctbSlicer sl;
  sl.MachineOffset = *machineOff;
  sl.MachineSize = *machineLen;
  sl.EncryptionMode = Version == 2 ? 7 : 0x2000000F;
  sl.TimeSeconds = 0x12345678;
  sl.Unknown2C = 1;
  sl.ChiTuBoxVersion = {0, 0, 7, 1};

  // The offsets, not the order of these calls, decide the layout. Nothing reaches out before
  // WriteTo, so an earlier failure leaves it untouched.
  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(paramAt, pack::Pack(pr)));
  TESSIVAR_TRY(blocks.Place(slicerAt, pack::Pack(sl)));
  TESSIVAR_TRY(blocks.Place(machineAt, machine));
  TESSIVAR_TRY(blocks.Place(tableAt, binary::PackLayerTable(defs)));
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto print = std::make_unique<Print>();
  auto h = binary::ReadHeader<ctbHeader>(in, size, kMagic, *print);
  if (!h) return h.error();
  const std::string_view file = print->Data;

  Properties& props = print->Properties;
  if (h->SlicerOffset != 0) {
    auto sl = pack::Unpack<ctbSlicer>(file, h->SlicerOffset, "slicer record");
    if (!sl) return sl.error();
    auto name = pack::Bytes(file, sl->MachineOffset, sl->MachineSize, "machine name");
    if (!name) return name.error();
    if (!name->empty()) props.Metadata["Machine"] = std::string(*name);
  }
  TESSIVAR_TRY(binary::ReadPreviews(file, *h, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  print->Seed = h->EncryptionSeed;
  auto infos = ReadImageInfos(file, print->LayerDefs, h->Version);
  if (!infos) return infos.error();
  print->ImageInfo = std::move(*infos);

  binary::ApplyHeader(*h, props);
  // A zero size or offset selects the defaults. A record longer than kParamSize is accepted and
  // read from its start, while a shorter one is an error.
  if (h->ParamSize != 0 && h->ParamOffset != 0) {
    if (h->ParamSize < kParamSize) {
      return Fail(ErrorKind::kBadInput, "parameter record of " + std::to_string(h->ParamSize) + " bytes is shorter than " +
                  std::to_string(kParamSize));
    }
    auto range = pack::Bytes(file, h->ParamOffset, h->ParamSize, "parameter record");
    if (!range) return range.error();
    auto pr = pack::Unpack<ctbParam>(*range, 0, "parameter record");
    if (!pr) return pr.error();
    binary::ApplyParam(*pr, props);
  } else {
    binary::ApplyParamDefaults(props);
  }
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  return DecodeLayer(index, Seed, cipher, rleDecodeGraymap);
}

vatpress::Exposure Print::LayerExposure(int64_t index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index. One bounds test
  // serves both lists, as Decode gives them equal length.
  if (index < 0 || size_t(index) >= LayerDefs.size()) return Properties.LayerExposure(index);
  return LayerExposureOf(Properties, LayerDefs[size_t(index)], ImageInfo[size_t(index)], index);
}

void Register() {
  RegisterFormatter(".ctb", [](std::string_view s) { return std::make_unique<Formatter>(s); });
  // The last column sets the formatter's version option and so decides whether a machine's layers
  // get information records: version 3 writes them, version 2 does not.
  static const binary::MachineEntry machines[] = {
      {"ld-002r", "Creality", "LD-002R", 1440, 2560, 68.04f, 120.96f, ".ctb", "--version=2"},
      {"x1n", "EPAX", "X1N", 1440, 2560, 68.04f, 120.96f, ".ctb", "--version=2"},
      {"x1k", "EPAX", "X1K", 1440, 2560, 68.04f, 120.96f, ".ctb", "--version=2"},
      {"x10n", "EPAX", "X10", 1600, 2560, 135, 216, ".ctb", "--version=2"},
      {"mars2-pro", "Elegoo", "Mars 2 Pro", 1620, 2560, 82.62f, 130.56f, ".ctb", "--version=3"},
      {"sonic-mini-4k", "Phrozen", "Sonic Mini 4K", 3840, 2160, 134.4f, 75.6f, ".ctb", "--version=3"},
      {"e6", "EPAX", "E6 mono", 1620, 2560, 81, 128, ".ctb", "--version=3"},
      {"e10-4k", "EPAX", "E10 mono 4K", 2400, 3840, 120, 192, ".ctb", "--version=3"},
      {"e10-5k", "EPAX", "E10 mono 5K", 2880, 4920, 135, 216, ".ctb", "--version=3"},
  };
  binary::RegisterMachines(machines);
}

}  // namespace tessivar::vatpress::ctb
