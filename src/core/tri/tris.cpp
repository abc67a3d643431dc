/*
 * Builds, orders and edits an indexed triangle set, in which T holds vertex ids and V the vertices
 * they name. While building, each triangle passes through placeTri, which turns its lowest corner
 * to the front and gets an id per corner from AddVertex and the VertexIndex. Finalizing releases
 * that index, after which AddVertex throws. The height sorts look only at the first corner of a
 * triangle, so the corners must be rotated before the triangles are sorted. Removing triangles
 * changes T alone and can leave vertices in V that nothing names.
 */
#include "core/tri/tris.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "core/mlog/mlog.hpp"
#include "core/reader/reader.hpp"

namespace tessivar::tri {

// ---- VertexIndex ----

VertexIndex::VertexIndex(size_t expected) {
  // Load factor at most 3/4: with 16-byte slots and linear probing a probe rarely leaves its
  // cache line, and the smaller table misses the cache less than a sparser one would.
  const size_t cap = std::bit_ceil(std::max<size_t>(16, expected + expected / 3 + 1));
  // The capacity is a power of two so that mask_ can stand in for a modulo. Expecting 100 keys
  // asks for 100 + 33 + 1 = 134 slots and gets 256; expecting none gets 16.
  slots_.assign(cap, Slot{{}, kEmpty});
  mask_ = cap - 1;
}

// The low bits of a product depend only on the low bits of its factors, and mask_ keeps only low
// bits, so the shifts fold the high bits down before masking.
size_t VertexIndex::slotOf(VertexKey k) const {
  uint64_t h = uint64_t(uint32_t(k.X)) * 0x9E3779B97F4A7C15ull;
  h ^= uint64_t(uint32_t(k.Y)) * 0xC2B2AE3D27D4EB4Full;
  h ^= uint64_t(uint32_t(k.Z)) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return size_t(h) & mask_;
}

uint32_t VertexIndex::FindOrInsert(VertexKey key, uint32_t value, bool& inserted) {
  // Growing before the probe keeps at least a quarter of the slots free, which is what ends the
  // loop below. With 16 slots the index holds 12 keys, and the next call doubles it (13 * 4 > 48),
  // even if its key is already stored.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  for (size_t s = slotOf(key);; s = (s + 1) & mask_) {
    Slot& slot = slots_[s];
    // Entries are never removed one by one, so the first free slot on the probe path proves that
    // the key is absent.
    if (slot.value == kEmpty) {
      slot.key = key;
      slot.value = value;
      ++size_;
      inserted = true;
      return value;
    }
    if (slot.key == key) {
      inserted = false;
      return slot.value;
    }
  }
}

void VertexIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{{}, kEmpty});
  // The mask must be updated before slotOf runs, because every entry's home slot depends on it.
  mask_ = slots_.size() - 1;
  for (const Slot& o : old) {
    if (o.value == kEmpty) continue;
    // The old keys are all different, so a free slot is enough and no keys are compared. size_
    // stays as it is.
    size_t s = slotOf(o.key);
    while (slots_[s].value != kEmpty) s = (s + 1) & mask_;
    slots_[s] = o;
  }
}

// ---- Tris ----

Tris Tris::New() {
  Tris t;
  t.Sort = std::make_unique<VertexIndex>();
  return t;
}

// The index is cloned, not shared, so a copy taken while building can go on building independently
// of its source.
Tris::Tris(const Tris& o)
    : T(o.T), V(o.V), Sort(o.Sort ? std::make_unique<VertexIndex>(*o.Sort) : nullptr),
      vCount_(o.vCount_) {}

