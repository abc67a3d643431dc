// Bringing an uploaded file into a plate's folder: a sliced plate archive of the printer host
// (".obrelux"), a zip of numbered layer images (".cws", ".zip"), or a 3D source model with an
// optional light mask. Archive members are written only under plain file names inside the
// plate's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "records/plate/plate.hpp"
#include "records/unzip/unzip.hpp"

namespace tessivar::plateimport {

// The uploaded mask image: its bytes, or the error of reading the form part.
using MaskPart = Result<std::string_view>;

// Imports path into plate p by its extension (lower-cased): ".obrelux" and ".cws" archives,
// ".zip" as a plate archive when it holds "3d.png.meta" and as numbered images otherwise; a
// source model kind ("stl", "3mf", "slc", "svg", "obj", "kettcut", "mesh") stores the mask
// and answers true; anything else answers false. An archive is deleted after its import; an
// import that yields no layer or fails marks the plate Corrupted. Errors: "upload failed: %w".
Result<bool> Upload(plate::PlateStruct& p, const std::string& path, const MaskPart& mask);

// (layer count, error). A failure part-way keeps the members extracted before it.
std::pair<int64_t, Status> AddObrelux(plate::PlateStruct& p, const std::string& path);
// (layer count, error). The images are gathered in a temporary folder first, so a failed
// import leaves the plate folder as it was; the folder is removed afterwards (a failure to
// remove it after a complete import is only logged).
std::pair<int64_t, Status> AddZIP(plate::PlateStruct& p, const std::string& path);
// Reads the model (threed::LoadType) and stores it as the plate's "plate.mesh".
Status Add3DFile(plate::PlateStruct& p, const std::string& path, const std::string& kind);
// Stores a non-empty mask part as the plate's "mask.png"; failures are ignored.
void MaskSave(plate::PlateStruct& p, const MaskPart& mask);

// ---- Helpers ----
// The text from the last dot of the last path element, "" when none.
std::string Extension(std::string_view name);
// Whether name can be written under its own name inside a folder: no "/" or "\", not
// empty, "." or "..", no drive letter.
bool PlainName(std::string_view name);
// Digits of the first "<digits>[-<digits>].png" in name; -1 when none or beyond int32.
int64_t ZuvoNumberExtract(std::string_view name);
// Digits of the first "<digits>.png" in name; -1 when none or beyond int32.
int64_t NumberExtract(std::string_view name);
// The largest ZuvoNumberExtract over the ".png" members, 0 when none.
int64_t LargestPNG(const std::vector<unzip::Member>& members);
// (1 - smallest, largest) NumberExtract over the numbered top-level ".png" members.
std::pair<int64_t, int64_t> ZipOffset(const std::vector<unzip::Member>& members);
// Extracts member to destination (created, or emptied when it exists; never through a
// symbolic link) with the member's permission bits, 0666 when the archive records none.
Status CopyZippedFile(const unzip::Archive& zip, const unzip::Member& m,
                      const std::string& destination);
Status CopyImage(const unzip::Archive& zip, const std::string& prefix, const unzip::Member& m,
                 int64_t layer);
// Whether prefix + 1.png ... prefix + count.png all exist and are not empty.
bool CheckFilesChain(const std::string& prefix, int64_t count);

}  // namespace tessivar::plateimport
