#include "web/printer/printer_routes.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "core/base/ascii.hpp"
#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/json/json.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "printers/agent/printer.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/send.hpp"
#include "printers/multimat/multimat.hpp"
#include "records/field/field.hpp"
#include "records/glv/glv.hpp"
#include "records/plate/plate.hpp"
#include "records/task/task.hpp"
#include "slicing/job/progress/progress.hpp"
#include "web/editor/names.hpp"
#include "web/editor/reply.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::printer {

namespace {

namespace fs = std::filesystem;
using editor::CheckCanceled;
using editor::IsJobFolder;
using editor::TaskID;
using editor::Wrap;
using server::Context;

Error notFound() { return server::HTTPError(404, "Not Found"); }

// A record read from a decoded document by its own field table.
template <typename T>
Status decodeRecord(T& out, const field::Json& j, std::string_view key = "") {
  field::Errors e;
  field::Codec<T>::Read(out, j, e, key);
  return e.status();
}

// A part over its limit answers by its kind (413); any other failure the usual 500.
Error sizeAware(const Error& e) {
  if (e.Is(server::ErrBodyTooLarge())) return server::KindHTTPError(e);
  return Wrap(e);
}

Status jsonRecord(Context& c, int status, const auto& record) {
  using T = std::decay_t<decltype(record)>;
  return c.JSONWith(status, [&](json::Writer& w) { field::Codec<T>::Write(record, w); });
}

// The job folder a slice route names, when it is one this process made.
std::optional<std::string> jobFolder(const std::string& given) {
  if (given.empty() || !IsJobFolder(given)) return std::nullopt;
  return given;
}

Status sliceReply(Context& c, const agent::SliceReply& r) {
  json::Json j = json::Json::object();
  for (const auto& [k, v] : r) j[k] = v;
  return c.JSON(200, j);
}

// A file reply of a file that is removed once the reply is done with it: the open file stays
// readable while the reply streams, and the name is gone when the last reader lets go.
Status fileReplyThenRemove(Context& c, const std::string& path) {
  struct Held {
    os::File file;
    std::string path;
    ~Held() {
      (void)file.Close();
      std::error_code ec;
      fs::remove(path, ec);
    }
  };
  auto held = std::make_shared<Held>();
  held->path = path;
  auto opened = os::OpenFile(path, os::Open::kRead);
  if (!opened) return Fail(notFound());
  held->file = std::move(*opened);
  const auto st = os::StatOf(held->file.Fd());
  if (!st || st->kind != os::Kind::kFile) return Fail(notFound());
  server::ContentSource src;
  src.size = st->size;
  src.modified = st->mtime;
  src.read = [held](uint64_t off, uint64_t n) { return ReadFileAt(held->file.Fd(), off, size_t(n), "file"); };
  return c.Content(fs::path(path).filename().string(), src);
}

// ---- MessagePack decoding of the multi-material body ----

// Builds the document like the library's own DOM builder, but refuses nesting deeper than
// kMaxMultiMaterialDepth, more values in all than kMaxValues and maps of more keys than
// kMaxKeys before they are built: each value costs far more in memory than its bytes in the
// body, and the decoder descends once per level.
constexpr size_t kMaxValues = size_t(1) << 20;
constexpr size_t kMaxKeys = 4096;

class BoundedSax {
 public:
  using J = json::Json;
  explicit BoundedSax(J& out) : dom_(out, false) {}

  bool null() { return count() && dom_.null(); }
  bool boolean(bool v) { return count() && dom_.boolean(v); }
  bool number_integer(J::number_integer_t v) { return count() && dom_.number_integer(v); }
  bool number_unsigned(J::number_unsigned_t v) { return count() && dom_.number_unsigned(v); }
  bool number_float(J::number_float_t v, const J::string_t& s) { return count() && dom_.number_float(v, s); }
  bool string(J::string_t& s) { return count() && dom_.string(s); }
  bool binary(J::binary_t& b) { return count() && dom_.binary(b); }
  bool start_object(size_t n) {
    if (n != size_t(-1) && n > kMaxKeys)
      return refuse("a map of " + std::to_string(n) + " keys is too large", ErrorKind::kTooLarge);
    return enter() && dom_.start_object(n);
  }
  bool key(J::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return refuse(ex.what());
  }

