#include "web/upload/upload.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/mapped.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"
#include "core/reader/bufio.hpp"
#include "records/stl/stl.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::upload {

namespace {
Error syntaxError(std::string_view s) {
  return Error(ErrorKind::kBadInput, "parsing \"" + std::string(s) + "\": invalid syntax");
}
Error rangeError(std::string_view s) {
  return Error(ErrorKind::kBadInput, "parsing \"" + std::string(s) + "\": value out of range");
}

// One leading "+" is allowed where the signed parsers take it; "+-1" and "++1" are not.
std::string_view dropPlus(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

// The text (already checked to be a decimal number) as the C library reads it: infinite on
// overflow, zero or a subnormal on underflow. Read in the "C" locale, whatever the process's.
double cValue(std::string_view t) {
  return os::ParseDoubleC(std::string(t).c_str());
}

// The whole text t as a base-10 integer; errors quote the text s it came from.
template <typename Int>
Result<Int> parseInteger(std::string_view s, std::string_view t) {
  Int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  const bool whole = p == t.data() + t.size();
  if (ec == std::errc::result_out_of_range && whole) return Fail(rangeError(s));
  if (t.empty() || ec != std::errc() || !whole) return Fail(syntaxError(s));
  return v;
}

// The form value, which must be set.
Result<std::string> required(server::Context& c, std::string_view name) {
  std::string v = c.FormValue(name);
  if (v.empty()) {
    mlog::Add("web", mlog::kError, "expected parameter is not set", name);
    return Fail(ErrorKind::kBadInput, "expected parameter is not set: " + std::string(name));
  }
  return v;
}
}  // namespace

Result<std::string> AsBytes(server::Context& c, std::string_view name) {
  Result<const server::FormFile*> f = c.FormFileOf(name);
  if (!f) return Fail(Error::Wrap("reading upload as bytes: ", f.error()));
  auto rd = server::OpenFormFile(**f);
  if (!rd) return Fail(Error::Wrap("open upload as bytes: ", rd.error()));
  std::string out;
  out.reserve(size_t((*f)->Size));
  char buf[1 << 16];
  for (;;) {
    Result<size_t> n = (*rd)->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Result<mesh::Mesh> AsMeshBuffer(server::Context& c, std::string_view name) {
  (void)c.ParseMultipartForm(0);
  Result<const server::FormFile*> f = c.FormFileOf(name);
  if (!f) return Fail(server::HTTPError(500, Error::Wrap("reading upload as bytes: ", f.error())));
  const server::FormFile& part = **f;
  // A spooled part is parsed where it lies: reading it back whole would hold the upload in
  // memory a second time, beside the mesh made of it.
  std::string_view bytes = part.Data;
  MappedFile mapped;
  if (!part.Path.empty()) {
    Result<MappedFile> m = MappedFile::Open(part.Path);
    if (!m) return Fail(server::HTTPError(500, Error::Wrap("open upload as bytes: ", m.error())));
    mapped = std::move(*m);
    bytes = mapped.Bytes();
  }
  if (bytes.empty()) return mesh::Mesh();
  Result<mesh::Mesh> m = mesh::ParseMesh(bytes);
  if (!m) return Fail(server::HTTPError(500, m.error()));
  return m;
}

Result<mesh::Mesh> STLAsMesh(server::Context& c, std::string_view name, std::string_view kind) {
  (void)kind;
  Result<const server::FormFile*> f = c.FormFileOf(name);
  if (!f) return Fail(Error::Wrap("reading upload as bytes: ", f.error()));
  const server::FormFile& part = **f;
  std::shared_ptr<reader::BufReader> r;
  reader::File file;
  if (!part.Path.empty()) {
    auto opened = os::OpenFile(part.Path, os::Open::kRead);
    if (!opened) return Fail(Error::Wrap("open upload as bytes: ", os::Named("open " + part.Path + ": ", opened.error())));
    file = std::move(*opened);
    r = std::make_shared<reader::BufReader>(file.Fd());
  } else {
    r = std::make_shared<reader::BufReader>(reader::BufReader::FromBytes(part.Data));
  }
  Result<stl::STL> model = stl::Parse(r, int64_t(part.Size));
  if (!model) return Fail(model.error());
  return mesh::Mesh(std::move(static_cast<mesh::Mesh&>(*model)));
}

Result<json::Json> AsJSON(server::Context& c, std::string_view name) {
  // A document is decoded whole, at several times its size: one past the limit is refused
  // before it is read into memory.
  if (Result<const server::FormFile*> f = c.FormFileOf(name); f && (*f)->Size > kMaxJSONPart)
    return Fail(Error::Wrap("parsing json file error: ", server::ErrBodyTooLarge()));
  Result<std::string> b = AsBytes(c, name);
  if (!b) return Fail(Error::Wrap("parsing json file error: ", b.error()));
  if (json::NestedDeeperThan(*b))
    return Fail(ErrorKind::kBadInput, "unmarshal json file error: arrays and objects nested deeper than " +
                std::to_string(json::kMaxNesting) + " levels");
  json::Json v = json::Json::parse(*b, nullptr, false);
  if (v.is_discarded()) {
    // Parse again with exceptions on, for the decoder's own text.
    try {
      json::Json again = json::Json::parse(*b);
      (void)again;
    } catch (const std::exception& e) {
      return Fail(ErrorKind::kBadInput, "unmarshal json file error: " + std::string(e.what()));
    }
    return Fail(ErrorKind::kBadInput, "unmarshal json file error: invalid JSON");
  }
  return v;
}

Status AsJSONFile(server::Context& c, std::string_view name, const std::function<Status(const json::Json&)>& decode) {
  Result<json::Json> v = AsJSON(c, name);
  if (!v) return Fail(v.error());
  Status st = decode(*v);
  if (!st) {
    Error e = Error::Wrap("unmarshal json file error: ", st.error());
    // A document that does not decode into its record is the caller's fault, unless the
    // decoder said otherwise.
    if (e.Kind() == ErrorKind::kUnspecified) e.WithKind(ErrorKind::kBadInput);
    return Fail(e);
  }
  return Ok();
}

Result<uint32_t> ParseUint32(std::string_view s) { return parseInteger<uint32_t>(s, s); }

Result<int32_t> ParseInt32(std::string_view s) { return parseInteger<int32_t>(s, dropPlus(s)); }

Result<float> ParseFloat32(std::string_view s) {
  const std::string_view t = dropPlus(s);
  // Decimal and exponent forms only: "inf", "nan" and hex forms are no numbers here.
  for (char ch : t)
    if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-'))
      return Fail(syntaxError(s));
  float v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (t.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || p != t.data() + t.size())
    return Fail(syntaxError(s));
  if (ec == std::errc::result_out_of_range) {
    // Out of range is an overflow; a value too small for float32 rounds to zero or a
    // subnormal, as it does in the double parser.
    double d = 0;
    auto [pd, ecd] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
    if (ecd != std::errc() && ecd != std::errc::result_out_of_range) return Fail(syntaxError(s));
    (void)pd;
    // Past the double range too: the parser leaves d alone, so tell overflow ("1e400") from
    // underflow ("1e-400", zero) by the C library's reading of the same text.
    if (ecd == std::errc::result_out_of_range) d = cValue(t);
    if (std::fabs(d) > double(std::numeric_limits<float>::max()) || std::isinf(d)) return Fail(rangeError(s));
    v = float(d);
  }
  if (!std::isfinite(v)) return Fail(rangeError(s));
  return v;
}

Result<uint32_t> Uint32(server::Context& c, std::string_view name) {
  Result<std::string> v = required(c, name);
  if (!v) return Fail(v.error());
  Result<uint32_t> n = ParseUint32(*v);
  if (!n) return Fail(Error::Wrap("parsing uint32 failed: ", n.error(), ", value: " + *v));
  return n;
}

Result<int32_t> Int(server::Context& c, std::string_view name) {
  Result<std::string> v = required(c, name);
  if (!v) return Fail(v.error());
  return ParseInt32(*v);
}

Result<float> Float32(server::Context& c, std::string_view name) {
  const std::string v = c.FormValue(name);
  if (v.empty()) {
    mlog::Add("web", mlog::kError, "expected parameter is not set", name, v);
    return Fail(ErrorKind::kBadInput, "expected parameter is not set: " + std::string(name) + " : " + v);
  }
  return ParseFloat32(v);
}

}  // namespace tessivar::upload
