// The application's identifier on a machine, an HMAC-SHA256 through the crypto library. Kept
// apart from the other host helpers so that a build without that library (the Windows
// platform layer's cross build) can leave it out.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

constexpr std::string_view kAppName = "tessivar";

}  // namespace

std::string AppSpecificID(std::string_view machineID) {
  if (machineID.empty()) return "";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), machineID.data(), int(machineID.size()),
            reinterpret_cast<const unsigned char*>(kAppName.data()), kAppName.size(), mac, &len))
    return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

}  // namespace tessivar::host
