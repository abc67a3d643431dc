// Helpers of the archive format tests: small prints with grey levels, encoding into bytes,
// member lists, and layer comparison after a round trip.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/sample_print.hpp"
#include "vatpress/format.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::vatpress::testing {

// n layers of w x h pixels whose grey levels differ from pixel to pixel and layer to layer
// (0, 255 and levels between).
inline SamplePrint GreyPrint(int w, int h, int n) {
  std::vector<image::Image> layers;
  for (int i = 0; i < n; ++i)
    layers.push_back(GreyImage(w, h, [i](int x, int y) { return uint8_t((x * 37 + y * 91 + i * 53) % 5 * 255 / 4 + (x == 1 ? 3 : 0)); }));
  SamplePrint p(w, h, std::move(layers));
  return p;
}

// A fixed point in time: 2021-03-04 05:06:07 UTC.
inline WallClock::time_point FixedTime() { return WallClock::time_point(std::chrono::seconds(1614834367)); }

inline std::string EncodeBytes(Formatter& f, const Printable& p) {
  f.SetClock(FixedTime);
  StringOutput out;
  Status s = f.Encode(out, p);
  EXPECT_TRUE(s) << (s ? "" : s.error().Message());
  return out.Bytes;
}

inline std::vector<std::string> MemberNames(const std::string& archive) {
  auto z = ZipIn::FromBytes(archive);
  if (!z) return {"<" + z.error().Message() + ">"};
  return z->Names();
}

inline std::string Member(const std::string& archive, const std::string& name) {
  auto z = ZipIn::FromBytes(archive);
  if (!z) return "<" + z.error().Message() + ">";
  auto m = z->Read(name);
  return m ? *m : "<" + m.error().Message() + ">";
}

// An archive of the given members, in order.
inline std::string Archive(const std::vector<std::pair<std::string, std::string>>& members) {
  StringOutput out;
  {
    ZipOut zip(out);
    for (const auto& [n, d] : members) EXPECT_TRUE(zip.Add(n, d));
    EXPECT_TRUE(zip.Finish());
  }
  return out.Bytes;
}

// Every layer of got equals the same layer of want, pixel for pixel.
inline void ExpectSameLayers(const Printable& want, const Printable& got) {
  ASSERT_EQ(want.Size().Layers, got.Size().Layers);
  for (int64_t i = 0; i < want.Size().Layers; ++i) {
    auto a = want.LayerImage(i);
    auto b = got.LayerImage(i);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_EQ(a->Bounds(), b->Bounds()) << "layer " << i;
    EXPECT_EQ(a->Pix(), b->Pix()) << "layer " << i;
  }
}

inline std::string ErrorOf(const Status& s) { return s ? "" : s.error().Message(); }
template <typename T>
std::string ErrorOf(const Result<T>& r) {
  return r ? "" : r.error().Message();
}

}  // namespace tessivar::vatpress::testing