  const std::string& error() const { return error_; }
  ErrorKind kind() const { return kind_; }

 private:
  bool refuse(std::string why, ErrorKind kind = ErrorKind::kBadInput) {
    if (error_.empty()) {
      error_ = std::move(why);
      kind_ = kind;
    }
    return false;
  }
  bool count() {
    if (++values_ > kMaxValues)
      return refuse("more than " + std::to_string(kMaxValues) + " values", ErrorKind::kTooLarge);
    return true;
  }
  bool enter() {
    if (!count()) return false;
    if (++depth_ > kMaxMultiMaterialDepth)
      return refuse("nested deeper than " + std::to_string(kMaxMultiMaterialDepth) + " levels", ErrorKind::kTooLarge);
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  size_t depth_ = 0, values_ = 0;
  std::string error_;
  ErrorKind kind_ = ErrorKind::kBadInput;
};

Result<json::Json> fromMsgpack(const std::string& body) {
  json::Json out;
  BoundedSax sax(out);
  bool ok = false;
  try {
    ok = json::Json::sax_parse(body, &sax, nlohmann::detail::input_format_t::msgpack, true);
  } catch (const std::exception& ex) {
    return Fail(ErrorKind::kBadInput, std::string(ex.what()));
  }
  if (!ok) return Fail(sax.kind(), sax.error().empty() ? std::string("malformed MessagePack data") : sax.error());
  return out;
}

// The value under a key of the body's map, null when absent.
const json::Json& member(const json::Json& m, const char* key) {
  static const json::Json none;
  const auto it = m.find(key);
  return it == m.end() ? none : *it;
}

Status typeError(const char* key, const json::Json& got, const char* want) {
  return Fail(ErrorKind::kBadInput, std::string("cannot decode ") + got.type_name() + " into " + want + " (key \"" + key + "\")");
}

// Steps 1 to 4 of parseMultiMaterial over the request.
Result<multiMaterial> parseMultiMaterial(Context& c) {
  // A body larger than the limit is refused without reading the rest of it.
  Result<std::string> body = c.Body(kMaxMultiMaterialBody);
  if (!body) {
    if (body.error().Is(server::ErrBodyTooLarge()))
      return Fail(ErrorKind::kTooLarge, "reading data failed: the body is larger than the limit of " +
                  std::to_string(kMaxMultiMaterialBody) + " bytes");
    return Fail(Error::Wrap("reading data failed: ", body.error()));
  }
  return decodeMultiMaterial(std::move(*body));
}

Status multi(Context& c, bool stored) {
  const std::string id = TaskID(c);
  Result<multiMaterial> mm = parseMultiMaterial(c);
  if (!mm) return Fail(Wrap(mm.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  Result<agent::SliceReply> r =
      stored ? multimat::SliceStatic(id, mm->Conf, mm->Count, std::move(mm->Meshes), std::move(mm->Profiles))
             : multimat::Slice(id, mm->Conf, mm->Count, std::move(mm->Meshes), std::move(mm->Profiles));
  if (!r) return Fail(Wrap(r.error()));
  return sliceReply(c, *r);
}

bool isDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace

// ---- Printer list ----

Status printerList(Context& c) { return jsonRecord(c, 200, agent::PrinterList()); }

Status printerDetails(Context& c) {
  auto [printer, st] = agent::PrinterDetails(c.Param("UUID"), c.Param("host"), agent::PrinterType::kDetail);
  if (!st) {
    mlog::Add("web", mlog::kNotice, "Cannot get printer list", st.error());
    return Fail(st.error());  // a plain error: the generic 500, the cause stays in the log
  }
  return jsonRecord(c, 200, printer);
}

Status printerDelete(Context& c) {
  Result<agent::Printers> list = agent::DeletePrinter(c.Param("UUID"));
  if (!list) return Fail(Wrap(list.error()));
  return jsonRecord(c, 200, *list);
}

Status printerAdd(Context& c) {
  // A printer record is a small document: a longer body is refused before it is read whole.
  c.LimitBody(agent::kMaxPrinterRecord + kFormOverhead);
  c.LimitPart("file", agent::kMaxPrinterRecord);
  Result<const server::FormFile*> f = c.FormFileOf("file");
  if (!f) return Fail(sizeAware(f.error()));
  auto rd = server::OpenFormFile(**f);
  if (!rd) return Fail(Wrap(rd.error()));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    Result<size_t> n = (*rd)->Read(buf, sizeof buf);
    if (!n) return Fail(Wrap(n.error()));
    if (*n == 0) break;
    text.append(buf, *n);
  }
  rd->reset();  // closed after reading
  agent::Printer p;
  if (Status st = field::FromJson(p, text); !st) return Fail(Wrap(st.error()));
  // Stored, or the failure: never the record of a list that was not written.
  Result<agent::Printers> stored = agent::PrinterAdd(p);
  if (!stored) return Fail(Wrap(stored.error()));
  return jsonRecord(c, 200, p);
}

// ---- Slicing ----

Status slicePreview(Context& c) {
  const std::string id = TaskID(c);
  // The slicing that runs before the reply stops with its client, as a cancel stops it.
  if (!id.empty()) c.WhenClientGoes([id] { task::Cancel(id); });
  c.LimitPart("profile", kMaxSettingsDocument);
  c.LimitPart("machine", kMaxSettingsDocument);
  // The form is parsed as the mesh reader parses it (file parts spooled); a part over its
  // limit ends the parse.
  if (Status form = c.ParseMultipartForm(0); !form && form.error().Is(server::ErrBodyTooLarge()))
    return Fail(sizeAware(form.error()));
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "file");
  if (!m) return Fail(Wrap(m.error()));
  profile::Struct prof;
  Status read = upload::AsJSONFile(c, "profile", [&](const json::Json& j) { return decodeRecord(prof, field::Json(j)); });
  if (!read) return Fail(sizeAware(read.error()));
  machine::Configuration cfg;
  read = upload::AsJSONFile(c, "machine", [&](const json::Json& j) { return decodeRecord(cfg, field::Json(j)); });
  if (!read) return Fail(sizeAware(read.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  // The printer's address goes through the printer link's host check before its mask is
  // asked for; a bad one slices without the printer's mask.
  Result<agent::SliceReply> r = agent::MeshSlicePreview(id, c.FormValue("printer"), cfg, std::move(*m), prof);
  if (!r) return Fail(Wrap(Error::Wrap("could not slice STL file: ", r.error())));
  return sliceReply(c, *r);
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '+') {
      out += ' ';
    } else if (ch == '%') {
      if (i + 2 >= s.size()) return Fail(ErrorKind::kBadInput, "invalid URL escape");
      const int a = HexDigit(s[i + 1]), b = HexDigit(s[i + 2]);
      if (a < 0 || b < 0) return Fail(ErrorKind::kBadInput, "invalid URL escape");
      out += char(a * 16 + b);
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

Status layerPreview(Context& c) {
  // The folder is taken from the request as sent and unescaped once, here: the router's own
  // decoding would unescape it a first time, turning an escaped "+" into a space.
  const std::string& raw = c.RawPath();
  const size_t cut = raw.rfind('/');
  Result<std::string> folder = QueryUnescape(cut == std::string::npos ? raw : raw.substr(cut + 1));
  if (!folder) return c.String(500, "URL format is wrong");
  const std::string layer = c.Param("layer");
  if (!isDigits(layer) || !jobFolder(*folder)) return Fail(notFound());
  return c.File(*folder + plate::kSep + layer + ".png");
}

Status sliceDownload(Context& c) {
  std::string given = c.Query("path");
  if (given.empty()) given = c.FormValue("path");
  // A folder that is not a job of this process is refused before anything is sent, rather
  // than answered as an empty archive with status 200.
  const std::optional<std::string> folder = jobFolder(given);
  if (!folder) return Fail(notFound());
  // A job that is still running or failed is no job to download: refused with its cause
  // rather than sent as an archive of what happens to be there.
  if (auto why = progress::JobTable().Refusal(*folder))
    return Fail(server::HTTPError(409, "could not download the sliced job: " + *why));
  // Links in a job folder are left out: the archive holds what the job wrote, nothing else.
  std::shared_ptr<Pipe::Reader> zip = compress::ZipFoldersOnFly({*folder}, compress::Links::kSkip);
  return c.Stream(200, "application/binary",
                  [zip](char* buf, size_t n) -> Result<size_t> { return zip->Read(buf, n); });
}

Status sliceConvertDownload(Context& c) {
  const std::string path = c.FormValue("path");
  if (auto why = progress::JobTable().Refusal(path))
    return Fail(server::HTTPError(409, "could not convert to industry format: " + *why));
  Result<std::string> out = agent::SliceConvertDownload(path, c.Param("format"));
  if (!out) {
    mlog::Add("Convertor", mlog::kError, "Could not convert to industry format", out.error());
    return Fail(Error::Wrap("could not convert to industry format: ", out.error()));
  }
  // The printer file in the temporary folder is only the download's: it goes with the reply.
  return fileReplyThenRemove(c, *out);
}

Status sliceSend(Context& c) {
  const std::string id = TaskID(c);
  const std::string path = c.FormValue("path"), printer = c.FormValue("printer"),
                    profileID = c.FormValue("ProfileID"), name = c.FormValue("name");
  // A job still slicing, failed or cancelled is not sent: the printer would get an archive
  // of what happens to be in its folder.
  if (auto why = progress::JobTable().Refusal(path))
    return Fail(server::HTTPError(409, "could not send sliced file: " + *why));
  auto r = agent::SliceSend(path, printer, profileID, name, id);
  if (!r) {
    mlog::Add("Editor", mlog::kNotice, "could not send file", r.error());
    return Fail(Wrap(Error::Wrap("could not send sliced file ", r.error())));
  }
  const auto file = r->find("file");
  return c.String(200, "ZIP file is sent to the remote printer: " + (file == r->end() ? std::string() : file->second));
}

// ---- Estimate ----

std::string formatDuration(std::chrono::seconds d) {
  const int64_t total = std::max<int64_t>(d.count(), 0);
  const int64_t hours = total / 3600, minutes = total / 60 - 60 * hours, seconds = total - 60 * (total / 60);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes, seconds);
  return buf;
}

Status estimate(Context& c) {
  c.LimitPart("profile", kMaxSettingsDocument);
  const std::string height = c.FormValue("height");
  // The host text is checked by the printer link before any request is made of it.
  const std::string remote = agent::Estimate(c.FormValue("host"), c.FormValue("profileID"), height);
  if (!remote.empty()) return c.JSON(200, json::Json{{"estimate", remote}});
  const json::Json none{{"estimate", ""}};
  Result<std::string> text = upload::AsBytes(c, "profile");
  if (!text && text.error().Is(server::ErrBodyTooLarge())) return Fail(sizeAware(text.error()));
  if (!text) return c.JSON(404, none);
  profile::Struct prof;
  if (Status st = field::FromJson(prof, *text); !st) return c.JSON(404, none);
  Result<float> h = upload::ParseFloat32(height);
  const int64_t seconds = glv::TimeEstimate(prof, h ? *h : 0.0f);
  if (seconds <= 0) return c.JSON(200, none);
  return c.JSON(200, json::Json{{"estimate", formatDuration(std::chrono::seconds(seconds))}});
}

// ---- Multi-material ----

Result<multiMaterial> decodeMultiMaterial(std::string body) {
  Result<json::Json> doc = fromMsgpack(body);
  std::string().swap(body);
  if (!doc) return Fail(Error::Wrap("unmarshal failed: ", doc.error()));
  auto bad = [](Status st) { return Fail(Error::Wrap("unmarshal failed: ", st.error())); };
  if (!doc->is_object()) return bad(typeError("", *doc, "the multi-material map"));
  multiMaterial mm;

  const json::Json& conf = member(*doc, "config");
  if (!conf.is_null()) {
    if (!conf.is_object()) return bad(typeError("config", conf, "a machine configuration"));
    if (Status st = decodeRecord(mm.Conf, field::Json(conf), "config"); !st) return bad(st);
  }

  const json::Json& count = member(*doc, "count");
  if (!count.is_null()) {
    if (!count.is_number_integer() || count.is_number_float() ||
        (count.is_number_unsigned() ? count.get<uint64_t>() > std::numeric_limits<uint32_t>::max()
                                    : count.get<int64_t>() < 0 ||
                                          count.get<int64_t>() > int64_t(std::numeric_limits<uint32_t>::max())))
      return bad(typeError("count", count, "an unsigned 32-bit number"));
    mm.Count = uint32_t(count.is_number_unsigned() ? count.get<uint64_t>() : uint64_t(count.get<int64_t>()));
  }

  // Only an empty list is taken: models arrive as buffers, and the parsed ones go here.
  const json::Json& meshes = member(*doc, "meshes");
  if (!meshes.is_null() && !(meshes.is_array() && meshes.empty()))
    return bad(typeError("meshes", meshes, "an empty list (models are sent as buffers)"));

  json::Json& buffers = (*doc)["buffers"];
  const json::Json& profiles = member(*doc, "profiles");
  if (!buffers.is_null() && !buffers.is_array()) return bad(typeError("buffers", buffers, "a list of byte strings"));
  if (!profiles.is_null() && !profiles.is_array()) return bad(typeError("profiles", profiles, "a list of profiles"));
  const size_t nBuffers = buffers.is_array() ? buffers.size() : 0;
  const size_t nProfiles = profiles.is_array() ? profiles.size() : 0;
  for (size_t i = 0; i < nBuffers; ++i)
    if (!buffers[i].is_binary() && !buffers[i].is_string() && !buffers[i].is_null())
      return bad(typeError("buffers", buffers[i], "a byte string"));
  for (size_t i = 0; i < nProfiles; ++i)
    if (!profiles[i].is_object() && !profiles[i].is_null())
      return bad(typeError("profiles", profiles[i], "a resin profile"));

  if (nBuffers != nProfiles) return Fail(ErrorKind::kBadInput, "input length should be consistent");
  // More materials than a job slices are refused before any model is parsed.
  if (nBuffers > multimat::kMaxMaterials)
    return Fail(ErrorKind::kTooLarge, "multi-material job has " + std::to_string(nBuffers) + " models, at most " +
                std::to_string(multimat::kMaxMaterials) + " are sliced");

  for (size_t i = 0; i < nProfiles; ++i) {
    profile::Struct p;
    if (!profiles[i].is_null())
      if (Status st = decodeRecord(p, field::Json(profiles[i]), "profiles"); !st) return bad(st);
    mm.Profiles.push_back(std::move(p));
  }
  for (size_t i = 0; i < nBuffers; ++i) {
    json::Json& b = buffers[i];
    Result<mesh::Mesh> m = Fail("");
    if (b.is_binary()) {
      const auto& bytes = b.get_binary();
      m = mesh::ParseMesh(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if (b.is_string()) {
      m = mesh::ParseMesh(b.get_ref<const std::string&>());
    } else {
      m = mesh::ParseMesh(std::string_view());
    }
    if (!m) return Fail(Error::Wrap("mesh could not be parsed: ", m.error()));
    mm.Meshes.push_back(std::move(*m));
    b = nullptr;  // each model is held once: its bytes go as soon as it is parsed
  }
  return mm;
}

Status multiSlice(Context& c) { return multi(c, false); }
Status multiSliceStatic(Context& c) { return multi(c, true); }

// ---- Installation ----

void PrinterRoutes(server::Group& g) {
  g.GET("/printer/delete/:UUID", printerDelete);
  g.GET("/printer/list", printerList);
  g.GET("/printer/detail/:UUID/:host", printerDetails);
  g.POST("/printer/slice/preview", slicePreview);
  g.POST("/printer/slice/send", sliceSend);
  g.POST("/printer/slice/download", sliceDownload);
  g.GET("/printer/slice/download", sliceDownload);
  g.POST("/printer/slice/convert/:format", sliceConvertDownload);
  g.POST("/printer/add", printerAdd);
}

void LayerPreviewRoute(server::Group& g) { g.GET("/printer/slice/preview/:layer/:path", layerPreview); }

void EstimateRoute(server::Group& g) { g.POST("/estimate", estimate); }

void MultiSliceRoutes(server::Group& g) {
  g.POST("/slice/multi", multiSlice);
  g.POST("/slice/multi/static", multiSliceStatic);
}

}  // namespace tessivar::printer
