#include "records/stl/stl.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "records/stl/text.hpp"

namespace tessivar::stl {
namespace {

constexpr size_t kRecord = 50;              // normal, three corners, attribute
constexpr size_t kChunkTris = 20'000;       // records read per chunk (1,000,000 bytes)
constexpr size_t kCorners = 12 + 36;        // a record's bytes up to its last corner
constexpr size_t kMaxLeadingBlanks = 1000;  // blanks allowed before "solid"
constexpr size_t kLookAhead = kMaxLeadingBlanks + 5 + 5000;

// The bytes read ahead to tell binary from ASCII, followed by the rest of the input.
class Input {
 public:
  Input(std::string ahead, reader::BufReader& r) : ahead_(std::move(ahead)), r_(r) {}

  // Up to n bytes; fewer only at the end of the input.
  Result<size_t> ReadUpTo(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (pos_ < ahead_.size()) {
        const size_t k = std::min(n - got, ahead_.size() - pos_);
        std::memcpy(dst + got, ahead_.data() + pos_, k);
        pos_ += k;
        got += k;
        continue;
      }
      auto r = r_.Read(dst + got, n - got);
      if (!r) return r.error();
      if (*r == 0) break;
      got += *r;
    }
    return got;
  }

  // One line without its line feed; false at the end of the input. A last line without a
  // line feed is still a line.
  Result<bool> ReadLine(std::string& line) {
    line.clear();
    if (pos_ < ahead_.size()) {
      const size_t nl = ahead_.find('\n', pos_);
      if (nl != std::string::npos) {
        line.assign(ahead_, pos_, nl - pos_);
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line.assign(ahead_, pos_);
      pos_ = ahead_.size();
      std::string rest;
      auto more = r_.ReadLine(rest);
      if (!more) return more.error();
      line += rest;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    return r_.ReadLine(line);
  }

 private:
  std::string ahead_;
  size_t pos_ = 0;
  reader::BufReader& r_;
};

bool finite(const tri::Vertex& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

Status readASCII(STL& s, Input& in, uint64_t firstLine) {
  mlog::Add("STL", mlog::kNotice, "Start Reading ASCII STL File");
  std::string line;
  std::vector<std::string_view> fields;
  tri::Vertex corner[2];
  int k = 0;
  uint64_t lineNo = firstLine;  // the line of "solid", read in part already
  for (;; ++lineNo) {
    auto more = in.ReadLine(line);
    if (!more) {
      // A read error ends the reading, as the end of the input does.
      mlog::Add("STL", mlog::kError, "Reading ASCII STL failed", more.error().Message());
      break;
    }
    if (!*more) break;
    text::Fields(line, fields);
    if (fields.empty()) continue;
    if (EqualsIgnoringCase(fields[0], "outer")) {
      k = 0;
      continue;
    }
    if (fields.size() != 4 || !EqualsIgnoringCase(fields[0], "vertex")) continue;
    const tri::Vertex v{text::Float32(fields[1]), text::Float32(fields[2]),
                        text::Float32(fields[3])};
    if (!finite(v))
      return Error(ErrorKind::kBadInput, "ASCII STL line " + std::to_string(lineNo) + ": coordinate is not finite");
    s.Update(v.X, v.Y, v.Z);
    if (k < 2) {
      corner[k++] = v;
    } else {
      s.InsertTri(corner[0], corner[1], v);
    }
  }
  s.Finalized();
  return Ok();
}

Status readBinary(STL& s, Input& in, int64_t size) {
  char rest[75];
  auto got = in.ReadUpTo(rest, sizeof rest);
  if (!got) return got.error();
  if (*got < sizeof rest) return Error(ErrorKind::kBadInput, "binary STL is truncated: the 80-byte header is incomplete");
  mlog::Add("STL", mlog::kNotice, "Start Preparing Memory Structure");
  char cnt[4];
  got = in.ReadUpTo(cnt, 4);
  if (!got) return got.error();
  if (*got < 4) return Error(ErrorKind::kBadInput, "binary STL is truncated: the triangle count is missing");
  const uint32_t n = reader::BytesToUInt32(cnt);
  if (n > kMaxTriangles) {
    mlog::Add("STL", mlog::kError, "Too many triangles");
    return Error(ErrorKind::kTooLarge, "Too many triangles");
  }
  // The count is only a claim: with a known size, refuse what the data cannot hold before
  // allocating for it (the last record's attribute bytes may be missing).
  if (size > 0 && n > 0) {
    const uint64_t need = 84 + uint64_t(n - 1) * kRecord + kCorners;
    if (uint64_t(size) < need) {
      const uint64_t holds = uint64_t(size) < 84 + kCorners ? 0 : (uint64_t(size) - 84) / kRecord;
      return Error(ErrorKind::kBadInput, "binary STL is truncated: header counts " + std::to_string(n) +
                   " triangles, the data holds " + std::to_string(holds));
    }
  }
  mlog::Add("STL", mlog::kNotice, "Start reading binary STL with", n, "triangles.");
  // With an unknown size the container grows with the data that really arrives.
  const uint32_t first = size > 0 ? n : uint32_t(std::min<size_t>(n, kChunkTris));
  s.Allocate(first);
  std::vector<char> buf(kChunkTris * kRecord);
  uint32_t done = 0;
  while (done < n) {
    const size_t want = std::min<size_t>(n - done, kChunkTris) * kRecord;
    got = in.ReadUpTo(buf.data(), want);
    if (!got) return got.error();
    size_t records = *got / kRecord;
    if (*got < want && *got % kRecord >= kCorners && done + records + 1 == n) ++records;
    if (done + records > s.Count()) s.Tris->T.resize(3 * size_t(done + records));
    for (size_t j = 0; j < records; ++j) {
      const char* p = buf.data() + j * kRecord + 12;
      tri::Vertex c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = {reader::BytesToFloat32(p + 12 * k), reader::BytesToFloat32(p + 12 * k + 4),
                reader::BytesToFloat32(p + 12 * k + 8)};
      if (!finite(c[0]) || !finite(c[1]) || !finite(c[2]))
        return Error(ErrorKind::kBadInput, "binary STL triangle " + std::to_string(done + j) +
                     ": coordinate is not finite");
      s.UpdateBoundaries(c[0], c[1], c[2]);
      s.AddTri(uint32_t(done + j), c[0], c[1], c[2]);
    }
    done += uint32_t(records);
    if (*got < want) break;
  }
  if (done < n)
    return Error(ErrorKind::kBadInput, "binary STL is truncated: header counts " + std::to_string(n) +
                 " triangles, the data holds " + std::to_string(done));
  s.Finalized();
  return Ok();
}

}  // namespace

bool IsBinary(std::string_view first5, std::string_view ahead) {
  if (!EqualsIgnoringCase(first5, "solid")) return true;
  const std::string_view examined = ahead.size() > 1000 ? ahead.substr(1000) : ahead;
  for (unsigned char c : examined)
    if (c > 0x7F) return true;
  return false;
}

Result<STL> Parse(std::shared_ptr<reader::BufReader> r, int64_t size) {
  STL s;
  static_cast<mesh::Mesh&>(s) = mesh::New();
  s.R = r;
  if (!r) return Error(ErrorKind::kBadInput, "no input");
  // Look ahead far enough for the keyword after leading blanks and for the bytes examined
  // after it; every byte read ahead is read again through `in`.
  std::string ahead(kLookAhead, '\0');
  Input head(std::string(), *r);
  auto got = head.ReadUpTo(ahead.data(), ahead.size());
  if (!got) return got.error();
  ahead.resize(*got);
  size_t at = 0;
  while (at < ahead.size() && at < kMaxLeadingBlanks && text::isBlank(ahead[at])) ++at;
  const std::string_view view(ahead);
  const std::string_view first5 = view.substr(at, 5);
  bool binary = IsBinary(first5, view.substr(at + first5.size(), 5000));
  // Text never holds a count that matches the size exactly: such a file is binary whatever
  // its header says (a binary file of small whole numbers may have no byte above 0x7F).
  if (!binary && size >= 84 && ahead.size() >= 84 &&
      84 + uint64_t(reader::BytesToUInt32(ahead.data() + 80)) * kRecord == uint64_t(size))
    binary = true;
  Input in(std::move(ahead), *r);
  if (binary) {
    // The header's first bytes are consumed here; readBinary reads the remaining 75.
    char skip[5];
    (void)in.ReadUpTo(skip, 5);
    TESSIVAR_TRY(readBinary(s, in, size));
  } else {
    // Up to and including "solid": the rest of that line is the first line.
    std::string skip(at + 5, '\0');
    (void)in.ReadUpTo(skip.data(), skip.size());
    const uint64_t line = 1 + uint64_t(std::count(skip.begin(), skip.end(), '\n'));
    TESSIVAR_TRY(readASCII(s, in, line));
  }
  return s;
}

}  // namespace tessivar::stl
