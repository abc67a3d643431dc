// The mesh object store: the scene's meshes kept on the server side for one run, so that a
// model is uploaded once and later worked on by its UUID. Each stored version is a small record
// in one list (mirrored into an index file that is never read back) and the triangles lie in a
// file named by the UUID, in the mesh pack form, in a folder of the temporary folder that is
// emptied at every start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/bufio.hpp"
#include "core/tri/matrix.hpp"
#include "records/field/field.hpp"
#include "web/server/context.hpp"
#include "web/server/router.hpp"

namespace tessivar::object {

// The store folder's name in the temporary folder, and the index file's name in it.
inline constexpr std::string_view kFolderName = "tessivar-obj";
inline constexpr std::string_view kIndexName = "object-store.json";

// Placement and state of an object.
struct Properties {
  uint8_t Type = 0;     // object type as the web application sets it
  tri::Matrix Matrix;   // placement
  bool Delist = false;  // a newer version of the same UUID replaces this record

  static const field::Table<Properties>& Fields();
};

// One stored version; the fields of Properties appear at the top level of its JSON.
struct Object : Properties {
  std::string UUID;
  std::string MeshUUID;     // the triangle file to use; empty: the object's own UUID
  uint64_t LastChange = 0;  // kept as the client sent it
  int64_t Version = 0;      // set when stored
  std::string UIStore;      // free text of the web application

  static const field::Table<Object>& Fields();
};

// A fresh random UUID in the canonical 36-character form (version 4).
std::string NewUUID();

class Store {
 public:
  // A store whose triangle files and index lie in folder; with no folder nothing is written
  // and every triangle read fails as for a missing file.
  explicit Store(std::filesystem::path folder = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void SetFolder(std::filesystem::path folder);
  std::filesystem::path Folder() const;

  // Stores a version and returns it as stored: a fresh UUID when it has none, its triangles
  // (when the mesh has any) checked and written as the file of its UUID, every earlier record
  // of the UUID delisted, Version set to the number of stored records plus one, then the index
  // written. A mesh that cannot be stored (a vertex that is no finite number, a UUID that is
  // not a plain file name, no store folder, a failed write) fails, and nothing is stored.
  Result<Object> Add(Object o, const mesh::Mesh* m);
  // The newest record of the UUID, or an empty record (not stored).
  Object Get(std::string_view uuid) const;
  // Writes the index; writes of the index never interleave.
  void Save() const;
  // The triangles of an object: the file named by its MeshUUID, or by the given UUID when that
  // is empty, unpacked in their stored order. A name that is not a plain file name fails as a
  // missing file.
  Result<tri::Tris> TrisRead(std::string_view uuid) const;
  // The mesh stream of TrisRead.
  Result<reader::PartsReader> TrisReader(std::string_view uuid) const;
  // TrisRead with the box computed.
  Result<mesh::Mesh> Mesh(std::string_view uuid) const;

  // Every stored record, oldest first.
  std::vector<Object> Objects() const;

 private:
  // The file of a name in the folder, or nothing when the name may not be used as one.
  std::optional<std::filesystem::path> fileOf(std::string_view name) const;

  mutable std::shared_mutex mu_;  // guards objects_ and folder_
  std::vector<Object> objects_;
  std::filesystem::path folder_;
  mutable std::mutex saveMu_;  // serialises index writes
};

// The process's store; it has no folder until Init has made one.
Store& Default();

// The start-up of the store: removes the store folder "tessivar-obj" that an earlier run left
// in the temporary folder (one that a running instance may use is kept and shared: its
// triangle files are named by random UUIDs), makes it again when missing (0755) and gives it to
// the process's store.
// A folder that cannot be made, or that turns out not to be a real folder of this user (a
// link or a folder someone else put there in between), is not used: writes then fail silently
// and reads fail.
void Init();

// The record of a request's form file "Object", decoded into a fresh record; a missing or
// broken file is not reported and leaves the record as far as it was decoded.
Object FormObject(server::Context& c);

// The store's routes on the editor group: POST "/mesh/set", GET "/mesh/get/:UUID" and GET
// "/mesh/get/mesh/:UUID".
void Routes(server::Group& g, Store& store);

}  // namespace tessivar::object