Tris& Tris::operator=(const Tris& o) {
  if (this != &o) {
    // The copy is made in full before anything is replaced, so running out of memory leaves this
    // container unchanged.
    Tris copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void Tris::throwRange(const char* what, uint64_t i, uint64_t n) {
  throw std::out_of_range(std::string(what) + " " + std::to_string(i) + " out of range (" +
                          std::to_string(n) + ")");
}

uint32_t Tris::AddVertex(tri::Vertex v) { return AddVertex(v, KeyOf(v)); }

// The first vertex stored in a grid cell stands for that cell: a later one with the same key gets
// its id, and its own slightly different coordinates are dropped.
uint32_t Tris::AddVertex(tri::Vertex v, VertexKey key) {
  if (!Sort) throw std::logic_error("AddVertex on a finished triangle container");
  // The largest uint32_t marks a free slot in the index, so it must never be given out as a vertex
  // id.
  if (vCount_ == std::numeric_limits<uint32_t>::max())
    throw std::length_error("triangle container holds too many vertices");
  bool inserted = false;
  const uint32_t id = Sort->FindOrInsert(key, vCount_, inserted);
  if (!inserted) return id;
  // Allocate fills V with zero vertices ahead of time. Those are overwritten first, and V grows
  // only once they are used up.
  if (vCount_ < V.size()) {
    V[vCount_] = v;
  } else {
    V.push_back(v);
  }
  return vCount_++;
}

// Writes the three ids at T[at] to T[at + 2], which must already exist. Heights 5, 2, 3 store p2,
// p3, p1; three equal heights store p3, p1, p2.
void Tris::placeTri(size_t at, tri::Vertex p1, tri::Vertex p2, tri::Vertex p3) {
  // Ties go to the later vertex; the rotation keeps the winding.
  tri::Vertex a = p1, b = p2, c = p3;
  if (p1.Z < p2.Z && p1.Z < p3.Z) {
  } else if (p2.Z < p3.Z) {
    a = p2, b = p3, c = p1;
  } else {
    a = p3, b = p1, c = p2;
  }
  const VertexKey ka = KeyOf(a), kb = KeyOf(b), kc = KeyOf(c);
  if (Sort) {
    // The three lookups miss the cache on big meshes; let the misses overlap.
    Sort->Prefetch(ka);
    Sort->Prefetch(kb);
    Sort->Prefetch(kc);
  }
  // The declarations run left to right, so new vertices are numbered in the rotated order, lowest
  // corner first.
  const uint32_t ia = AddVertex(a, ka), ib = AddVertex(b, kb), ic = AddVertex(c, kc);
  T[at] = ia;
  T[at + 1] = ib;
  T[at + 2] = ic;
}

void Tris::InsertTri(tri::Vertex p1, tri::Vertex p2, tri::Vertex p3) {
  const size_t at = T.size();
  T.resize(at + 3);
  placeTri(at, p1, p2, p3);
}

// Slot i must exist already, from Allocate for example; unlike InsertTri this never lengthens T.
void Tris::AddTri(uint32_t i, tri::Vertex p1, tri::Vertex p2, tri::Vertex p3) {
  checkTri(i);
  placeTri(3 * size_t(i), p1, p2, p3);
}

void Tris::Allocate(uint32_t n) {
  // A closed mesh has about half as many vertices as triangles, so two thirds usually leaves room:
  // n = 10 reserves 6. It is no limit, as AddVertex appends beyond it.
  const size_t verts = 2 * size_t(n / 3);
  Sort = std::make_unique<VertexIndex>(verts);
  T.assign(3 * size_t(n), 0);
  V.assign(verts, tri::Vertex{});
  // The old vertices are gone, so numbering starts again: a count kept from an earlier build
  // would leave zero vertices in front that inflate the box.
  vCount_ = 0;
}

// Meant for sets whose vertices came through AddVertex: vCount_ counts only those, and V is cut to
// that length.
void Tris::Finalized() {
  V.resize(vCount_);
  V.shrink_to_fit();
  Sort.reset();
  mlog::Add("TRI", mlog::kNotice, "Triangles arranged", Count(), "Details", T.capacity() / 3,
            V.size(), V.capacity());
}

void Tris::QuickFinalize() {
  V.resize(vCount_);
  Sort.reset();
}

void Tris::ReImport(const Tris& src) {
  // Allocate wipes T and V, so when the source is this container its triangles must be saved
  // first. For another source the copy stays empty and costs nothing.
  const Tris copy = (&src == this) ? src : Tris();
  const Tris& o = (&src == this) ? copy : src;
  const uint32_t n = o.Count();
  Allocate(n);
  for (uint32_t i = 0; i < n; ++i) {
    const auto t = o.Tri(i);
    AddTri(i, t[0], t[1], t[2]);
  }
  Finalized();
}

void Tris::SortVertexes() {
  mlog::Add("TRI", mlog::kNotice, "Arranging triangle vertexes");
  sortVertexes(nullptr);
}

// Rotates ids inside T and leaves V alone. Heights 5, 2, 3 turn ids a, b, c into b, c, a with key
// 20. Three equal heights stay as they are, whereas placeTri would start from the third corner.
void Tris::sortVertexes(std::vector<int64_t>* keys) {
  const uint32_t n = Count();
  if (keys) keys->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t* t = T.data() + 3 * size_t(i);
    const float z1 = VertexByID(t[0]).Z, z2 = VertexByID(t[1]).Z, z3 = VertexByID(t[2]).Z;
    float low = z1;
    if (z1 <= z2 && z1 <= z3) {
      // here a tie keeps the first vertex
    } else {
      const uint32_t a = t[0], b = t[1], c = t[2];
      // Here the first corner is not the lowest; a tie between the other two goes to the third.
      if (z3 > z2) {
        t[0] = b, t[1] = c, t[2] = a;
        low = z2;
      } else {
        t[0] = c, t[1] = a, t[2] = b;
        low = z3;
      }
    }
    if (keys) (*keys)[i] = SaturatingCast<int64_t>(low * 10.0f);
  }
}

void Tris::SortByZ() {
  mlog::Add("TRI", mlog::kNotice, "Arranging triangles");
  const uint32_t n = Count();
  if (n < 2) return;
  std::vector<int64_t> keys(n);
  // Keys come from the first corner only, so this orders by lowest point only if the corners are
  // already rotated.
  for (uint32_t i = 0; i < n; ++i) keys[i] = zKey(i);
  sortByKeys(keys);
}

void Tris::SortVertexesAndByZ() {
  mlog::Add("TRI", mlog::kNotice, "Arranging triangle vertexes");
  std::vector<int64_t> keys;
  sortVertexes(&keys);
  mlog::Add("TRI", mlog::kNotice, "Arranging triangles");
  if (Count() >= 2) sortByKeys(keys);
}

// The first pass checks every id and records a rotation and a height key per triangle; the second
// writes each triangle straight to its final place. T is filled only after the whole block has
// passed, so every error return leaves it empty.
Status Tris::ImportArranged(std::string_view block, const char* what) {
  T.clear();
  if (block.size() % 12 != 0)
    return Error(ErrorKind::kBadInput, std::string(what) + " index block of " + std::to_string(block.size()) +
                 " bytes is not a whole number of triangles (12 bytes each)");
  const size_t n = block.size() / 12;
  // Keeps 3 * n within 32 bits, so triangle numbers and index positions fit the uint32_t values
  // used below.
  if (n > std::numeric_limits<uint32_t>::max() / 3)
    return Error(ErrorKind::kTooLarge, std::string(what) + " holds too many triangles");
  mlog::Add("TRI", mlog::kNotice, "Arranging triangle vertexes");
  const size_t nv = V.size();
  std::vector<int64_t> keys(n);
  std::vector<uint8_t> rot(n);  // corners to rotate by: 0, 1 or 2
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < n; ++i) {
    const char* p = block.data() + 12 * i;
    const uint32_t ids[3] = {reader::BytesToUInt32(p), reader::BytesToUInt32(p + 4),
                             reader::BytesToUInt32(p + 8)};
    // Ids are checked before V is read with them; the second pass relies on this and does not
    // check again.
    for (uint32_t id : ids) {
      if (id >= nv) [[unlikely]]
        return Error(ErrorKind::kBadInput, std::string(what) + " triangle " + std::to_string(i) + " names vertex " +
                     std::to_string(id) + " of " + std::to_string(nv));
    }
    const float z1 = V[ids[0]].Z, z2 = V[ids[1]].Z, z3 = V[ids[2]].Z;
    float low = z1;
    uint8_t r = 0;
    if (!(z1 <= z2 && z1 <= z3)) {  // a tie keeps the first vertex
      if (z3 > z2) {
        r = 1, low = z2;
      } else {
        r = 2, low = z3;
      }
    }
    rot[i] = r;
    keys[i] = SaturatingCast<int64_t>(low * 10.0f);
    lo = std::min(lo, keys[i]);
    hi = std::max(hi, keys[i]);
  }
  mlog::Add("TRI", mlog::kNotice, "Arranging triangles");
  T.resize(3 * n);
  // Decodes triangle i again and writes it from its lowest corner on. With r = 2 the ids a, b, c
  // become c, a, b, the same turn sortVertexes makes.
  auto place = [&](size_t i, size_t to) {
    const char* p = block.data() + 12 * i;
    const uint32_t ids[3] = {reader::BytesToUInt32(p), reader::BytesToUInt32(p + 4),
                             reader::BytesToUInt32(p + 8)};
    const uint8_t r = rot[i];
    T[to] = ids[r];
    T[to + 1] = ids[(r + 1) % 3];
    T[to + 2] = ids[(r + 2) % 3];
  };
  // For an empty block lo and hi still hold their starting values, so the range is set to 0
  // instead of being computed.
  const uint64_t range = n ? uint64_t(hi) - uint64_t(lo) : 0;
  // The same choice and the same order as in sortByKeys; the two must stay in step for both routes
  // to give equal results.
  if (range <= 4 * uint64_t(n) + 1024) {
    std::vector<uint32_t> start(n ? range + 2 : 1, 0);
    for (size_t i = 0; i < n; ++i) ++start[uint64_t(keys[i]) - uint64_t(lo) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    for (size_t i = 0; i < n; ++i) place(i, 3 * size_t(start[uint64_t(keys[i]) - uint64_t(lo)]++));
  } else {
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
    });
    for (size_t k = 0; k < n; ++k) place(order[k], 3 * k);
  }
  return Ok();
}

