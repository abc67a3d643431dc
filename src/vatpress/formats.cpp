// The built-in formats: each package's Register() adds its suffixes and its printer models.
// Add one line here for a new format package.
#include <mutex>

#include "vatpress/cbddlp/cbddlp.hpp"
#include "vatpress/ctb/ctb.hpp"
#include "vatpress/cws/cws.hpp"
#include "vatpress/czip/czip.hpp"
#include "vatpress/fdg/fdg.hpp"
#include "vatpress/format.hpp"
#include "vatpress/lgs/lgs.hpp"
#include "vatpress/phz/phz.hpp"
#include "vatpress/pws/pws.hpp"
#include "vatpress/sl1/sl1.hpp"
#include "vatpress/uvj/uvj.hpp"
#include "vatpress/zcodex/zcodex.hpp"

namespace tessivar::vatpress {

void EnsureFormatsRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    uvj::Register();
    ctb::Register();
    cbddlp::Register();
    fdg::Register();
    phz::Register();
    pws::Register();
    lgs::Register();
    cws::Register();
    czip::Register();
    sl1::Register();
    zcodex::Register();
  });
}

}  // namespace tessivar::vatpress
