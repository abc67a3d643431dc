// The plate exporter: a sliced job folder becomes a printer file of any registered format.
// It never writes a target format itself: the folder's layer images, preview and settings make
// the print that their UVJ archive reads back as, and the target suffix's formatter (built
// without options, so every option has its default) writes that print. The UVJ archive itself
// is not written on the way (mediateUVJ still builds it): the print is made from the members
// the archive would hold, through the archive reader's own checks, so the same file results
// and no layer is copied, zipped or inflated in between.
//
// Temporary names come from mkdtemp/mkstemps in the system's temporary folder under the
// prefix the program's start-up cleanup removes ("zuvo-"); the staging folder and the
// intermediate ".uvj" are removed on every way out, and the output file belongs to the caller
// on success (removed on failure).
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/reader/bufio.hpp"
#include "records/format/options_file.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"
#include "vatpress/uvj/uvj.hpp"

namespace tessivar::exporter {

// The converted file, open for reading at its start; the caller reads and removes it.
struct OutputFile {
  reader::File File;
  std::string Path;
};

// Converts the job folder of the plate to the format named by its suffix without the dot
// ("ctb", "sl1", ...; lower case). Any other name: "file type/format suffix is not valid".
Result<OutputFile> ConvertTo(const plate::PlateStruct& plate, const format::OptionsFile& options,
                             const profile::Struct& profile, const std::string& formatName);

// The steps, for tests.
// The print that the job's UVJ file reads back as, made from the job folder without writing
// the file (what ConvertTo hands the target's writer): the same checks and failures as
// populating, zipping and reading it.
Result<std::unique_ptr<vatpress::uvj::UVJ>> jobPrint(const plate::PlateStruct& plate, const format::OptionsFile& options,
                                                     const profile::Struct& profile);
// Builds the UVJ file of the job and returns its path (the caller removes it).
Result<std::string> mediateUVJ(const plate::PlateStruct& plate, const format::OptionsFile& options,
                               const profile::Struct& profile);
// Fills the staging folder: preview/, slice/ and config.json.
Status populate(const plate::PlateStruct& plate, const format::OptionsFile& options,
                const profile::Struct& profile, const std::string& staging);
// The description's properties of a job.
Result<vatpress::Properties> properties(const plate::PlateStruct& plate, const format::OptionsFile& options,
                                        const profile::Struct& profile);
// The per-layer list of the description.
Result<std::vector<vatpress::uvj::UVJLayer>> makeLayers(const plate::PlateStruct& plate,
                                                        const vatpress::Properties& props);
// Zips the staging folder into the archive path, members in the folder's lexical order.
Status zipWithDirStruct(const std::string& staging, const std::string& archive);
// Reads the first file and writes each later one from it; every name's formatter parses the
// names after it as its arguments.
Status evaluate(const std::vector<std::string>& names);
// Copies one file (destination created or truncated, 0666 before the umask).
Status copy(const std::string& source, const std::string& destination);

}  // namespace tessivar::exporter