// Reorders whole triangles by ascending key, equal keys in their present order, whichever branch
// runs. keys must hold one entry per triangle.
void Tris::sortByKeys(const std::vector<int64_t>& keys) {
  const uint32_t n = Count();
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (uint32_t i = 0; i < n; ++i) {
    lo = std::min(lo, keys[i]);
    hi = std::max(hi, keys[i]);
  }
  std::vector<uint32_t> out(T.size());
  const uint64_t range = uint64_t(hi) - uint64_t(lo);  // no overflow in unsigned
  // The limit keeps the count table in proportion to the mesh: 1000 triangles allow a range of
  // 5024 steps, or 502.4 mm.
  if (range <= 4 * uint64_t(n) + 1024) {
    // Heights of real models span few 0.1 mm steps: a counting sort is linear.
    std::vector<uint32_t> start(range + 2, 0);
    for (uint32_t i = 0; i < n; ++i) ++start[uint64_t(keys[i]) - uint64_t(lo) + 1];
    // After the running sum, start holds the first free place for each key. Keys 5, 3, 5 give 0,
    // 1, 1, 3, so the triangles go to places 1, 0 and 2.
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    for (uint32_t i = 0; i < n; ++i) {
      const size_t to = 3 * size_t(start[uint64_t(keys[i]) - uint64_t(lo)]++);
      const size_t from = 3 * size_t(i);
      out[to] = T[from];
      out[to + 1] = T[from + 1];
      out[to + 2] = T[from + 2];
    }
  } else {
    // std::sort does not keep equal elements in order, so the triangle number breaks ties.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
    for (uint32_t k = 0; k < n; ++k) {
      const size_t from = 3 * size_t(order[k]);
      out[3 * size_t(k)] = T[from];
      out[3 * size_t(k) + 1] = T[from + 1];
      out[3 * size_t(k) + 2] = T[from + 2];
    }
  }
  T.swap(out);
}

