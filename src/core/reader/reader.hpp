// The model-file record embedded in the model readers, the opener of
// model files, and the little-endian byte helpers of the mesh byte forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/error.hpp"
#include "core/reader/bufio.hpp"

namespace tessivar::reader {

// The state of a model file being read.
struct Reader {
  std::string File;
  int64_t FileSize = 0;              // bytes when the loader knows it, else 0
  std::shared_ptr<BufReader> R;      // over the open file

  const std::string& FilePath() const { return File; }
};

// An opened model file: the caller owns the file (closed when the value goes away).
struct OpenedFile {
  std::shared_ptr<reader::File> file;
  std::shared_ptr<BufReader> reader;  // 4,096-byte buffer over file
  int64_t size = 0;
};

// Errors "error opening file for reader %w" and "error reading file stat on reader %w".
Result<OpenedFile> FileReader(const std::string& path);

inline uint32_t BytesToUInt32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline float BytesToFloat32(const void* p) {
  const uint32_t u = BytesToUInt32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline void PutUInt32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v), b[1] = uint8_t(v >> 8), b[2] = uint8_t(v >> 16), b[3] = uint8_t(v >> 24);
}
inline void PutFloat32(void* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutUInt32(p, u);
}
// The 4-byte little-endian forms.
inline std::string UInt32ToStr(uint32_t v) {
  std::string s(4, '\0');
  PutUInt32(s.data(), v);
  return s;
}
inline std::string Float32ToStr(float f) {
  std::string s(4, '\0');
  PutFloat32(s.data(), f);
  return s;
}

}  // namespace tessivar::reader
