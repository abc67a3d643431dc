// Packed little-endian records of the binary printer files, one field list per record for
// both directions. A record lists its fields once, in file order:
//
//   struct Header {
//     uint32_t Magic = 0;
//     std::array<float, 3> BedSizeMM{};
//     std::array<uint8_t, 8> Name{};
//     template <typename V> constexpr void Fields(V& v) {
//       v(Magic); v(BedSizeMM); v.Reserved(12); v(Name);
//     }
//   };
//   static_assert(pack::SizeOf<Header>() == 36);   // the layout's size, checked at compile time
//
// Fields are uint8/16/32/64, int8/16/32/64, float, double, and std::array of those; Reserved(n)
// is n zero bytes when written and skipped when read. No padding, no casting of structs.
//
// Reading is bounds-checked with 64-bit offsets: Unpack and Bytes fail when a range reaches
// past the data, and CheckCount caps a count taken from a header before anything is
// allocated for it. BlockMap assembles a file from blocks at absolute offsets.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.hpp"
#include "vatpress/io.hpp"

namespace tessivar::vatpress::pack {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

namespace detail {

template <typename T>
inline constexpr bool kScalar = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <typename T>
struct IsArray : std::false_type {};
template <typename E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

template <typename T>
constexpr auto toBits(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    if constexpr (sizeof(T) == 4) return std::bit_cast<uint32_t>(v);
    else return std::bit_cast<uint64_t>(v);
  } else {
    return std::make_unsigned_t<T>(v);
  }
}

struct Counter {
  size_t n = 0;
  template <typename T>
  constexpr void operator()(const T&) {
    if constexpr (IsArray<T>::value) {
      static_assert(kScalar<typename T::value_type>, "packed arrays hold numbers");
      n += sizeof(typename T::value_type) * std::tuple_size_v<T>;
    } else {
      static_assert(kScalar<T>, "packed fields are numbers or arrays of numbers");
      n += sizeof(T);
    }
  }
  constexpr void Reserved(size_t k) { n += k; }
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  template <typename T>
  void operator()(const T& v) {
    if constexpr (IsArray<T>::value) {
      for (const auto& e : v) put(e);
    } else {
      put(v);
    }
  }
  void Reserved(size_t k) { out_.append(k, '\0'); }

 private:
  template <typename T>
  void put(T v) {
    auto bits = toBits(v);
    for (size_t i = 0; i < sizeof(T); ++i) out_ += char((bits >> (8 * i)) & 0xff);
  }
  std::string& out_;
};

class Reader {
 public:
  explicit Reader(const uint8_t* p) : p_(p) {}
  template <typename T>
  void operator()(T& v) {
    if constexpr (IsArray<T>::value) {
      for (auto& e : v) get(e);
    } else {
      get(v);
    }
  }
  void Reserved(size_t k) { p_ += k; }

 private:
  template <typename T>
  void get(T& v) {
    using Bits = decltype(toBits(T{}));
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= Bits(p_[i]) << (8 * i);
    p_ += sizeof(T);
    if constexpr (std::is_floating_point_v<T>) v = std::bit_cast<T>(bits);
    else v = T(bits);
  }
  const uint8_t* p_;
};

}  // namespace detail

// The packed size of a record: the sum of its field widths.
template <typename R>
constexpr size_t SizeOf() {
  R r{};
  detail::Counter c;
  r.Fields(c);
  return c.n;
}

// The record's bytes, fields in order, little-endian.
template <typename R>
std::string Pack(const R& rec) {
  std::string out;
  out.reserve(SizeOf<R>());
  R copy = rec;
  detail::Writer w(out);
  copy.Fields(w);
  return out;
}

// Appends the record's bytes.
template <typename R>
void PackTo(std::string& out, const R& rec) {
  R copy = rec;
  detail::Writer w(out);
  copy.Fields(w);
}

// The bytes [offset, offset + length) of data; an error when they reach past its end.
Result<std::string_view> Bytes(std::string_view data, uint64_t offset, uint64_t length,
                               std::string_view what = "block");

// The record stored at offset; a range shorter than the record is an error.
template <typename R>
Result<R> Unpack(std::string_view data, uint64_t offset, std::string_view what = "record") {
  constexpr size_t n = SizeOf<R>();
  auto b = Bytes(data, offset, n, what);
  if (!b) return b.error();
  R rec{};
  detail::Reader r(reinterpret_cast<const uint8_t*>(b->data()));
  rec.Fields(r);
  return rec;
}

// Refuses a count read from a file whose items (each at least bytesEach bytes of the file)
// cannot all lie within the available bytes, before anything is allocated for them; also
// refuses counts above max. The message names what was counted.
Status CheckCount(uint64_t count, uint64_t bytesEach, uint64_t available, std::string_view what,
                  uint64_t max = uint64_t(1) << 32);

// Blocks placed at absolute offsets, written in offset order with zero bytes in the gaps.
class BlockMap {
 public:
  // Places bytes at offset; fails when they would overlap a block already placed.
  Status Place(uint64_t offset, std::string bytes);
  // The offset just past the last block.
  uint64_t End() const;
  Status WriteTo(Output& out) const;

 private:
  std::map<uint64_t, std::string> blocks_;
};

// Little-endian scalars at a position of a byte buffer (for formats whose words are not
// whole records).
inline uint16_t Le16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t Le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void PutLe16(std::string& out, uint16_t v) {
  out += char(v & 0xff);
  out += char(v >> 8);
}
inline void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

}  // namespace tessivar::vatpress::pack