void Tris::Swap(uint32_t a, uint32_t b) {
  checkTri(a);
  checkTri(b);
  std::swap_ranges(T.begin() + 3 * size_t(a), T.begin() + 3 * size_t(a) + 3,
                   T.begin() + 3 * size_t(b));
}

void Tris::appendFrom(const Tris& o) {
  // Checked before anything changes, so a merge that is too large leaves the container as it was.
  if (V.size() + o.V.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("merged triangle container holds too many vertices");
  const uint32_t n = static_cast<uint32_t>(V.size());
  const size_t tOld = T.size();
  // Copy o first: o may be this container.
  const std::vector<uint32_t> ot = o.T;
  const std::vector<tri::Vertex> ov = o.V;
  T.resize(tOld + ot.size());
  // The appended vertices follow the n present ones, so their ids move up by n: with 4 vertices
  // here, id 2 becomes 6. Vertices at equal positions in both sets stay separate.
  for (size_t k = 0; k < ot.size(); ++k) T[tOld + k] = ot[k] + n;
  V.insert(V.end(), ov.begin(), ov.end());
}

void Tris::Merge(const Tris& o) {
  appendFrom(o);
  SortByZ();
}

void Tris::MergeNoSort(const Tris& o) { appendFrom(o); }

void Tris::Del(uint32_t i) {
  const uint32_t c = Count();
  // Zero is tested first because c - 1 would wrap around for an empty set.
  if (c == 0 || i > c - 1) return;
  const size_t last = 3 * size_t(c - 1);
  if (i < c - 1) {
    const size_t at = 3 * size_t(i);
    T[at] = T[last];
    T[at + 1] = T[last + 1];
    T[at + 2] = T[last + 2];
  }
  T.resize(last);
}

void Tris::DelTris(std::span<const uint32_t> list) {
  // Highest first: a triangle moved down from the end is never one still to be deleted, so
  // every listed number names the triangle it named before the call.
  std::vector<uint32_t> order(list.begin(), list.end());
  std::sort(order.begin(), order.end(), std::greater<>());
  // Without this a repeated number would also delete the triangle just moved into its place. With
  // 5 triangles and the list 1, 4, 1, number 4 goes first, then 3 moves into 1.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (uint32_t i : order) Del(i);
}

// Swapping the second and third corners reverses the winding and leaves the first in front, so the
// lowest-first rule and the height order still hold.
void Tris::FlipNormals() {
  for (size_t b = 0; b + 2 < T.size(); b += 3) std::swap(T[b + 1], T[b + 2]);
}

void Tris::FlipNormal(uint32_t i) {
  checkTri(i);
  std::swap(T[3 * size_t(i) + 1], T[3 * size_t(i) + 2]);
}

void Tris::ModifyZ(float dz) {
  // A vertex shared by several triangles is stored once and so moves once; T needs no change.
  for (auto& v : V) v.Z += dz;
}

// Closes the gaps in one forward pass, keeping the order. keep holds one entry per triangle, and
// w, counted in indices, never passes the triangle being read, so nothing unread is overwritten.
void Tris::compactKeep(const std::vector<uint8_t>& keep) {
  size_t w = 0;
  for (size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    if (w != 3 * i) std::copy_n(T.begin() + 3 * i, 3, T.begin() + w);
    w += 3;
  }
  T.resize(w);
}

namespace {

// The ids in ascending order plus the triangle's number. Having pos last in the ordering puts the
// earliest of equal triples first, which is the one markRepeats keeps.
struct SortedTri {
  uint32_t a, b, c, pos;
  bool sameTri(const SortedTri& o) const { return a == o.a && b == o.b && c == o.c; }
  bool operator<(const SortedTri& o) const {
    if (a != o.a) return a < o.a;
    if (b != o.b) return b < o.b;
    if (c != o.c) return c < o.c;
    return pos < o.pos;
  }
};

// Three compare-and-swap steps sort the ids: 7, 2, 5 becomes 2, 7, 5 and then 2, 5, 7. Sorting
// discards the winding, so triangles facing opposite ways over the same vertices count as equal.
SortedTri sortedOf(const uint32_t* t, uint32_t pos) {
  uint32_t a = t[0], b = t[1], c = t[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c, pos};
}

// Marks, of each group of equal sorted triples, all but the lowest position as repeats.
void markRepeats(std::vector<SortedTri>& tris, std::vector<uint8_t>& keep, uint32_t base) {
  // Sorting makes equal triples neighbours, so comparing each with the one before finds every
  // repeat. Subtracting base turns a triangle number into an index into keep.
  std::sort(tris.begin(), tris.end());
  for (size_t k = 1; k < tris.size(); ++k)
    if (tris[k].sameTri(tris[k - 1])) keep[tris[k].pos - base] = 0;
}

}  // namespace

void Tris::DelDupTris() {
  const uint32_t n = Count();
  std::vector<SortedTri> tris(n);
  for (uint32_t i = 0; i < n; ++i) tris[i] = sortedOf(T.data() + 3 * size_t(i), i);
  std::vector<uint8_t> keep(n, 1);
  markRepeats(tris, keep, 0);
  compactKeep(keep);
}

// Compares ids, not positions, so corners at equal coordinates but with different ids do not count
// as repeated.
void Tris::DelTrisWithDupVerts() {
  const uint32_t n = Count();
  std::vector<uint8_t> keep(n, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* t = T.data() + 3 * size_t(i);
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) keep[i] = 0;
  }
  compactKeep(keep);
}

