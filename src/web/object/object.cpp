#include "web/object/object.hpp"

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/matrix.hpp"
#include "records/setting/setting.hpp"
#include "web/editor/names.hpp"
#include "web/editor/reply.hpp"
#include "web/server/context.hpp"
#include "web/setup/tempfiles.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::object {

namespace fs = std::filesystem;

const field::Table<Properties>& Properties::Fields() {
  using T = Properties;
  static const field::Table<T> t =
      field::Table<T>().Add("Type", &T::Type).Add("Matrix", &T::Matrix).Add("Delist", &T::Delist);
  return t;
}

const field::Table<Object>& Object::Fields() {
  using T = Object;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("UUID", &T::UUID)
                                       .Add("MeshUUID", &T::MeshUUID)
                                       .Add("LastChange", &T::LastChange)
                                       .Add("Version", &T::Version)
                                       .Add("UIStore", &T::UIStore)
                                       .Embed(Properties::Fields());
  return t;
}

std::string NewUUID() {
  std::random_device rd;
  uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t r = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(r >> (8 * k));
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // the standard variant
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

Store::Store(fs::path folder) : folder_(std::move(folder)) {}

void Store::SetFolder(fs::path folder) {
  std::unique_lock lk(mu_);
  folder_ = std::move(folder);
}

fs::path Store::Folder() const {
  std::shared_lock lk(mu_);
  return folder_;
}

std::optional<fs::path> Store::fileOf(std::string_view name) const {
  // A UUID comes from the client: it names a file of the folder only when it is a plain name.
  if (!editor::IsPlainName(name)) return std::nullopt;
  const fs::path folder = Folder();
  if (folder.empty()) return std::nullopt;
  return folder / std::string(name);
}

Result<Object> Store::Add(Object o, const mesh::Mesh* m) {
  if (o.UUID.empty()) o.UUID = NewUUID();
  if (m && m->Tris && m->Count() > 0) {
    // A record is answered only for triangles that a later read gives back.
    const tri::Tris& t = *m->Tris;
    for (uint32_t i = 0; i < t.VertexCount(); ++i)
      if (t.VertexByID(i).IsDegenerate()) return Fail(ErrorKind::kBadInput, "cannot store mesh: a vertex is not a finite number");
    const std::optional<fs::path> path = fileOf(o.UUID);
    if (!path) {
      if (Folder().empty()) return Fail(ErrorKind::kUnavailable, "cannot store mesh: the object store has no folder");
      return Fail(ErrorKind::kBadInput, "cannot store mesh: the UUID " + o.UUID + " is not a plain name");
    }
    Status st = m->WritePack(path->string());
    if (!st) {
      mlog::Add("Object", mlog::kWarning, "Could not store mesh", o.UUID, st.error().Message());
      return Fail(Error::Wrap("cannot store mesh: ", st.error()));
    }
  }
  {
    std::unique_lock lk(mu_);
    for (Object& old : objects_)
      if (old.UUID == o.UUID) old.Delist = true;
    o.Version = int64_t(objects_.size()) + 1;
    objects_.push_back(o);
  }
  Save();
  return o;
}

Object Store::Get(std::string_view uuid) const {
  std::shared_lock lk(mu_);
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
    if (it->UUID == uuid) return *it;
  return Object();
}

std::vector<Object> Store::Objects() const {
  std::shared_lock lk(mu_);
  return objects_;
}

void Store::Save() const {
  std::lock_guard save(saveMu_);
  // The list as it stands once this write has its turn: a later store's write comes after
  // this one and holds that store's record as well.
  std::vector<Object> list;
  fs::path folder;
  {
    std::shared_lock lk(mu_);
    list = objects_;
    folder = folder_;
  }
  if (folder.empty()) return;
  setting::Save((folder / std::string(kIndexName)).string(), setting::WriteFn([&](json::Writer& w) {
                  w.BeginObject().Key("Objects");
                  field::Codec<std::vector<Object>>::Write(list, w, field::Empty::kNull);
                  w.EndObject();
                }));
}

Result<tri::Tris> Store::TrisRead(std::string_view uuid) const {
  const Object o = Get(uuid);
  const std::string name = o.MeshUUID.empty() ? std::string(uuid) : o.MeshUUID;
  const std::optional<fs::path> path = fileOf(name);
  // Answered exactly as a file that does not exist.
  if (!path) return Fail(SysError("open " + (Folder() / name).string() + ": ", ENOENT));
  Result<std::string> bytes = ReadFile(path->string());
  if (!bytes) return Fail(bytes.error());
  return tri::UnpackSorted(*bytes);
}

Result<reader::PartsReader> Store::TrisReader(std::string_view uuid) const {
  Result<tri::Tris> t = TrisRead(uuid);
  if (!t) return Fail(t.error());
  return t->RawReader();
}

Result<mesh::Mesh> Store::Mesh(std::string_view uuid) const {
  Result<tri::Tris> t = TrisRead(uuid);
  if (!t) return Fail(t.error());
  return mesh::TriToMesh(std::move(*t));
}

Store& Default() {
  static Store* s = new Store();  // used by request tasks until the process ends
  return *s;
}

void Init() {
  const std::string_view names[] = {kFolderName};
  setup::RemoveTempFiles({}, names);
  const fs::path folder = setup::TempDir() / std::string(kFolderName);
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) {
    mlog::Add("Object", mlog::kWarning, "Could not create the object store folder", folder.string(), ec.message());
    return;
  }
  fs::permissions(folder, fs::perms(0755), ec);
#ifndef _WIN32
  // The name is fixed and the temporary folder shared: use only a real folder of our own, never
  // a link or a folder that another user slipped in after the cleanup.
  const auto st = os::LinkStat(folder.string());
  if (!st || st->kind != os::Kind::kFolder || st->owner != os::EffectiveUser()) {
    mlog::Add("Object", mlog::kWarning, "The object store folder is not our own", folder.string());
    return;
  }
#endif
  Default().SetFolder(folder);
}

