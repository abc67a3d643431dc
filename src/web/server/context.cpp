/*
 * Gives a request handler its input and builds its reply. A streamed request body can be read
 * once: Body, the form parser and drain mark it consumed before they use the reader, and a later
 * attempt is refused or skipped. What was parsed stays in ContextImpl, so ParseMultipartForm,
 * FormValue and FormFileOf share a single parse. Limits set with LimitBody or LimitPart must
 * therefore come before the first call that touches the body. The reply methods fill the library's
 * response and set replied, after which ReplyError does nothing.
 */
#include "web/server/context.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/base/ascii.hpp"
#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"
#include "web/server/context_internal.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::server {

namespace {

// The pluses become spaces before DecodeSegment runs, so a plus that the decoding itself yields
// stays a plus.
std::string decodeQueryComponent(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return DecodeSegment(plus);
}

// Looks up by string_view without building a std::string, which needs a map with a transparent
// comparator. The pointer leads into the map and is null when the key is absent.
template <typename Map>
const std::string* firstOf(const Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// A temporary file that holds one spooled form file part.
struct Spool {
  os::File file;
  // Moves what the part has gathered in memory to a new temporary file. Path is set before the
  // write, so the file is removed with the context even if that write fails.
  Status open(FormFile& f) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(kUploadSpoolPrefix) + "XXXXXX")).string();
    auto made = os::MakeTempFile(std::move(tmpl), 0);
    if (!made) return Fail(os::Named("multipart: cannot store form file: ", made.error()));
    file = std::move(made->first);
    f.Path = std::move(made->second);
    return write(f.Data.data(), f.Data.size());
  }
  // One write may take fewer bytes than asked, so this loops until all n are stored. With n == 0
  // it succeeds at once.
  Status write(const char* p, size_t n) {
    while (n > 0) {
      auto w = os::Write(file.Fd(), p, n);
      if (!w) return Fail(os::Named("multipart: cannot store form file: ", w.error()));
      p += *w;
      n -= *w;
    }
    return Ok();
  }
  void close() { (void)file.Close(); }
};

