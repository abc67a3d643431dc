/*
 * Compresses and expands whole strings with zlib, as bare streams without header or checksum. Both
 * functions start from an estimated output size, let zlib write at total_out, enlarge the string
 * when it is full and cut it to total_out at the end. Errors carry zlib's own message when it has
 * one.
 */
#include "core/tri/deflate.hpp"

#include <zlib.h>

#include <climits>

namespace tessivar::tri::detail {

namespace {

Error zFail(const char* what, int code, const z_stream& s) {
  return Error(std::string(what) + ": " + (s.msg ? s.msg : ::zError(code)));
}

}  // namespace

Result<std::string> Deflate(std::string_view data, int level) {
  z_stream s{};
  // Negative window bits select the raw form; Inflate has to pass a matching value.
  int rc = deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return zFail("deflate", rc, s);
  std::string out;
  out.resize(deflateBound(&s, data.size() > ULONG_MAX ? ULONG_MAX : uLong(data.size())) + 16);
  size_t in = 0;
  for (;;) {
    // avail_in is an unsigned int, so larger input goes in by pieces. Empty input still makes one
    // pass with last set, which writes a valid empty stream.
    const size_t inChunk = std::min<size_t>(data.size() - in, UINT_MAX);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in));
    s.avail_in = uInt(inChunk);
    const bool last = in + inChunk == data.size();
    do {
      if (s.total_out == out.size()) out.resize(out.size() * 2 + 64);
      s.next_out = reinterpret_cast<Bytef*>(out.data() + s.total_out);
      s.avail_out = uInt(std::min<size_t>(out.size() - s.total_out, UINT_MAX));
      // Z_FINISH goes with the last piece only; that piece then repeats until Z_STREAM_END, so no
      // pending output is lost.
      rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&s);
        return zFail("deflate", rc, s);
      }
    } while (s.avail_out == 0 || (last && rc != Z_STREAM_END));
    in += inChunk;
    if (last) break;
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Result<std::string> Inflate(std::string_view data) {
  z_stream s{};
  int rc = inflateInit2(&s, -15);
  if (rc != Z_OK) return zFail("inflate", rc, s);
  std::string out;
  out.resize(std::max<size_t>(64, data.size() * 4));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  if (data.size() > UINT_MAX) {
    inflateEnd(&s);
    return Error("inflate: input too large");
  }
  s.avail_in = uInt(data.size());
  for (;;) {
    // Growing may move the string, so next_out is worked out anew for each call. Ten input bytes
    // start with 64 of output, then 128.
    if (s.total_out == out.size()) out.resize(out.size() * 2);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + s.total_out);
    s.avail_out = uInt(std::min<size_t>(out.size() - s.total_out, UINT_MAX));
    rc = inflate(&s, Z_NO_FLUSH);
    // Input left after the end of the stream is ignored.
    if (rc == Z_STREAM_END) break;
    // No input left while output has room means the stream was cut short. If the output is full
    // instead, the next round enlarges it.
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && s.avail_out != 0) {
      inflateEnd(&s);
      return Error("inflate: unexpected EOF");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Error e = zFail("inflate", rc, s);
      inflateEnd(&s);
      return e;
    }
  }
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

}  // namespace tessivar::tri::detail
