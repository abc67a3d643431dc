/*
 * Writes values as gob messages. The Struct builders collect fields; Encoder::Encode then gets
 * type ids from Types, appends the definitions not yet sent, and last appends a message with the
 * id and the value. Each message is built in its own string first, because its byte count goes in
 * front. Types lives as long as its Encoder, so a second value of a known type adds only its value
 * message.
 */
#include "core/gob/gob.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <set>

namespace tessivar::gob {
namespace {

// Ids of the predefined types.
constexpr int64_t kBoolId = 1, kIntId = 2, kUintId = 3, kFloatId = 4, kBytesId = 5, kStringId = 6;
constexpr int64_t kFirstUserId = 65;

// Field numbers of the type-definition records (wireType, sliceType, structType, ...).
constexpr uint64_t kWireSliceT = 1, kWireStructT = 2;

bool isSlice(Kind k) {
  return k == Kind::Float32s || k == Kind::Float64s || k == Kind::Ints || k == Kind::Strings;
}

const char* sliceName(Kind k) {
  switch (k) {
    case Kind::Float32s: return "[]float32";
    case Kind::Float64s: return "[]float64";
    case Kind::Ints: return "[]int";
    default: return "[]string";
  }
}

// The wire has one float type, so both float lists have the same element id and differ only in
// name.
int64_t sliceElemId(Kind k) {
  switch (k) {
    case Kind::Float32s:
    case Kind::Float64s: return kFloatId;
    case Kind::Ints: return kIntId;
    default: return kStringId;
  }
}

// Lists and records have no predefined id and give 0; fieldId() handles them before it gets here.
int64_t basicId(Kind k) {
  switch (k) {
    case Kind::Bool: return kBoolId;
    case Kind::Int: return kIntId;
    case Kind::Uint: return kUintId;
    case Kind::Float: return kFloatId;
    case Kind::String: return kStringId;
    case Kind::Bytes: return kBytesId;
    default: return 0;
  }
}

void putMessage(std::string& out, const std::string& payload) {
  PutUint(out, payload.size());
  out += payload;
}

// CommonType{Name, Id}: an empty name is a zero field and is left out.
void putCommon(std::string& b, const std::string& name, int64_t id) {
  PutUint(b, 1);  // CommonType is field 0 of sliceType and structType
  if (!name.empty()) {
    // Each number is the step from the previous field: 1 to Name and 1 more to Id. Without a name,
    // a single step of 2 goes straight to Id.
    PutUint(b, 1);
    PutString(b, name);
    PutUint(b, 1);
  } else {
    PutUint(b, 2);
  }
  PutInt(b, id);
  PutUint(b, 0);
}

bool isZero(const Field& f) {
  switch (f.kind) {
    case Kind::Bool: return !f.b;
    case Kind::Int: return f.i == 0;
    case Kind::Uint: return f.u == 0;
    // Negative zero also compares equal to 0 and is left out, while NaN is sent.
    case Kind::Float: return f.f == 0;
    case Kind::String:
    case Kind::Bytes: return f.s.empty();
    case Kind::Float32s: return f.f32s.empty();
    case Kind::Float64s: return f.f64s.empty();
    case Kind::Ints: return f.ints.empty();
    case Kind::Strings: return f.strs.empty();
    case Kind::Struct: return false;  // records are always sent
  }
  return false;
}

// Writes the element count and then each element. Zero elements are written too, since a list has
// no field numbers to show a gap.
void putSliceBody(std::string& b, const Field& f) {
  switch (f.kind) {
    case Kind::Float32s:
      PutUint(b, f.f32s.size());
      for (float x : f.f32s) PutFloat(b, x);
      break;
    case Kind::Float64s:
      PutUint(b, f.f64s.size());
      for (double x : f.f64s) PutFloat(b, x);
      break;
    case Kind::Ints:
      PutUint(b, f.ints.size());
      for (int64_t x : f.ints) PutInt(b, x);
      break;
    case Kind::Strings:
      PutUint(b, f.strs.size());
      for (const auto& x : f.strs) PutString(b, x);
      break;
    default: break;
  }
}

void putStructBody(std::string& b, const Struct& s) {
  int64_t last = -1;
  const auto& fs = s.Fields();
  for (int64_t i = 0; i < static_cast<int64_t>(fs.size()); ++i) {
    const Field& f = fs[static_cast<size_t>(i)];
    if (isZero(f)) continue;
    // Fields are numbered by their step from the last one sent, starting at -1. If only fields 0
    // and 3 are non-zero, the steps are 1 and 3.
    PutUint(b, static_cast<uint64_t>(i - last));
    last = i;
    switch (f.kind) {
      case Kind::Bool: PutUint(b, f.b ? 1 : 0); break;
      case Kind::Int: PutInt(b, f.i); break;
      case Kind::Uint: PutUint(b, f.u); break;
      case Kind::Float: PutFloat(b, f.f); break;
      case Kind::String:
      case Kind::Bytes: PutString(b, f.s); break;
      case Kind::Struct: putStructBody(b, *f.rec); break;
      default: putSliceBody(b, f);
    }
  }
  // A step is at least 1, so 0 can mark the end of the record.
  PutUint(b, 0);
}

}  // namespace

struct Encoder::Types {
  std::map<std::string, int64_t> ids;
  std::map<std::string, std::string> names;
  // Taking the bytes out of the Encoder does not clear this, so later output continues the same
  // stream and relies on the definitions already taken.
  std::set<std::string> sent;
  int64_t next = kFirstUserId;