// Borrows the part's bytes: the FormFile must outlive the reader and its Data must not change
// meanwhile. Read returns 0 at the end.
class MemoryReader : public FormFileReader {
 public:
  explicit MemoryReader(std::string_view d) : d_(d) {}
  Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = std::min(n, d_.size() - pos_);
    std::memcpy(buf, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

class FileReader : public FormFileReader {
 public:
  explicit FileReader(os::File file) : file_(std::move(file)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto r = os::Read(file_.Fd(), buf, n);
    if (!r) return Fail(os::Named("read form file: ", r.error()));
    return r;
  }

 private:
  os::File file_;
};

// Formats UTC time as HTTP writes it; in the C locale, time 0 gives "Thu, 01 Jan 1970 00:00:00
// GMT".
std::string httpDate(std::time_t t) {
  const std::tm tm = os::UtcCalendar(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Accepts just the form that httpDate writes. Anything else gives nullopt, which Content treats
// like a request without a condition.
std::optional<std::time_t> parseHttpDate(const std::string& s) {
  std::tm tm{};
  if (!os::ParseCalendar(s, "%a, %d %b %Y %H:%M:%S GMT", tm)) return std::nullopt;
  return os::FromUtcCalendar(tm);
}

// The whole string must be decimal digits that fit 64 bits: an empty string, a sign, a space,
// "12x" or an overflow gives false.
bool parseU64(std::string_view s, uint64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// One byte range of "bytes=a-b", "bytes=a-" or "bytes=-n" against size. 0: no usable single
// range (serve everything), 1: the range, -1: not satisfiable.
int singleRange(std::string_view h, uint64_t size, uint64_t& from, uint64_t& len) {
  if (h.substr(0, 6) != "bytes=") return 0;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return 0;
  const size_t dash = h.find('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!parseU64(b, y)) return 0;
    // A suffix of nothing, or of an empty file, has no byte to send.
    if (y == 0 || size == 0) return -1;
    // A suffix longer than the file means the whole file.
    from = y >= size ? 0 : size - y;
    len = size - from;
    return 1;
  }
  if (!parseU64(a, x)) return 0;
  // This also rules out size 0, so size - 1 below cannot wrap.
  if (x >= size) return -1;
  if (b.empty()) {
    y = size - 1;
  } else {
    if (!parseU64(b, y) || y < x) return 0;
    // An end past the file is cut to the last byte: "bytes=990-2000" of 1000 bytes gives y = 999
    // and len = 10.
    y = std::min(y, size - 1);
  }
  from = x;
  len = y - x + 1;
  return 1;
}

// Replaces leading tabs only. lineStart stays true across them, so two tabs become four spaces,
// while a tab after other text on the line is kept.
std::string toTwoSpaces(const std::string& tabbed) {
  std::string out;
  out.reserve(tabbed.size() + tabbed.size() / 4);
  bool lineStart = true;
  for (char c : tabbed) {
    if (lineStart && c == '\t') {
      out += "  ";
      continue;
    }
    lineStart = c == '\n';
    out += c;
  }
  return out;
}

}  // namespace

// Splits at '&' and at the first '=' before decoding, so an escaped separator inside a value does
// not split it. "a=1&&b&c=x=y" adds a = "1", b = "" and c = "x=y". Repeated names are all kept,
// and what out already held stays.
void ParseQuery(std::string_view q, std::multimap<std::string, std::string, std::less<>>& out) {
  while (!q.empty()) {
    const size_t amp = q.find('&');
    std::string_view kv = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (kv.empty()) continue;
    const size_t eq = kv.find('=');
    out.emplace(decodeQueryComponent(kv.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : decodeQueryComponent(kv.substr(eq + 1)));
  }
}

// Watches go first, so that no callback stays registered for a request that has ended. Spooled
// form files are then deleted, so a FormFile's Path is good only while the context lives.
ContextImpl::~ContextImpl() {
  if (watch)
    for (uint64_t t : watchTokens) watch->Remove(t);
  for (auto& [name, f] : files)
    if (!f.Path.empty()) ::unlink(f.Path.c_str());
}

// Reads a body that no handler asked for and throws it away, so that its bytes are not left in
// front of the next request. A body already marked consumed is left alone, including one refused
// unread. Multipart bodies need the reader's two-callback form.
void ContextImpl::drain() {
  if (!reader || bodyConsumed) return;
  bodyConsumed = true;
  if (req.is_multipart_form_data())
    (*reader)([](const httplib::MultipartFormData&) { return true; },
              [](const char*, size_t) { return true; });
  else
    (*reader)([](const char*, size_t) { return true; });
}

// A part kept in memory is read in place, so f must outlive that reader; a spooled one gets a
// descriptor of its own.
Result<std::unique_ptr<FormFileReader>> OpenFormFile(const FormFile& f) {
  if (f.Path.empty()) return std::unique_ptr<FormFileReader>(new MemoryReader(f.Data));
  auto file = os::OpenFile(f.Path, os::Open::kRead);
  if (!file) return Fail(os::Named("open " + f.Path + ": ", file.error()));
  return std::unique_ptr<FormFileReader>(new FileReader(std::move(*file)));
}

const std::string& Context::Method() const { return i_.req.method; }
const std::string& Context::RawPath() const { return i_.rawPath; }
const std::string& Context::AcceptEncoding() const { return i_.acceptEncoding; }

// An absent parameter and an empty one both give an empty string.
std::string Context::Param(std::string_view name) const {
  for (const auto& [k, v] : i_.params)
    if (k == name) return v;
  return {};
}

std::string Context::Query(std::string_view name) const {
  const std::string* v = firstOf(i_.query, name);
  return v ? *v : std::string();
}

bool Context::HasQuery(std::string_view name) const { return i_.query.find(name) != i_.query.end(); }

std::string Context::Header(std::string_view name) const {
  return i_.req.get_header_value(std::string(name));
}

namespace {
// Fills bodyValues from a URL-encoded body, or multipartValues and files from a multipart one.
// limit is the memory that all file parts may use together; beyond it they go to temporary files.
Status parseForm(ContextImpl& i, size_t limit) {
  const std::string ctype = i.req.get_header_value("Content-Type");
  // A declared length over the limit is refused before a byte is read.
  if (i.reader && !i.bodyConsumed && i.bodyLimit && i.declaredOver(*i.bodyLimit)) {
    i.bodyConsumed = true;  // never read: the connection ends after the reply
    i.bodyFailed = true;
    return Fail(ErrBodyTooLarge());
  }
  if (!i.req.is_multipart_form_data()) {
    // A prefix match, so that parameters such as "; charset=UTF-8" may follow the type.
    if (ctype.rfind("application/x-www-form-urlencoded", 0) == 0) {
      std::string body;
      if (!i.reader) {
        // Without a reader the library has already stored the body in the request.
        body = i.req.body;
      } else if (!i.bodyConsumed) {
        i.bodyConsumed = true;
        bool tooLarge = false;
        const bool ok = (*i.reader)([&](const char* d, size_t n) {
          // The reader reports failure when this callback stops it, too; tooLarge tells that case
          // from a broken connection.
          if (body.size() + n > kMaxFormValues) {
            tooLarge = true;
            return false;
          }
          body.append(d, n);
          return true;
        });
        if (tooLarge) return Fail(ErrorKind::kTooLarge, "http: POST too large");
        if (!ok) {
          i.bodyFailed = true;
          return Fail(ErrorKind::kBadInput, "http: cannot read request body");
        }
      }
      ParseQuery(body, i.bodyValues);
    }
    // This status is returned even after a URL-encoded body was parsed well: its values are then
    // in bodyValues, and FormValue ignores the status.
    return Fail(ErrorKind::kBadInput, std::string(kNotMultipart));
  }
  if (!i.reader || i.bodyConsumed) return Fail(ErrorKind::kInternal, "multipart: request body already read");
  i.bodyConsumed = true;

  Status failure;
  // Both budgets are shared by all parts of the form, not granted to each.
  size_t memLeft = limit, valuesLeft = kMaxFormValues;
  uint64_t total = 0, partSize = 0;
  std::optional<uint64_t> partLimit;
  // The body's and the current part's limits, as their bytes arrive.
  auto withinLimits = [&](size_t n) {
    total += n;
    partSize += n;
    if ((i.bodyLimit && total > *i.bodyLimit) || (partLimit && partSize > *partLimit)) {
      failure = Fail(ErrBodyTooLarge());
      return false;
    }
    return true;
  };
  // At most one of cur and curValue is set. They point at multimap elements, which do not move
  // when later parts are added.
  FormFile* cur = nullptr;
  std::string* curValue = nullptr;
  Spool spool;
  const bool ok = (*i.reader)(
      [&](const httplib::MultipartFormData& h) {
        // A new part begins: the previous part's file and the per-part state must go first, or its
        // bytes would be added to the wrong part.
        spool.close();
        cur = nullptr;
        curValue = nullptr;
        partSize = 0;
        const auto lim = i.partLimits.find(h.name);
        // The limit holds for each part of that name on its own, as partSize restarts at 0.
        partLimit = lim == i.partLimits.end() ? std::nullopt : std::optional<uint64_t>(lim->second);
        // A part without a file name is a plain value. Parts that repeat a name are kept as
        // separate entries in either map.
        if (h.filename.empty()) {
          curValue = &i.multipartValues.emplace(h.name, std::string())->second;
        } else {
          FormFile f;
          f.Filename = h.filename;
          f.ContentType = h.content_type;
          cur = &i.files.emplace(h.name, std::move(f))->second;
        }
        return true;
      },
      [&](const char* d, size_t n) {
        if (!withinLimits(n)) return false;
        if (curValue) {
          if (n > valuesLeft) {
            failure = Fail(ErrorKind::kTooLarge, "multipart: message too large");
            return false;
          }
          valuesLeft -= n;
          curValue->append(d, n);
          return true;
        }
        if (!cur) return true;
        cur->Size += n;
        // Once Path is set, the rest of the part goes to the file, even if memory has become free
        // again.
        if (cur->Path.empty()) {
          if (n <= memLeft) {
            memLeft -= n;
            cur->Data.append(d, n);
            return true;
          }
          // Too large for memory: the part moves to a temporary file as a whole.
          memLeft += cur->Data.size();
          // open writes the gathered bytes before the current chunk is written below, which keeps
          // their order. Example: with a limit of 100 and 60 bytes held, a chunk of 50 exceeds the
          // 40 left; memLeft returns to 100 and the file receives 60, then 50 bytes.
          failure = spool.open(*cur);
          // The swap gives the memory back, which clear() need not do. It must follow open, which
          // still reads Data.
          std::string().swap(cur->Data);
          if (!failure) return false;
        }
        failure = spool.write(d, n);
        return bool(failure);
      });
  spool.close();
  // A read that stopped early leaves the rest of the body unread: the connection must end.
  if (!ok) i.bodyFailed = true;
  // A callback that stops the reader also makes ok false, so its own, more exact error is looked
  // at first.
  if (!failure) return failure;
  if (!ok) return Fail(ErrorKind::kBadInput, "multipart: malformed or incomplete form body");
  return Ok();
}
}  // namespace

// Judges by Content-Length alone. A missing or non-numeric value gives false, and the counting
// during the read has to catch the excess; a number too big for 64 bits counts as over. A length
// equal to the limit is allowed.
bool ContextImpl::declaredOver(uint64_t limit) const {
  const std::string declared = req.get_header_value("Content-Length");
  uint64_t length = 0;
  const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
  return !declared.empty() && (ec == std::errc::result_out_of_range || (ec == std::errc() && length > limit));
}

// gone runs on the watch's thread, not on the request's. Without a watch or a socket it is dropped
// and never called. The tokens are kept for the destructor to remove; 0 means nothing was
// registered.
void Context::WhenClientGoes(std::function<void()> gone) {
  if (!i_.watch || i_.fd < 0) return;
  if (const uint64_t t = i_.watch->Add(i_.fd, std::move(gone))) i_.watchTokens.push_back(t);
}

// Calls can only tighten the limit: 100 followed by 500 stays 100.
void Context::LimitBody(uint64_t max) { i_.bodyLimit = i_.bodyLimit ? std::min(*i_.bodyLimit, max) : max; }

// Unlike LimitBody, a later call for the same name replaces the earlier limit, even with a larger
// one.
void Context::LimitPart(std::string_view name, uint64_t max) { i_.partLimits[std::string(name)] = max; }

// Parses on the first call and returns that stored status ever after. A memoryLimit passed later
// has no effect, and FormValue and FormFileOf also count as the first call, with the default
// limit.
Status Context::ParseMultipartForm(size_t memoryLimit) {
  if (!i_.formParsed) {
    i_.formParsed = true;
    i_.formStatus = parseForm(i_, memoryLimit);
  }
  return i_.formStatus;
}

// Values from a URL-encoded body win over the query string, and those over multipart values. The
// parse status is ignored, because a request without a multipart form can still have values. The
// call uses up a streamed body, so Body() fails afterwards.
std::string Context::FormValue(std::string_view name) {
  (void)ParseMultipartForm(kDefaultFormMemory);
  if (const std::string* v = firstOf(i_.bodyValues, name)) return *v;
  if (const std::string* v = firstOf(i_.query, name)) return *v;
  if (const std::string* v = firstOf(i_.multipartValues, name)) return *v;
  return {};
}

// The pointer leads into the context's own map and is good while the context lives.
Result<const FormFile*> Context::FormFileOf(std::string_view name) {
  TESSIVAR_TRY(ParseMultipartForm(kDefaultFormMemory));
  auto it = i_.files.find(name);
  if (it == i_.files.end()) return Fail(ErrorKind::kBadInput, std::string(kNoSuchFile));
  return &it->second;
}

const Error& ErrBodyTooLarge() {
  static const Error e = Error::Sentinel(std::string(kBodyTooLarge)).WithKind(ErrorKind::kTooLarge);
  return e;
}

Result<std::string> Context::Body() { return Body(std::numeric_limits<uint64_t>::max()); }

// The body is stored after the first successful read, so later calls get it again, each checked
// against its own limit. After a failed read nothing is stored, and a further call reports that
// the body was already read.
Result<std::string> Context::Body(uint64_t limit) {
  if (i_.bodyLimit) limit = std::min(limit, *i_.bodyLimit);
  if (i_.bodyRead) {
    if (i_.body.size() > limit) return Fail(ErrBodyTooLarge());
    return i_.body;
  }
  if (i_.reader) {
    if (i_.bodyConsumed) return Fail(ErrorKind::kInternal, "request body already read");
    if (i_.req.is_multipart_form_data()) return Fail(ErrorKind::kBadInput, "request body is a multipart form");
    i_.bodyConsumed = true;
    // A body that says it is too long is not read at all: draining it would cost as much.
    if (i_.declaredOver(limit)) {
      i_.bodyFailed = true;
      return Fail(ErrBodyTooLarge());
    }
    std::string b;
    bool tooLarge = false;
    const bool ok = (*i_.reader)([&](const char* d, size_t n) {
      // Checked before appending, so b never grows past the limit, even when no length was
      // declared.
      if (b.size() + n > limit) {
        tooLarge = true;
        return false;
      }
      b.append(d, n);
      return true;
    });
    if (!ok || tooLarge) {
      i_.bodyFailed = true;
      return Fail(tooLarge ? ErrBodyTooLarge() : Error(ErrorKind::kBadInput, "cannot read request body"));
    }
    i_.body = std::move(b);
  } else {
    if (i_.req.body.size() > limit) return Fail(ErrBodyTooLarge());
    i_.body = i_.req.body;
  }
  i_.bodyRead = true;
  return i_.body;
}

void Context::SetHeader(std::string_view name, std::string_view value) {
  i_.res.set_header(std::string(name), std::string(value));
}

Status Context::JSONWith(int status, const std::function<void(json::Writer&)>& build) {
  // Only the presence of the parameter counts: "?pretty=false" is indented too.
  const bool pretty = HasQuery("pretty");
  json::Writer w(json::WriteOptions{.indent = pretty});
  build(w);
  std::string s = pretty ? toTwoSpaces(w.Take()) : w.Take();
  s += '\n';
  return Blob(status, "application/json", std::move(s));
}

Status Context::JSON(int status, const json::Json& v) {
  return JSONWith(status, [&](json::Writer& w) { w.Value(v); });
}

Status Context::JSONBlob(int status, std::string body) {
  return Blob(status, "application/json", std::move(body));
}

Status Context::String(int status, std::string text) {
  return Blob(status, "text/plain; charset=UTF-8", std::move(text));
}

Status Context::Blob(int status, std::string_view contentType, std::string body) {
  i_.res.status = status;
  i_.res.set_content(std::move(body), std::string(contentType));
  i_.replied = true;
  return Ok();
}

// Used for replies without a body, such as the 304 in Content and errors answering HEAD.
Status Context::NoContent(int status) {
  i_.res.status = status;
  i_.replied = true;
  return Ok();
}

Status Context::Redirect(int status, std::string_view location) {
  i_.res.set_redirect(std::string(location), status);
  i_.replied = true;
  return Ok();
}

// The library calls read after the handler has returned, so read must own or share all it uses. By
// then the status is fixed, and a read error can only cut the reply short.
Status Context::Stream(int status, std::string_view contentType,
                       std::function<Result<size_t>(char*, size_t)> read, std::optional<uint64_t> length) {
  i_.res.status = status;
  // Shared because the providers are kept as std::function, which must be copyable; copies then
  // use the same 64 KiB buffer.
  auto buf = std::make_shared<std::vector<char>>(size_t(1) << 16);
  if (length) {
    i_.res.set_content_provider(
        size_t(*length), std::string(contentType),
        [read = std::move(read), buf](size_t, size_t n, httplib::DataSink& sink) {
          Result<size_t> got = read(buf->data(), std::min(n, buf->size()));
          if (!got || *got == 0) return false;  // short body: the connection ends
          return sink.write(buf->data(), *got);
        });
  } else {
    i_.res.set_chunked_content_provider(
        std::string(contentType), [read = std::move(read), buf](size_t, httplib::DataSink& sink) {
          Result<size_t> n = read(buf->data(), buf->size());
          if (!n) return false;  // the reply was started: end the connection, the client sees a short body
          if (*n == 0) {
            sink.done();
            return true;
          }
          return sink.write(buf->data(), *n);
        });
  }
  i_.replied = true;
  return Ok();
}

// A Content-Type set earlier by the handler wins over the one derived from name. Last-Modified is
// set before the condition is tested, so a 304 carries it as well.
Status Context::Content(std::string_view name, const ContentSource& src) {
  auto& res = i_.res;
  std::string type(TypeByExtension(name));
  if (!res.has_header("Content-Type")) {
    if (type.empty()) type = "application/octet-stream";
  } else {
    type = res.get_header_value("Content-Type");
  }
  if (src.modified) {
    res.set_header("Last-Modified", httpDate(*src.modified));
    const std::string ims = Header("If-Modified-Since");
    // The condition applies to GET and HEAD only.
    if (!ims.empty() && (Method() == "GET" || Method() == "HEAD")) {
      if (auto t = parseHttpDate(ims); t && *src.modified <= *t) return NoContent(304);
    }
  }
  res.set_header("Accept-Ranges", "bytes");
  uint64_t from = 0, len = src.size;
  int status = 200;
  if (!i_.range.empty()) {
    const int r = singleRange(i_.range, src.size, from, len);
    if (r < 0) {
      // The refusal states the full size, so that the client can ask again with a range that fits.
      // ReplyError makes the reply, hence the Ok.
      res.set_header("Content-Range", "bytes */" + std::to_string(src.size));
      ReplyError(HTTPError(416, StatusText(416)));
      return Ok();
    }
    if (r > 0) {
      status = 206;
      // The last position is inclusive: from 800 and len 200 of 1000 bytes gives "bytes
      // 800-999/1000".
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(from + len - 1) + "/" + std::to_string(src.size));
    } else {
      from = 0;
      len = src.size;
    }
  }
  res.status = status;
  i_.replied = true;
  // Up to 8 MiB is read into memory at once; anything longer is read piece by piece while it is
  // sent.
  if (len <= (uint64_t(8) << 20)) {
    Result<std::string> data = src.read(from, len);
    if (!data) return Fail(data.error());
    res.set_content(std::move(*data), type);
    return Ok();
  }
  // Copied because src may be gone when the provider runs.
  auto read = src.read;
  res.set_content_provider(size_t(len), type, [read, from](size_t off, size_t n, httplib::DataSink& sink) {
    // off counts from the start of the reply, not of the file, so from is added. A piece is at
    // most 1 MiB.
    Result<std::string> data = read(from + off, std::min<size_t>(n, size_t(1) << 20));
    // No data before the promised length is reached, as when the source has shrunk, ends the reply
    // early.
    if (!data || data->empty()) return false;
    return sink.write(data->data(), data->size());
  });
  return Ok();
}

// A file that cannot be opened and one that is not a regular file both give 404, so the reply does
// not tell them apart.
Status Context::File(const std::filesystem::path& path, Links links) {
  auto file = os::OpenFile(path.string(), links == Links::kRefuse ? os::Open::kRead | os::Open::kNoFollow : os::Open::kRead);
  if (!file) return Fail(HTTPError(404, "Not Found"));
  // Asks the open descriptor, not the path, so the checks and the size belong to the very file
  // that is served, even if the path is replaced meanwhile.
  const auto st = os::StatOf(file->Fd());
  if (!st || st->kind != os::Kind::kFile) return Fail(HTTPError(404, "Not Found"));
  // The read function shares ownership, which keeps the file open until the last piece of a long
  // reply is sent.
  auto shared = std::make_shared<os::File>(std::move(*file));
  ContentSource src;
  src.size = st->size;
  src.modified = st->mtime;
  src.read = [shared](uint64_t off, uint64_t n) { return ReadFileAt(shared->Fd(), off, size_t(n), "file"); };
  return Content(path.filename().string(), src);
}

// An error that carries no HTTP status becomes a 500: its details go to the log, and the client
// gets just the standard text.
void Context::ReplyError(const Error& e) {
  if (i_.replied) return;
  const auto info = AsHTTPError(e);
  const int status = info ? info->status : 500;
  if (!info) mlog::Add("web", mlog::kError, Method(), RawPath(), e);
  if (Method() == "HEAD") {
    (void)NoContent(status);
    return;
  }
  (void)JSON(status, json::Json{{"message", info ? info->message : std::string(StatusText(500))}});
}

bool Context::Replied() const { return i_.replied; }

// Goes by the text after the last dot, in any letter case: "Photo.JPG" gives "image/jpeg". An
// unknown or missing extension gives an empty view, for which the caller chooses a default. The
// views point at literals and stay valid.
std::string_view TypeByExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = LowerAscii(name.substr(dot));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".zip", "application/zip"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
  };
  for (const auto& [e, t] : table)
    if (e == ext) return t;
  return {};
}

}  // namespace tessivar::server
