// The built-in formats: each package's Register() adds its suffixes and its printer models.
// Add one line here for a new format package.
#include <mutex>

#include "vatpress/cbddlp/cbddlp.hpp"
#include "vatpress/ctb/ctb.hpp"
#include "vatpress/fdg/fdg.hpp"
#include "vatpress/format.hpp"
#include "vatpress/phz/phz.hpp"
#include "vatpress/uvj/uvj.hpp"

namespace tessivar::vatpress {

void EnsureFormatsRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    uvj::Register();
    ctb::Register();
    cbddlp::Register();
    fdg::Register();
    phz::Register();
  });
}

}  // namespace tessivar::vatpress
