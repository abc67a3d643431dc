/*
 * Checks the byte formats a triangle mesh is stored in: the raw buffer, the compressed pack,
 * binary STL and 3MF. Small meshes are built by hand or as a cube, written out, then compared byte
 * by byte, parsed back or read by outside tools. The raw buffer and the pack share one shape, an
 * index block and a vertex block, each behind a 32-bit byte length. Parsing the raw buffer
 * reorders triangles, while unpacking keeps the stored order. Malformed input and failed writes
 * must come back as errors with a known message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/reader.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::tri {
namespace {

namespace fs = std::filesystem;

std::string U32(uint32_t v) { return reader::UInt32ToStr(v); }
std::string F32(float v) { return reader::Float32ToStr(v); }

// A mesh buffer from explicit parts.
std::string Buffer(const std::vector<uint32_t>& t, const std::vector<Vertex>& v) {
  // Lengths count bytes, not items: three indices give 12 and three vertices give 36, so one
  // triangle takes 4 + 12 + 4 + 36 = 56 bytes.
  std::string out = U32(uint32_t(t.size() * 4));
  for (uint32_t i : t) out += U32(i);
  out += U32(uint32_t(v.size() * 12));
  for (const auto& p : v) out += F32(p.X) + F32(p.Y) + F32(p.Z);
  return out;
}

std::string ReadAll(reader::PartsReader r) {
  // The reader is taken by value, so it is this function's own copy that is read to the end.
  // EXPECT is used because gtest's ASSERT macros need a function returning void.
  auto s = r.ReadAll();
  EXPECT_TRUE(s);
  return *s;
}

// A closed cube of 12 triangles, outward normals, built with de-duplication.
Tris Cube(float s = 10) {
  const Vertex c[8] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0},
                       {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  // Each row names corners of c in counter-clockwise order seen from outside. For {0, 2, 1} the
  // edges (s, s, 0) and (s, 0, 0) have a cross product along -Z, which points out of the bottom.
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  Tris t = Tris::New();
  for (const auto& tri : f) t.InsertTri(c[tri[0]], c[tri[1]], c[tri[2]]);
  t.Finalized();
  return t;
}

// Gives each test its own temporary folder; paths for output go through Path, and Slurp reads a
// whole file back in binary mode so that no byte is translated.
class MeshFiles : public testing::TempDirTest {
 protected:
  std::string Path(const std::string& name) const { return file(name); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(MeshBuffer, EmptyAndOneTriangleLayouts) {
  Tris empty;
  // With no triangles only the two lengths remain, both zero, which makes 8 bytes.
  EXPECT_EQ(ReadAll(*empty.RawReader()), std::string(8, '\0'));
  auto back = BufferParse(std::string(8, '\0'));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Count(), 0u);
  auto m = mesh::ParseMesh(std::string(8, '\0'));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->Boundaries, boundary::New());

  Tris one;
  // V and T are filled directly, without InsertTri, so the vertex numbering is exactly what is
  // written here.
  one.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}};
  one.T = {0, 1, 2};
  const std::string buf = ReadAll(*one.RawReader());
  ASSERT_EQ(buf.size(), 56u);
  EXPECT_EQ(buf, Buffer({0, 1, 2}, one.V));
  EXPECT_EQ(reader::BytesToUInt32(buf.data()), 12u);
  EXPECT_EQ(reader::BytesToUInt32(buf.data() + 16), 36u);
  // The vertex data starts at 20 (4 + 12 + 4). The third vertex is 24 bytes further on and its Z
  // another 8, hence 32.
  EXPECT_EQ(reader::BytesToFloat32(buf.data() + 20 + 32), 0.5f);
  // Binary returns the same two blocks without their length prefixes.
  const auto [idx, vtx] = one.Binary();
  EXPECT_EQ(idx, buf.substr(4, 12));
  EXPECT_EQ(vtx, buf.substr(20));
  EXPECT_EQ(BytesArrayToVertex(vtx), one.V);
}

TEST(MeshBuffer, ParseRestoresLowestFirstAndHeightOrder) {
  // Triangle 0 given as (Z 2, Z 0, Z 1); triangle 1 lies lower.
  const std::vector<Vertex> v{{0, 0, 2}, {1, 0, 0}, {0, 1, 1}, {5, 5, -3}, {6, 5, -3}, {5, 6, -2}};
  const std::string buf = Buffer({0, 1, 2, 3, 4, 5}, v);
  auto t = BufferParse(buf);
  ASSERT_TRUE(t);
  // Triangle 1 has heights -3, -3 and -2, so it moves to the front. The tie between vertices 3 and
  // 4 keeps their given order.
  EXPECT_EQ(t->VertexIDs(0), (std::array<uint32_t, 3>{3, 4, 5}));
  // Heights 2, 0, 1 for vertices 0, 1, 2 become the ascending order 1, 2, 0. This is also a
  // rotation of the input, so the winding is kept.
  EXPECT_EQ(t->VertexIDs(1), (std::array<uint32_t, 3>{1, 2, 0}));
  EXPECT_FALSE(t->Building());

  // Two meshes one after the other: the first only, and its length.
  size_t used = 0;
  // The used length lets a caller find the next mesh in a stream: 4 + 24 + 4 + 72 = 104 bytes
  // here, with the second buffer's bytes left alone.
  auto first = BufferParse(buf + Buffer({0, 0, 0}, {{9, 9, 9}}), &used);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Count(), 2u);
  EXPECT_EQ(used, buf.size());

  auto m = mesh::ParseMesh(buf);
  ASSERT_TRUE(m);
  // The values run as minimum and maximum for X, then Y, then Z.
  EXPECT_EQ(*m->Boundaries, (boundary::Boundaries{0, 6, 0, 6, -3, 2}));
}

TEST(MeshBuffer, MalformedBuffersAreRefused) {
  const std::vector<Vertex> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::string good = Buffer({0, 1, 2}, three);
  struct Case {
    const char* name;
    std::string bytes;
    // Matched anywhere in the message, so the text around it may change but the reported number or
    // reason may not.
    const char* wantInError;
  };
  // The lengths near 4 GiB guard the bounds arithmetic: 0xFFFFFFFC plus the 8 prefix bytes would
  // wrap to 4 in 32 bits and seem to fit. "Index at the vertex count" is the off-by-one case,
  // since three vertices allow only 0 to 2. Strings with zero bytes are given an explicit length.
  const Case cases[] = {
      {"empty input", "", "too short for its index length"},
      {"truncated first length", std::string("\x0c\x00", 2), "too short for its index length"},
      {"index length past the end", U32(120) + std::string(20, '\0'), "index block of 120"},
      {"index length near 4 GiB", U32(0xFFFFFFF4u) + std::string(16, '\0'), "index block of 4294967284"},
      {"second length missing", U32(12) + U32(0) + U32(1) + U32(2), "index block of 12"},
      {"vertex length past the end", good.substr(0, good.size() - 1), "vertex block of 36"},
      {"vertex length near 4 GiB", U32(0) + U32(0xFFFFFFFCu), "vertex block of 4294967292"},
      {"index length 6", U32(6) + std::string(6, '\0') + U32(0), "not a whole number of triangles"},
      {"index length 4 (not whole triangles)", U32(4) + U32(0) + U32(12) + std::string(12, '\0'),
       "not a whole number of triangles"},
      {"vertex length 8", U32(0) + U32(8) + std::string(8, '\0'), "not a whole number of vertices"},
      {"index past the vertex count", Buffer({0, 1, 5}, three), "names vertex 5 of 3"},
      {"index at the vertex count", Buffer({0, 1, 2, 3, 0, 1}, three), "triangle 1 names vertex 3"},
      {"indices without vertices", Buffer({0, 0, 0}, {}), "names vertex 0 of 0"},
      {"NaN coordinate", Buffer({0, 1, 2}, {{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}), "vertex 1"},
      {"infinite coordinate",
       Buffer({0, 1, 2}, {{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<float>::infinity(), 0}}),
       "not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = BufferParse(c.bytes);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().Message().find(c.wantInError), std::string::npos) << t.error().Message();
    EXPECT_EQ(t.error().Kind(), ErrorKind::kBadInput);
    // The mesh parser must pass on the buffer parser's error unchanged, message and kind alike.
    auto m = mesh::ParseMesh(c.bytes);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), t.error().Message());
    EXPECT_EQ(m.error().Kind(), ErrorKind::kBadInput);
  }
  // The unaltered buffer must parse, so the refusals of its variants come from what was changed in
  // them.
  EXPECT_TRUE(BufferParse(good));
}

TEST(MeshPack, RoundTripKeepsStoredOrder) {
  Tris t;
  t.V = {{0, 0, 2}, {1, 0, 0}, {0, 1, 1}, {7, 7, 7}};
  // The vertex at index 0 is the highest of the first triangle, so a parser that sorted, as
  // BufferParse does, would change T and fail the comparison.
  t.T = {0, 1, 2, 3, 1, 2};  // first triangle not lowest-first: kept as stored
  const std::string pack = ReadAll(*t.Pack());
  auto back = UnpackSorted(pack);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->T, t.T);
  EXPECT_EQ(back->V, t.V);

  // The blobs are raw DEFLATE streams: zlib's raw inflater reads them.
  const uint32_t l1 = reader::BytesToUInt32(pack.data());
  // Six indices of 4 bytes each inflate to exactly 24 bytes.
  std::string out(24, '\0');
  z_stream s{};
  // Negative window bits tell zlib to expect no header or checksum around the stream.
  ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pack.data() + 4));
  // Input is limited to the first blob; the vertex length and vertex blob follow it in the same
  // string.
  s.avail_in = l1;
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  // With Z_FINISH, Z_STREAM_END comes back only if the whole stream was decoded into the space
  // given.
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  inflateEnd(&s);
  EXPECT_EQ(out, t.Binary().first);

  Tris empty;
  auto e = UnpackSorted(ReadAll(*empty.Pack()));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Count(), 0u);
}

TEST(MeshPack, MalformedPacksAreRefused) {
  Tris t;
  t.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  t.T = {0, 1, 2};
  const auto blobs = t.CompressBinary();
  ASSERT_TRUE(blobs);
  // Joins two blobs behind their lengths, so a case can damage one stream while the framing and
  // the other stream stay valid.
  auto pack = [](const std::string& a, const std::string& b) {
    return U32(uint32_t(a.size())) + a + U32(uint32_t(b.size())) + b;
  };
  // Pack writes these meshes without complaint, so the index checks are tested on the unpacking
  // side. Index 3 is one past three vertices, and four indices make the 16-byte block named in the
  // expected message.
  Tris bad = t;
  bad.T = {0, 1, 3};
  Tris odd = t;
  odd.T = {0, 1, 2, 0};
  struct Case {
    const char* name;
    std::string bytes;
    const char* wantPrefix;
  };
  const Case cases[] = {
      {"garbage index stream", pack("\xff\xff\xff", blobs->second), "inflate on index failed "},
      {"garbage vertex stream", pack(blobs->first, "\xff\xff"), "inflate on vertex failed "},
      {"truncated index stream", pack(blobs->first.substr(0, blobs->first.size() / 2), blobs->second),
       "inflate on index failed "},
      {"index past the vertices", ReadAll(*bad.Pack()), "mesh pack triangle 0 names vertex 3"},
      {"index block not whole triangles", ReadAll(*odd.Pack()), "mesh pack index block of 16"},
      {"too short", std::string(3, '\0'), "mesh pack of 3 bytes"},
      {"length past the end", U32(100) + blobs->first, "mesh pack of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = UnpackSorted(c.bytes);
    ASSERT_FALSE(r);
    // A reverse search limited to position 0 is a starts-with test: it gives 0 if the prefix
    // matches there and npos otherwise.
    EXPECT_EQ(r.error().Message().rfind(c.wantPrefix, 0), 0u) << r.error().Message();
  }
}

TEST_F(MeshFiles, WritePackReplacesWholeFiles) {
  const Tris cube = Cube();
  const std::string path = Path("plate.mesh");
  ASSERT_TRUE(cube.WritePack(path));
  auto back = UnpackSorted(Slurp(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->T, cube.T);
  EXPECT_EQ(back->V, cube.V);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 022
  // the expected mode is 0644, the same as for an ordinarily created file.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Rewriting replaces the content and leaves no temporary behind.
  Tris small;
  ASSERT_TRUE(small.WritePack(path));
  EXPECT_EQ(Slurp(path).size(), 8u + 2 * 2);  // two empty deflate streams of 2 bytes each
  // One directory entry means that only plate.mesh itself is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto err = cube.WritePack(Path("missing/plate.mesh"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message().rfind("cannot create file ", 0), 0u);
}

TEST_F(MeshFiles, WritePackRefusesAReadOnlyFolder) {
  // Root can write to the folder despite its mode, so the expected failure would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directory(Path("ro"));
  fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  auto err = Cube().WritePack(Path("ro/plate.mesh"));
  // Permissions come back before the assertions, because a failed ASSERT returns at once and would
  // leave a folder that cannot be emptied.
  fs::permissions(Path("ro"), fs::perms::owner_all);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message().rfind("cannot create file ", 0), 0u);
}

TEST_F(MeshFiles, BinarySTLLayout) {
  Tris one;
  one.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}};
  one.T = {0, 1, 2};
  const std::string path = Path("one.stl");
  ASSERT_TRUE(one.SaveSTL(path));
  const std::string stl = Slurp(path);
  // 80 header bytes, a 4-byte count and one 50-byte facet: 12 for the normal, 36 for three
  // vertices and 2 attribute bytes.
  ASSERT_EQ(stl.size(), 134u);
  EXPECT_EQ(stl.substr(0, 80), std::string(80, '\0'));
  EXPECT_EQ(reader::BytesToUInt32(stl.data() + 80), 1u);
  EXPECT_EQ(stl.substr(84, 12), std::string(12, '\0'));
  // The facet's vertices start at 84 + 12 = 96, each 12 bytes long.
  EXPECT_EQ(reader::BytesToFloat32(stl.data() + 96 + 12), 1.0f);       // second vertex X
  EXPECT_EQ(reader::BytesToFloat32(stl.data() + 96 + 24 + 8), 2.0f);   // third vertex Z
  EXPECT_EQ(stl.substr(132), std::string(2, '\0'));
  EXPECT_EQ(*one.STLBlob(), stl);
  const auto bytes = *one.AsBinary();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), stl);

  std::string mem;
  auto w = reader::BufWriter::ToString(mem);
  ASSERT_TRUE(one.WriteSTL(w));
  // No Flush is called here, so this holds only if WriteSTL flushes the writer itself.
  EXPECT_EQ(mem, stl);
}

TEST_F(MeshFiles, PartialSTL) {
  const Tris cube = Cube();
  const std::string path = Path("part.stl");
  // An empty list still yields a valid file: header and a count of 0, 84 bytes in all.
  ASSERT_TRUE(cube.SavePartialSTL(path, std::vector<uint32_t>{}));
  std::string stl = Slurp(path);
  ASSERT_EQ(stl.size(), 84u);
  EXPECT_EQ(reader::BytesToUInt32(stl.data() + 80), 0u);

  // The list is taken as given, neither sorted nor stripped of repeats, so three entries give
  // three facets.
  const std::vector<uint32_t> list{5, 0, 5};
  ASSERT_TRUE(cube.SavePartialSTL(path, list));
  stl = Slurp(path);
  ASSERT_EQ(stl.size(), 84u + 150);
  EXPECT_EQ(reader::BytesToUInt32(stl.data() + 80), 3u);
  const std::string full = *cube.STLBlob();
  // Facet 5 of the full file starts 5 * 50 = 250 bytes after the header and count, and must come
  // first in the partial file.
  EXPECT_EQ(stl.substr(84, 50), full.substr(84 + 250, 50));
  EXPECT_EQ(stl.substr(134, 50), full.substr(84, 50));

  auto err = cube.SavePartialSTL(Path("no/such/dir.stl"), list);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message().rfind("cannot open the file ", 0), 0u);
}

TEST_F(MeshFiles, STLWriteFailuresAreReported) {
  const Tris cube = Cube();
  auto err = cube.SaveSTL(Path("no/such/dir.stl"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message().rfind("open ", 0), 0u);  // the create error as it is
  EXPECT_TRUE(err.error().HasCode(ENOENT));
  // On Linux this device opens normally and then fails writes with ENOSPC, which tests errors that
  // appear only after a successful open.
  if (fs::exists("/dev/full")) {
    auto full = cube.SaveSTL("/dev/full");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().HasCode(ENOSPC)) << full.error().Message();
    auto part = cube.SavePartialSTL("/dev/full", std::vector<uint32_t>{0});
    ASSERT_FALSE(part);
    EXPECT_TRUE(part.error().HasCode(ENOSPC)) << part.error().Message();
  }
  // A sink that fails: the flush reports it.
  reader::BufWriter w([](const char*, size_t) { return Status(Error("sink broke")); }, 64);
  auto st = cube.WriteSTL(w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sink broke");
}

// admesh (a separate STL checker) reads our binary STL: same facet count and, for a closed
// mesh, no edge left unconnected.
TEST_F(MeshFiles, AdmeshReadsClosedMesh) {
  if (!testing::AdmeshInstalled()) GTEST_SKIP() << "admesh not installed";
  // A cube subdivided into a grid on every face: 6 * 2 * n * n triangles.
  const int n = 4;
  const float s = 20;
  Tris t = Tris::New();
  // Splits each grid cell along the diagonal from a to c. The winding follows the direction of i
  // crossed with that of j, so every face below must map i and j to axes whose cross product
  // points outward. The bottom uses Y for i and X for j, giving -Z.
  auto face = [&](auto at) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const Vertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        t.InsertTri(a, b, c);
        t.InsertTri(a, c, d);
      }
  };
  // 20 / 4 is exactly 5, so 4 * k equals s to the last bit. Neighbouring faces therefore produce
  // identical edge vertices; rounding differences would leave edges unconnected.
  const float k = s / n;
  face([&](int i, int j) { return Vertex{j * k, i * k, 0}; });        // bottom, facing down
  face([&](int i, int j) { return Vertex{i * k, j * k, s}; });        // top
  face([&](int i, int j) { return Vertex{i * k, 0, j * k}; });        // front (y = 0)
  face([&](int i, int j) { return Vertex{j * k, s, i * k}; });        // back
  face([&](int i, int j) { return Vertex{0, j * k, i * k}; });        // left (x = 0)
  face([&](int i, int j) { return Vertex{s, i * k, j * k}; });        // right
  t.Finalized();
  const uint32_t facets = t.Count();
  ASSERT_EQ(facets, 6u * 2 * n * n);
  const std::string stl = Path("closed.stl");
  ASSERT_TRUE(t.SaveSTL(stl));
  const auto report = testing::Admesh(stl, Path("admesh.txt"));
  ASSERT_TRUE(report);
  const std::string& out = *report;
  auto field = [&](const std::string& name) { return testing::AdmeshField(out, name); };
  EXPECT_EQ(field("Number of facets"), long(facets)) << out;
  EXPECT_EQ(field("Number of parts"), 1) << out;
  EXPECT_EQ(field("Degenerate facets"), 0) << out;
  EXPECT_EQ(field("Edges fixed"), 0) << out;
  EXPECT_EQ(field("Facets removed"), 0) << out;
  EXPECT_EQ(field("Backwards edges"), 0) << out;
  // The written normals are zero by design, so admesh recomputes every one ("Normals fixed");
  // the winding must need no change.
  EXPECT_EQ(field("Facets reversed"), 0) << out;
  EXPECT_EQ(field("Total disconnected facets"), 0) << out;
  // No facet with an unconnected edge.
  const size_t p = out.find("Facets with 1 disconnected edge");
  if (p != std::string::npos) {
    EXPECT_EQ(field("Facets with 1 disconnected edge"), 0) << out;
    EXPECT_EQ(field("Facets with 2 disconnected edges"), 0) << out;
    EXPECT_EQ(field("Facets with 3 disconnected edges"), 0) << out;
  }
}

TEST_F(MeshFiles, Save3MFHoldsTheTriangles) {
  const Tris cube = Cube();
  const std::string path = Path("cube.3mf");
  ASSERT_TRUE(cube.Save3MF(path));
  // The skip comes after the save, so writing the file is tested even on machines without unzip.
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip not installed";
  const std::string model = Path("model.xml");
  ASSERT_EQ(std::system(("unzip -p " + path + " 3D/3dmodel.model > " + model).c_str()), 0);
  const std::string xml = Slurp(model);
  auto count = [&](const std::string& what) {
    size_t c = 0;
    for (size_t p = xml.find(what); p != std::string::npos; p = xml.find(what, p + 1)) ++c;
    return c;
  };
  // The trailing space keeps the enclosing "<triangles>" tag out of the count.
  EXPECT_EQ(count("<triangle "), 12u);
  // Twelve triangles name 36 corners, which must shrink to the cube's 8.
  EXPECT_EQ(count("<vertex "), 8u);  // equal vertices merged
  EXPECT_EQ(count("<object "), 1u);
  EXPECT_EQ(count("<item "), 1u);

  auto err = cube.Save3MF(Path("no/such/dir.3mf"));
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace tessivar::tri
