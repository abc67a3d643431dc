#include <algorithm>
#include <array>

#include "printers/agent/send.hpp"
#include "records/field/store.hpp"
#include "records/format/options_file.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"
#include "vatpress/exporter/exporter.hpp"

namespace tessivar::agent {

Result<std::string> SliceConvertDownload(const std::string& folder, const std::string& formatName) {
  auto dir = JobFolder(folder);
  if (!dir) return dir.error();
  const std::string base = *dir + plate::kSep;
  plate::PlateStruct plate;
  plate.CustomDir = *dir;
  if (Status st = field::LoadFile(base + "plate.json", plate); !st)
    return Error::Wrap("could not load plate meta file: ", st.error());
  plate.CustomDir = *dir;
  profile::Struct prof;
  if (Status st = field::LoadFile(base + "profile.json", prof); !st)
    return Error::Wrap("could not load profile meta file: ", st.error());
  format::OptionsFile opts;
  if (Status st = field::LoadFile(base + "options.json", opts); !st)
    return Error::Wrap("could not load options meta file: ", st.error());
  static constexpr std::array<std::string_view, 14> kFormats = {
      "uvj", "cbddlp", "photon", "ctb", "cws", "zip", "fdg", "lgs", "lgs30", "phz", "pws", "pw0", "sl1", "zcodex"};
  if (std::find(kFormats.begin(), kFormats.end(), formatName) == kFormats.end())
    return Error(ErrorKind::kBadInput, "unsupported format");
  auto out = exporter::ConvertTo(plate, opts, prof, formatName);
  if (!out) return Error::Wrap("could not convert plate: ", out.error());
  // The file is closed here (with the record); the route serves it by its path.
  return out->Path;
}

}  // namespace tessivar::agent