uint32_t Tris::RemoveDuplicate() {
  const uint32_t n = Count();
  size_t w = 0;
  std::vector<SortedTri> run;
  std::vector<uint8_t> keep;
  std::vector<uint32_t> runT;
  uint32_t s = 0;
  while (s < n) {
    // A run: consecutive triangles whose first vertices have the same height.
    uint32_t e = s + 1;
    // The heights must match exactly here, not just to the 0.1 mm step that SortByZ uses.
    const float z = VertexByID(T[3 * size_t(s)]).Z;
    while (e < n && VertexByID(T[3 * size_t(e)]).Z == z) ++e;
    const uint32_t len = e - s;
    run.resize(len);
    for (uint32_t k = 0; k < len; ++k) run[k] = sortedOf(T.data() + 3 * size_t(s + k), s + k);
    keep.assign(len, 1);
    markRepeats(run, keep, s);
    // The run is copied out and its kept triangles are written back at w, which is never beyond
    // the start of the run, so later runs stay intact.
    runT.assign(T.begin() + 3 * size_t(s), T.begin() + 3 * size_t(e));
    for (uint32_t k = 0; k < len; ++k) {
      if (!keep[k]) continue;
      std::copy_n(runT.begin() + 3 * size_t(k), 3, T.begin() + w);
      w += 3;
    }
    s = e;
  }
  // This counts indices, not triangles: 4 triangles with one repeat return 9 while T still holds
  // 12. The entries from there on are leftovers for the caller to cut off.
  return static_cast<uint32_t>(w);
}