  // The prefix keeps record names apart from list keys: a record named "[]int" does not collide
  // with the list type.
  static std::string structKey(const Struct& s) { return "struct " + s.Name(); }

  // Ids are handed out the first time a type is met, a record before its fields.
  int64_t sliceId(Kind k, std::string name) {
    // The first caller settles the name. A list type first met as a field keeps its "[]float32"
    // name even if such a list is later encoded at top level, and the other way round.
    auto [it, fresh] = ids.try_emplace(sliceName(k), 0);
    if (fresh) {
      it->second = next++;
      names[it->first] = std::move(name);
    }
    return it->second;
  }
  int64_t structId(const Struct& s) {
    const std::string key = structKey(s);
    // A known name returns at once without looking at the fields, which is why records of the same
    // name must agree on them.
    if (auto it = ids.find(key); it != ids.end()) return it->second;
    const int64_t id = next++;
    // Stored before the fields are walked, so a nested record with the same type name gets this
    // id. In a new stream, a record with an Int and a Float32s field takes 65 and its list type
    // 66.
    ids[key] = id;
    for (const Field& f : s.Fields()) fieldId(f);
    return id;
  }
  int64_t fieldId(const Field& f) {
    if (f.kind == Kind::Struct) return structId(*f.rec);
    if (isSlice(f.kind)) return sliceId(f.kind, sliceName(f.kind));
    return basicId(f.kind);
  }

