// Replays seed inputs through a fuzz target's entry function without the fuzzing engine, so
// that the normal and sanitizer builds run every target over its corpus as a test:
//   <target>_replay <file or folder>...
// Each file's bytes go to LLVMFuzzerTestOneInput in a buffer of exactly their size (so that the
// address checker sees a read past the end), folders give their files in name order, and the
// empty input goes first, as the fuzzing engine starts with it. A target that traps or aborts
// ends the run; so does a path that cannot be read, or no input file at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  auto buf = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buf.get());
  std::printf("%s (%zu bytes)\n", file.string().c_str(), bytes.size());
  std::fflush(stdout);  // the name stays on record when the target crashes
  LLVMFuzzerTestOneInput(buf.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> inside;
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file()) inside.push_back(e.path());
      if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", p.string().c_str(), ec.message().c_str());
        return 1;
      }
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else {
      files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no seed inputs\n");
    return 1;
  }
  auto empty = std::make_unique<uint8_t[]>(0);
  LLVMFuzzerTestOneInput(empty.get(), 0);
  for (const auto& f : files)
    if (!replay(f)) return 1;
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
