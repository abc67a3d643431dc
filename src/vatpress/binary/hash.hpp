// Block keys of the binary printer files: CRC-64 with the ECMA-182 polynomial in the reflected
// form the XZ format uses (initial value and final XOR all ones; check value 0x995DC9BBDF1939FA
// for "123456789"). A key only proposes a match; callers compare the bytes before they share
// a block, so a collision never swaps layers.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessivar::vatpress::binary {

uint64_t hash64(std::string_view bytes);

}  // namespace tessivar::vatpress::binary
