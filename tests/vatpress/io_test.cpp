#include "vatpress/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/temp_dir.hpp"

namespace tessivar::vatpress {
namespace {

class FileOutputTest : public tessivar::testing::TempDirTest {};

// Writes gathered and writes passed straight through, in every order, give the bytes written
// in order: small ones, ones just under and at the size that goes straight through, ones
// larger than the buffer.
TEST_F(FileOutputTest, KeepsTheOrderOfGatheredAndDirectWrites) {
  const size_t buffer = 4096;
  const std::vector<std::vector<size_t>> sequences = {
      {1, 2, 3},
      {511, 512, 513, 1},
      {100, 4096, 7, 5000, 3},
      {4000, 600, 4095, 1, 1, 20000},
      {512, 512, 512, 512, 512, 512, 512, 512, 512},
  };
  int k = 0;
  for (const auto& sizes : sequences) {
    const std::string path = file("out" + std::to_string(k++));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string want;
    {
      FileOutput out(fd, path, buffer);
      for (size_t n : sizes) {
        std::string piece(n, '\0');
        for (size_t i = 0; i < n; ++i) piece[i] = char('a' + (want.size() + i) % 26);
        ASSERT_TRUE(out.Write(piece));
        want += piece;
      }
      ASSERT_TRUE(out.Flush());
    }
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "sizes " << sizes.size();
  }
}

// A descriptor that cannot be written fails the write that reaches it and every later call.
TEST_F(FileOutputTest, AFailureSticks) {
  const std::string path = file("ro");
  { std::ofstream(path) << "x"; }
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileOutput out(fd, path, 4096);
  EXPECT_TRUE(out.Write(std::string(10, 'a')));     // gathered
  EXPECT_FALSE(out.Write(std::string(1000, 'b')));  // straight through, behind the gathered
  EXPECT_FALSE(out.Write(std::string(1, 'c')));
  EXPECT_FALSE(out.Flush());
  ::close(fd);
}

}  // namespace
}  // namespace tessivar::vatpress
