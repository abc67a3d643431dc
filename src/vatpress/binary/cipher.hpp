// The layer cipher stream of the binary printer files: byte n of a layer's runs is XORed with
// byte n mod 4 of a 32-bit key K (least significant first), and K grows by a step S after
// every fourth byte, all modulo 2^32. Each format derives K and S from its seed and the layer
// index (its own key rule); the stream is its own inverse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivar::vatpress::binary {

struct CipherKey {
  uint32_t Key = 0;   // K of the layer
  uint32_t Step = 0;  // S, added to K after every fourth byte
};

// A new byte list of the same length; the input is not changed.
std::string CipherStream(std::string_view bytes, CipherKey k);
// Enciphers (or deciphers) in place.
void CipherInPlace(std::string& bytes, CipherKey k);

}  // namespace tessivar::vatpress::binary