namespace {

Status objectReply(server::Context& c, const Object& o) {
  return c.JSONWith(200, [&](json::Writer& w) { field::Codec<Object>::Write(o, w); });
}

}  // namespace

Object FormObject(server::Context& c) {
  Object o;
  if (Result<std::string> b = upload::AsBytes(c, "Object")) (void)field::FromJson(o, *b);
  return o;
}

void Routes(server::Group& g, Store& store) {
  Store* s = &store;
  // AddRequest: a missing mesh stores no triangle file; a missing or broken record stores an
  // empty one under a fresh UUID.
  g.POST("/mesh/set", [s](server::Context& c) -> Status {
    Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "Mesh");
    // A request without a mesh part stores a record alone; a broken mesh, or a form body that
    // could not be read whole, is the reply.
    if (!m && !m.error().Message().ends_with(server::kNoSuchFile) &&
        !m.error().Message().ends_with(server::kNotMultipart))
      return Fail(m.error());
    Object o = FormObject(c);
    Result<Object> stored = s->Add(std::move(o), m ? &*m : nullptr);
    if (!stored) return Fail(editor::Wrap(stored.error()));
    return objectReply(c, *stored);
  });
  // Meta: an unknown UUID answers the empty record.
  g.GET("/mesh/get/:UUID", [s](server::Context& c) -> Status { return objectReply(c, s->Get(c.Param("UUID"))); });
  // TrisRequest.
  g.GET("/mesh/get/mesh/:UUID", [s](server::Context& c) -> Status {
    Result<reader::PartsReader> r = s->TrisReader(c.Param("UUID"));
    if (!r) return Fail(editor::Wrap(r.error()));
    return editor::StreamReply(c, std::move(*r));
  });
}

}  // namespace tessivar::object
