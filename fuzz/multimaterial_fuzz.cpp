// Feeds arbitrary bytes to the multi-material body decoder of the editor API. Whatever it
// accepts must hold its bounds: as many meshes as profiles, and no more materials than a job
// slices.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printers/multimat/multimat.hpp"
#include "web/printer/printer_routes.hpp"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto mm = printer::decodeMultiMaterial(std::string(reinterpret_cast<const char*>(data), size));
  if (!mm) return 0;
  if (mm->Meshes.size() != mm->Profiles.size() || mm->Meshes.size() > multimat::kMaxMaterials) std::abort();
  return 0;
}