  void sendSlice(std::string& out, Kind k) {
    const std::string key = sliceName(k);
    if (!sent.insert(key).second) return;
    std::string p;
    // The id must have been assigned by sliceId() before this point, as the map lookup would
    // otherwise create a 0.
    PutInt(p, -ids[key]);
    // Field number 1 counted from -1 is a step of 2.
    PutUint(p, kWireSliceT + 1);
    putCommon(p, names[key], ids[key]);
    PutUint(p, 1);  // Elem
    PutInt(p, sliceElemId(k));
    // One zero ends the sliceType, the next the enclosing wireType.
    PutUint(p, 0);
    PutUint(p, 0);
    putMessage(out, p);
  }
  void sendStruct(std::string& out, const Struct& s) {
    const std::string key = structKey(s);
    if (!sent.insert(key).second) return;
    const int64_t id = structId(s);
    std::string p;
    PutInt(p, -id);
    PutUint(p, kWireStructT + 1);
    putCommon(p, s.Name(), id);
    if (!s.Fields().empty()) {
      PutUint(p, 1);  // Field: a list of fieldType{Name, Id}
      PutUint(p, s.Fields().size());
      // Lists each declared field, even one whose value is zero, because the steps in
      // putStructBody() count positions in this list.
      for (const Field& f : s.Fields()) {
        PutUint(p, 1);
        PutString(p, f.name);
        PutUint(p, 1);
        PutInt(p, fieldId(f));
        PutUint(p, 0);
      }
    }
    PutUint(p, 0);
    PutUint(p, 0);
    putMessage(out, p);
    // Definitions of field types follow the record's own. sent already holds this key, so a type
    // met again is not written twice.
    for (const Field& f : s.Fields()) {
      if (f.kind == Kind::Struct) sendStruct(out, *f.rec);
      else if (isSlice(f.kind)) sendSlice(out, f.kind);
    }
  }
};

Encoder::Encoder() : t_(std::make_unique<Types>()) {}
Encoder::~Encoder() = default;

void Encoder::Encode(const Struct& v) {
  // Assigns ids to the record and its field types first; sendStruct() relies on that for the list
  // definitions it writes.
  const int64_t id = t_->structId(v);
  t_->sendStruct(out_, v);
  std::string p;
  PutInt(p, id);
  putStructBody(p, v);
  putMessage(out_, p);
}

namespace {
// A top-level value that is not a record goes as field 0 of an implicit record, sent even
// when empty.
template <typename Fill>
void encodeSingleton(std::string& out, int64_t id, Fill fill) {
  std::string p;
  PutInt(p, id);
  // This zero takes the place of the field step. An empty list with id 65 becomes 04 ff 82 00 00:
  // length, id, this zero, and a count of 0.
  PutUint(p, 0);
  fill(p);
  putMessage(out, p);
}
}  // namespace

void Encoder::Encode(const std::vector<float>& v) {
  // A top-level list type has no name (only a record's field type is named after its type).
  const int64_t id = t_->sliceId(Kind::Float32s, "");
  t_->sendSlice(out_, Kind::Float32s);
  encodeSingleton(out_, id, [&](std::string& p) {
    PutUint(p, v.size());
    for (float x : v) PutFloat(p, x);
  });
}

void Encoder::Encode(const std::vector<double>& v) {
  const int64_t id = t_->sliceId(Kind::Float64s, "");
  t_->sendSlice(out_, Kind::Float64s);
  encodeSingleton(out_, id, [&](std::string& p) {
    PutUint(p, v.size());
    for (double x : v) PutFloat(p, x);
  });
}

std::string Encode(const Struct& v) {
  Encoder e;
  e.Encode(v);
  return e.Take();
}
std::string Encode(const std::vector<float>& v) {
  Encoder e;
  e.Encode(v);
  return e.Take();
}
std::string Encode(const std::vector<double>& v) {
  Encoder e;
  e.Encode(v);
  return e.Take();
}

// The returned reference is valid only until the next field is added, since fields_ may then move;
// the builders set their value at once.
Field& Struct::add(std::string name, Kind k) {
  Field f;
  f.name = std::move(name);
  f.kind = k;
  fields_.push_back(std::move(f));
  return fields_.back();
}
Struct& Struct::Bool(std::string name, bool v) { add(std::move(name), Kind::Bool).b = v; return *this; }
Struct& Struct::Int(std::string name, int64_t v) { add(std::move(name), Kind::Int).i = v; return *this; }
Struct& Struct::Uint(std::string name, uint64_t v) { add(std::move(name), Kind::Uint).u = v; return *this; }
Struct& Struct::Float(std::string name, double v) { add(std::move(name), Kind::Float).f = v; return *this; }
Struct& Struct::String(std::string name, std::string v) {
  add(std::move(name), Kind::String).s = std::move(v);
  return *this;
}
Struct& Struct::Bytes(std::string name, std::string v) {
  add(std::move(name), Kind::Bytes).s = std::move(v);
  return *this;
}
Struct& Struct::Float32s(std::string name, std::vector<float> v) {
  add(std::move(name), Kind::Float32s).f32s = std::move(v);
  return *this;
}
Struct& Struct::Float64s(std::string name, std::vector<double> v) {
  add(std::move(name), Kind::Float64s).f64s = std::move(v);
  return *this;
}
Struct& Struct::Ints(std::string name, std::vector<int64_t> v) {
  add(std::move(name), Kind::Ints).ints = std::move(v);
  return *this;
}
Struct& Struct::Strings(std::string name, std::vector<std::string> v) {
  add(std::move(name), Kind::Strings).strs = std::move(v);
  return *this;
}
Struct& Struct::Record(std::string name, Struct v) {
  // The nested record is held by shared pointer, so copies of the outer record share it.
  add(std::move(name), Kind::Struct).rec = std::make_shared<Struct>(std::move(v));
  return *this;
}

// Below 128 an unsigned number is its own byte; above, the negated byte count comes first and
// then the big-endian bytes without leading zeros.
void PutUint(std::string& b, uint64_t x) {
  if (x < 0x80) {
    b += static_cast<char>(x);
    return;
  }
  unsigned char buf[8];
  int n = 0;
  // Collects the bytes lowest first, and the loop below writes them in reverse. For 256, buf is 00
  // 01 and n is 2, so the output is fe 01 00.
  for (uint64_t v = x; v; v >>= 8) buf[n++] = static_cast<unsigned char>(v);
  b += static_cast<char>(static_cast<unsigned char>(256 - n));
  for (int i = n - 1; i >= 0; --i) b += static_cast<char>(buf[i]);
}

// Signed numbers fold the sign into the low bit.
void PutInt(std::string& b, int64_t x) {
  // 3 becomes 6 and -3 becomes 5. Complementing rather than negating keeps the smallest int64
  // within range.
  const uint64_t u = x < 0 ? (~static_cast<uint64_t>(x) << 1) | 1 : static_cast<uint64_t>(x) << 1;
  PutUint(b, u);
}

// A float goes as its float64 bits with the bytes reversed, so that the exponent end is the
// low end and short values stay short.
void PutFloat(std::string& b, double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  uint64_t rev = 0;
  for (int i = 0; i < 8; ++i) {
    // 1.0 is 0x3ff0000000000000, which reverses to 0xf03f and takes three bytes: fe f0 3f.
    rev = (rev << 8) | (bits & 0xff);
    bits >>= 8;
  }
  PutUint(b, rev);
}

void PutString(std::string& b, std::string_view s) {
  // The length counts bytes, not characters, so the same form serves both String and Bytes fields.
  PutUint(b, s.size());
  b.append(s);
}

}  // namespace tessivar::gob