float Tris::TrisArea(std::span<const uint32_t> list) const {
  float sum = 0;
  for (uint32_t i : list) sum += Area(i);
  return sum;
}

// For corners (0,0,0), (4,0,2), (0,8,4) and z = 1, the edge to the second corner is cut halfway at
// (2,0) and the edge to the third a quarter along at (0,2); those are the two ends.
point::Point Tris::CalculateIntersections(float z, uint32_t i) const {
  const auto t = Tri(i);
  struct Cross {
    bool hit;
    float x, y;
  };
  auto edge = [z](const tri::Vertex& a, const tri::Vertex& b) -> Cross {
    // Crossed unless z lies above both ends or below both (bounds included).
    if ((z > a.Z && z > b.Z) || (z < a.Z && z < b.Z)) return {false, 0, 0};
    // A level edge that is hit lies at z over its whole length; taking its start avoids dividing
    // zero by zero.
    const float frac = a.Z == b.Z ? 0.0f : (z - a.Z) / (b.Z - a.Z);
    return {true, a.X + (b.X - a.X) * frac, a.Y + (b.Y - a.Y) * frac};
  };
  const Cross e12 = edge(t[0], t[1]), e13 = edge(t[0], t[2]);
  point::Point p;
  p.TriID = i;
  if (e12.hit) {
    p.X1 = e12.x, p.Y1 = e12.y;
  } else if (e13.hit) {
    p.X1 = e13.x, p.Y1 = e13.y;
  }
  if (e12.hit && e13.hit) {
    p.X2 = e13.x, p.Y2 = e13.y;
  } else {
    // Reached when at least one edge from the first corner is missed, so the other end can only
    // lie on the edge opposite it. If no edge is hit, p keeps its initial ends and only TriID is
    // set.
    const Cross e23 = edge(t[1], t[2]);
    if (e23.hit) p.X2 = e23.x, p.Y2 = e23.y;
  }
  return p;
}

}  // namespace tessivar::tri
