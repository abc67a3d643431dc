/*
 * Checks ranges and counts taken from a file before they are used, and assembles an output file
 * from blocks that may arrive in any order. BlockMap keeps its blocks disjoint and sorted by
 * offset, which is what lets WriteTo produce the file in one forward pass.
 */
#include "vatpress/pack.hpp"

namespace tessivar::vatpress::pack {

Result<std::string_view> Bytes(std::string_view data, uint64_t offset, uint64_t length,
                               std::string_view what) {
  // Subtracting after the first test avoids offset + length, which could wrap. With 100 bytes,
  // offset 90 and length 20, 20 > 10 fails; offset 100 with length 0 passes and gives an empty
  // view.
  if (offset > data.size() || length > data.size() - offset) {
    return Fail(ErrorKind::kBadInput, std::string(what) + " at offset " + std::to_string(offset) + " (" +
                std::to_string(length) + " bytes) lies outside the file of " +
                std::to_string(data.size()) + " bytes");
  }
  return data.substr(size_t(offset), size_t(length));
}

Status CheckCount(uint64_t count, uint64_t bytesEach, uint64_t available, std::string_view what,
                  uint64_t max) {
  // Dividing keeps count * bytesEach from overflowing: 100 bytes hold 100 / 36 = 2 items, so a
  // count of 3 is refused. With bytesEach 0 only max applies.
  const bool tooMany = count > max || (bytesEach > 0 && count > available / bytesEach);
  if (tooMany) {
    return Fail(ErrorKind::kBadInput, std::string(what) + " count " + std::to_string(count) +
                " is more than the file can hold");
  }
  return Ok();
}

Status BlockMap::Place(uint64_t offset, std::string bytes) {
  if (bytes.empty()) return Ok();
  if (offset + bytes.size() < offset) return Fail("block at offset " + std::to_string(offset) + " is too long");
  // The placed blocks are disjoint, so checking the two neighbours is enough. After a block at 100
  // of 50 bytes, offset 149 is refused and 150 fits.
  auto next = blocks_.lower_bound(offset);
  if (next != blocks_.end() && next->first < offset + bytes.size()) {
    return Fail("block at offset " + std::to_string(offset) + " overlaps the block at " +
                std::to_string(next->first));
  }
  if (next != blocks_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size() > offset) {
      return Fail("block at offset " + std::to_string(offset) + " overlaps the block at " +
                  std::to_string(prev->first));
    }
  }
  blocks_.emplace_hint(next, offset, std::move(bytes));
  return Ok();
}

uint64_t BlockMap::End() const {
  if (blocks_.empty()) return 0;
  const auto& last = *blocks_.rbegin();
  return last.first + last.second.size();
}

Status BlockMap::WriteTo(Output& out) const {
  static const std::string zeros(65536, '\0');
  uint64_t pos = 0;
  for (const auto& [offset, bytes] : blocks_) {
    while (pos < offset) {
      const size_t k = size_t(std::min<uint64_t>(offset - pos, zeros.size()));
      TESSIVAR_TRY(out.Write(zeros.data(), k));
      pos += k;
    }
    TESSIVAR_TRY(out.Write(bytes.data(), bytes.size()));
    pos = offset + bytes.size();
  }
  return Ok();
}

}  // namespace tessivar::vatpress::pack
