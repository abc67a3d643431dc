/*
 * Writes and reads the format by absolute offsets: header, previews, machine name, layer table,
 * then layer images. Encode can fix where the table and the first image go before it encodes a
 * layer, because the table's size depends on the layer count alone; it collects everything in a
 * BlockMap and writes once at the end. Decode keeps the file's bytes and the layer records in a
 * Print, which decodes a layer image when asked. Both directions derive the layer key from the
 * same seed and layer number.
 */
#include "vatpress/phz/phz.hpp"

#include <algorithm>
#include <functional>

#include "vatpress/fdg/fdg.hpp"

namespace tessivar::vatpress::phz {

namespace {
constexpr uint64_t kHeaderSize = pack::SizeOf<phzHeader>();
}  // namespace

// The products wrap modulo 2^32, and reading depends on getting exactly the same values. The layer
// number enters only the first word.
binary::CipherKey cipherKey(uint32_t seed, uint32_t layer) {
  const uint32_t r = seed % 0x4324u;
  return {r * (layer ^ 0x3FAD2212u) * 0x4910913Du, r * 0x34A32231u};
}

// LayerImage passes this function whatever the seed, so the test for 0 is what makes plain files
// readable.
std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes) {
  if (seed == 0) return std::string(bytes);
  return binary::CipherStream(bytes, cipherKey(seed, layer));
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  // The option set keeps the address of this member, so parsing the options changes the seed that
  // Encode uses.
  Options().Uint32(&EncryptionSeed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  const vatpress::Size size = p.Size();
  const std::string machine = binary::MachineName(p);
  // Must come before the casts to uint64_t, which would turn -1 into a huge count.
  if (size.Layers < 0) return Fail(ErrorKind::kBadInput, "layer count " + std::to_string(size.Layers) + " is negative");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();
  const uint64_t n = uint64_t(size.Layers);
  const uint32_t seed = EncryptionSeed;

  phzHeader h;
  h.Magic = kMagic;
  h.Version = 2;
  h.EncryptionSeed = seed;

  pack::BlockMap blocks;
  const binary::PreviewRules rules{true, 1};
  auto previewsEnd = binary::PlacePreviews(p, kHeaderSize, rules, blocks, h);
  if (!previewsEnd) return previewsEnd.error();

  const uint64_t machineAt = *previewsEnd;
  const uint64_t tableAt = machineAt + machine.size();
  // The cursor stays 64 bits wide, so an offset past 32 bits is caught by Fit32 below instead of
  // wrapping.
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  // A plain file shares identical layers by their runs' hash; an enciphered one has each task
  // encipher its own runs in place (no serial pass copying every layer), and shares none.
  std::function<void(uint32_t, std::string&)> encipher;
  if (seed != 0)
    encipher = [seed](uint32_t layer, std::string& runs) { binary::CipherInPlace(runs, cipherKey(seed, layer)); };
  auto results = binary::EncodeRowLayers<fdg::GraymapRuns>(p, encipher);
  if (!results) return results.error();

  uint64_t lit = 0;
  std::vector<binary::LayerDef> defs(n);
  std::vector<std::pair<uint64_t, size_t>> placed;  // plain blocks: offset, layer
  binary::SharedBlocks shared;
  for (uint64_t i = 0; i < n; ++i) {
    binary::LayerResult& r = (*results)[i];
    lit += r.BitsOn;
    binary::LayerDef& d = defs[i];
    d = binary::LayerDefOf(r);
    auto len = binary::Fit32(r.Rle.size(), "layer image length");
    if (!len) return len.error();
    d.ImageLength = *len;
    std::optional<uint32_t> off;
    // The reader derives a key from each layer's own index, so only plain blocks can serve several
    // layers. If three equal plain layers of 500 bytes come first at offset 10000, all three
    // records point to 10000 and the cursor moves once, to 10500.
    if (seed == 0) off = shared.Find(r.Hash, r.Rle);
    if (!off) {
      auto at = binary::Fit32(cursor, "layer image offset");
      if (!at) return at.error();
      off = *at;
      if (seed == 0) {
        shared.Add(r.Hash, r.Rle, *at);
        placed.emplace_back(cursor, size_t(i));
      } else {
        TESSIVAR_TRY(blocks.Place(cursor, std::move(r.Rle)));
      }
      cursor += *len;
    }
    d.ImageOffset = *off;
  }
  // The shared table views the results' bytes; move them into the map only now.
  for (const auto& [at, k] : placed) TESSIVAR_TRY(blocks.Place(at, std::move((*results)[k].Rle)));

  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto machineLen = binary::Fit32(machine.size(), "machine name length");
  auto table = binary::Fit32(tableAt, "layer table offset");
  for (const auto* r : {&machineOff, &machineLen, &table})
    if (!*r) return r->error();

  binary::FillHeader(h, p, *layerCount, *table);
  h.VolumeMilliliters = binary::ResinVolume(lit, size);
  h.MachineOffset = *machineOff;
  h.MachineSize = *machineLen;
  h.EncryptionMode = 28;
  h.ChiTuBoxVersion = {0, 3, 6, 1};

  // The header goes in last because its fields depend on the previews, the offsets and the lit
  // pixel count; its range is free since the previews start at kHeaderSize. An empty machine name
  // is no conflict with the table at the same offset, as Place ignores empty blocks.
  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(machineAt, machine));
  TESSIVAR_TRY(blocks.Place(tableAt, binary::PackLayerTable(defs)));
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto print = std::make_unique<Print>();
  auto h = binary::ReadHeader<phzHeader>(in, size, kMagic, *print);
  if (!h) return h.error();
  // A view into the bytes the Print owns; handing over the unique_ptr at the end does not move
  // them.
  const std::string_view file = print->Data;
  Properties& props = print->Properties;
  auto name = pack::Bytes(file, h->MachineOffset, h->MachineSize, "machine name");
  if (!name) return name.error();
  props.Metadata["Machine"] = std::string(*name);
  TESSIVAR_TRY(binary::ReadPreviews(file, *h, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  // The seed comes from the file, so the encryption-seed option plays no part in reading.
  print->Seed = h->EncryptionSeed;

  binary::ApplyHeader(*h, props);
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  return DecodeLayer(index, Seed, cipher, fdg::rleDecodeGraymap);
}

// Starts from the print-wide exposure and lets the layer's record override it only with positive
// values: a record with exposure 8 and off time 0 changes LightOnTime to 8 and keeps LightOffTime.
// An index outside the table gets the print-wide values.
vatpress::Exposure Print::LayerExposure(int64_t index) const {
  vatpress::Exposure e = Properties.LayerExposure(index);
  if (index < 0 || uint64_t(index) >= LayerDefs.size()) return e;
  const binary::LayerDef& d = LayerDefs[size_t(index)];
  if (d.LayerExposure > 0) e.LightOnTime = d.LayerExposure;
  if (d.LayerOffTime > 0) e.LightOffTime = d.LayerOffTime;
  return e;
}

void Register() {
  // The factory makes a new Formatter on each call, so each one has its own seed.
  RegisterFormatter(".phz", [](std::string_view s) { return std::make_unique<Formatter>(s); });
  (void)RegisterMachine("sonic-mini", "Phrozen", "Sonic Mini", 1080, 1920, 68.04f, 120.96f, ".phz");
}

}  // namespace tessivar::vatpress::phz
