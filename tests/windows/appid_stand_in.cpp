// The application identifier's hash comes from the crypto library, which the Windows cross
// build does not have. Its stand-in hands the machine identifier back unchanged, so that the
// host tests see exactly what the Windows host read from the system.
#include "records/host/system.hpp"

namespace tessivar::host {

std::string AppSpecificID(std::string_view machineID) { return std::string(machineID); }

}  // namespace tessivar::host
