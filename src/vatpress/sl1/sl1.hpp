// SL1: a zip archive of
//   "config.ini"                    "key = value" settings, one a line, keys in byte order
//   "<jobDir>%05d.png"              one 8-bit grey PNG a layer (jobDir "vatpress")
//   "thumbnail/thumbnail<W>x<H>.png"  the tiny, then the huge preview, when the print has them
//                                   (once when both have one size)
//   "prusaslicer.ini"               the display: orientation, pixels and millimetres
// Layers are encoded in parallel and stored in layer order; numFast + numSlow is the number of
// layers, numSlow the bottom layers among them.
//
// The reader merges "config.ini" with an optional "prusaslicer.ini" (config.ini wins) and takes
// the image size from the first layer PNG, so it reads this writer's files as well as the
// printer's own.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "vatpress/archive.hpp"
#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"

namespace tessivar::vatpress::sl1 {

// The settings the reader takes from the merged settings.
struct sl1Config {
  std::string jobDir;
  float expTime = 0;       // s
  float expTimeFirst = 0;  // s
  float layerHeight = 0;   // mm
  uint64_t numFade = 0;    // transition layers
  uint64_t numFast = 0;    // layers
  uint64_t numSlow = 0;    // bottom layers
  float printTime = 0;
  float usedMaterial = 0;
  // The display's pixels and size, when the settings carry them (the printer's own files do).
  std::optional<uint64_t> pixelsX, pixelsY;  // display_pixels_x, display_pixels_y
  std::optional<float> width, height;        // display_width, display_height, mm
  std::optional<std::string> orientation;    // display_orientation: "portrait" or "landscape"

  // Fills the record from the settings; the first missing or invalid key is the failure.
  Status unmap(const std::map<std::string, std::string>& settings);
};

// "config.ini: Parameter '<key>' missing" / "... invalid".
Error ErrConfigMissing(const std::string& key);
Error ErrConfigInvalid(const std::string& key);

// The "key = value" lines of a settings member as a map; lines without " = " are skipped.
std::map<std::string, std::string> read_ini(std::string_view text);

// "YYYY-MM-DD at hh:mm:ss UTC".
std::string sl1Timestamp(WallClock::time_point t);

class Format final : public Formatter {
 public:
  explicit Format(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  std::string MaterialName;
  RunOptions Run;  // layer workers (0: one per usable processor)
};

class Print final : public PngLayerPrint {
 public:
  sl1Config config;  // left empty by the reader
};

// The "config.ini" text of a print (time is the file's creation time).
std::string ConfigIni(const Printable& p, const std::string& materialName, WallClock::time_point time);
// The "prusaslicer.ini" text of a print: its display's orientation, pixels and millimetres.
std::string DisplayIni(const Printable& p);

// Reads SL1 bytes in memory (the fuzz target's entry).
Result<std::unique_ptr<Print>> DecodeBytes(std::string data);

// Registers ".sl1" and the "sl1" model.
void Register();

}  // namespace tessivar::vatpress::sl1
