// What the process files share on every platform.
#include "web/devtools/process.hpp"

namespace tessivar::devtools {

// Defined beside the process glue, which returns it, so that a build of the platform layer
// alone has it without the DevTools session.
const Error kTimedOut = Error::Sentinel("timed out").WithKind(ErrorKind::kUnavailable);

}  // namespace tessivar::devtools
