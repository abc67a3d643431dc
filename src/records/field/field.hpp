// Field tables: one table per record type drives both the JSON writer and the JSON reader,
// so the key names, their order, the flattening of embedded records and the null rules of a
// record's file form are stated once.
//
// Writing follows the record encoding the printer hosts and the web application expect: every
// field is written (those added with AddOmitEmpty only while not zero), in table order; float32
// fields in their shortest float32 text; lists and maps that are empty are written as null
// unless the field says Empty::kArray; an optional (or shared) value that is absent is null.
//
// Reading fills an existing record: keys missing from the object leave fields as they are;
// unknown keys are ignored; a key that matches no field exactly matches one whose name differs
// only in ASCII case; null leaves a scalar alone and empties a list, map, optional or pointer;
// a value of the wrong type (or out of range) is skipped and the first such problem is
// returned after the rest of the record was read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace tessivar::field {

// Objects keep their document order, so fields are read (and the first problem found) in
// the order the text gives them.
using Json = json::OrderedJson;

// How an empty list or map is written.
enum class Empty { kNull, kArray };

// The first decoding problem of one read; later ones are dropped, as the reader carries on.
class Errors {
 public:
  void Mismatch(std::string_view key, const Json& got, std::string_view want);
  void Add(Error e) {
    if (!first_) first_ = std::move(e);
  }
  Status status() const {
    if (first_) return *first_;
    return Ok();
  }

 private:
  std::optional<Error> first_;
};

// JSON type word for messages: "string", "number 1.5", "array" ...
std::string Describe(const Json& j);

std::string Base64Encode(const std::vector<uint8_t>& b);
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view s);

template <typename T>
class Table;

template <typename T>
concept Record = requires { { T::Fields() } -> std::same_as<const Table<T>&>; };

template <typename T>
struct Codec;

template <typename T>
class Table {
 public:
  using WriteFn = std::function<void(const T&, json::Writer&)>;
  using ReadFn = std::function<void(T&, const Json&, Errors&)>;
  using OmitFn = std::function<bool(const T&)>;
  struct Field {
    std::string key;
    WriteFn write;
    ReadFn read;
    OmitFn omit;  // when set and true, the key is left out of the written object
  };

  // A field whose JSON form its type's codec gives.
  template <typename M, typename Base>
    requires std::is_base_of_v<Base, T>
  Table& Add(std::string key, M Base::*m, Empty empty = Empty::kNull) {
    std::string k = key;
    return Custom(
        std::move(key),
        [m, empty](const T& v, json::Writer& w) { Codec<M>::Write(v.*m, w, empty); },
        [m, k](T& v, const Json& j, Errors& e) { Codec<M>::Read(v.*m, j, e, k); });
  }

  // A field left out of the written object while its value is the zero of its type (0, false,
  // "", an empty list or map), as record encoders do for fields marked "omitempty". Reading is
  // that of Add.
  template <typename M, typename Base>
    requires std::is_base_of_v<Base, T>
  Table& AddOmitEmpty(std::string key, M Base::*m, Empty empty = Empty::kNull) {
    Add(std::move(key), m, empty);
    return OmitWhen([m](const T& v) {
      const M& x = v.*m;
      if constexpr (requires { x.empty(); }) return x.empty();
      else return x == M{};
    });
  }

  // Leaves the field added last out of the written object while pred holds.
  Table& OmitWhen(OmitFn pred) {
    fields_.back().omit = std::move(pred);
    return *this;
  }

  // The fields of an embedded record (a base of T), written at this record's top level.
  // Names in hidden clash with another embedded field and are left out, as a record encoder
  // hides two equally named fields of the same depth from each other.
  template <typename S>
    requires std::is_base_of_v<S, T>
  Table& Embed(const Table<S>& inner, std::initializer_list<std::string_view> hidden = {}) {
    for (const auto& f : inner.fields()) {
      bool hide = false;
      for (auto h : hidden) hide = hide || f.key == h;
      if (hide) continue;
      auto w = f.write;
      auto r = f.read;
      Custom(
          f.key, [w](const T& v, json::Writer& out) { w(static_cast<const S&>(v), out); },
          [r](T& v, const Json& j, Errors& e) { r(static_cast<S&>(v), j, e); });
      if (f.omit) {
        auto o = f.omit;
        fields_.back().omit = [o](const T& v) { return o(static_cast<const S&>(v)); };
      }
    }
    return *this;
  }

  Table& Custom(std::string key, WriteFn write, ReadFn read) {
    index_.emplace(key, fields_.size());
    std::string folded = LowerAscii(key);
    if (!folded_.count(folded)) folded_.emplace(std::move(folded), fields_.size());
    fields_.push_back({std::move(key), std::move(write), std::move(read), nullptr});
    return *this;
  }

  void Write(const T& v, json::Writer& w) const {
    w.BeginObject();
    for (const auto& f : fields_) {
      if (f.omit && f.omit(v)) continue;
      w.Key(f.key);
      f.write(v, w);
    }
    w.EndObject();
  }

  void Read(T& v, const Json& j, Errors& e, std::string_view what = {}) const {
    if (j.is_null()) return;
    if (!j.is_object()) {
      e.Mismatch(what, j, "object");
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      const Field* f = find(it.key());
      if (f) f->read(v, it.value(), e);
    }
  }

  Status Read(T& v, const Json& j) const {
    Errors e;
    Read(v, j, e);
    return e.status();
  }

  const std::vector<Field>& fields() const { return fields_; }
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (const auto& f : fields_) k.push_back(f.key);
    return k;
  }

 private:
  const Field* find(const std::string& key) const {
    if (auto it = index_.find(key); it != index_.end()) return &fields_[it->second];
    if (auto it = folded_.find(LowerAscii(key)); it != folded_.end()) return &fields_[it->second];
    return nullptr;
  }

  std::vector<Field> fields_;
  std::unordered_map<std::string, size_t> index_;
  std::unordered_map<std::string, size_t> folded_;
};

// ---- codecs ----

template <>
struct Codec<bool> {
  static void Write(bool v, json::Writer& w, Empty = Empty::kNull) { w.Bool(v); }
  static void Read(bool& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) return;
    if (!j.is_boolean()) return e.Mismatch(key, j, "bool");
    v = j.get<bool>();
  }
};

template <>
struct Codec<std::string> {
  static void Write(const std::string& v, json::Writer& w, Empty = Empty::kNull) { w.String(v); }
  static void Read(std::string& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) return;
    if (!j.is_string()) return e.Mismatch(key, j, "string");
    v = j.get_ref<const std::string&>();
  }
};

template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static std::string_view name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "int8" : "uint8";
      case 2: return s ? "int16" : "uint16";
      case 4: return s ? "int32" : "uint32";
      default: return s ? "int64" : "uint64";
    }
  }
  static void Write(I v, json::Writer& w, Empty = Empty::kNull) {
    if constexpr (std::is_signed_v<I>) w.Int(v);
    else w.Uint(v);
  }
  static void Read(I& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) return;
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<I>::max())) return e.Mismatch(key, j, name());
      v = I(u);
    } else if (j.is_number_integer()) {
      auto s = j.get<int64_t>();
      if (s < int64_t(std::numeric_limits<I>::min()) ||
          (s > 0 && uint64_t(s) > uint64_t(std::numeric_limits<I>::max())))
        return e.Mismatch(key, j, name());
      v = I(s);
    } else {
      e.Mismatch(key, j, name());
    }
  }
};

template <typename F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static void Write(F v, json::Writer& w, Empty = Empty::kNull) {
    if constexpr (sizeof(F) == 4) w.Float32(v);
    else w.Float64(double(v));
  }
  static void Read(F& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) return;
    if (!j.is_number()) return e.Mismatch(key, j, sizeof(F) == 4 ? "float32" : "float64");
    F f = F(j.get<double>());
    if (!std::isfinite(f)) return e.Mismatch(key, j, sizeof(F) == 4 ? "float32" : "float64");
    v = f;
  }
};

// A coded number kept as an enum class: the JSON holds the number, read with its underlying
// type's range check, so a stored value that names no enumerator still loads as before.
template <typename E>
  requires std::is_enum_v<E>
struct Codec<E> {
  using U = std::underlying_type_t<E>;
  static void Write(E v, json::Writer& w, Empty empty = Empty::kNull) {
    Codec<U>::Write(static_cast<U>(v), w, empty);
  }
  static void Read(E& v, const Json& j, Errors& e, std::string_view key) {
    U u = static_cast<U>(v);
    Codec<U>::Read(u, j, e, key);
    v = static_cast<E>(u);
  }
};

// Bytes: standard base64 text.
template <>
struct Codec<std::vector<uint8_t>> {
  static void Write(const std::vector<uint8_t>& v, json::Writer& w, Empty empty = Empty::kNull) {
    if (v.empty() && empty == Empty::kNull) w.Null();
    else w.String(Base64Encode(v));
  }
  static void Read(std::vector<uint8_t>& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) {
      v.clear();
      return;
    }
    if (!j.is_string()) return e.Mismatch(key, j, "base64 string");
    auto d = Base64Decode(j.get_ref<const std::string&>());
    if (!d) return e.Add(Error("illegal base64 data in field \"" + std::string(key) + "\""));
    v = std::move(*d);
  }
};

template <typename E>
struct Codec<std::vector<E>> {
  static void Write(const std::vector<E>& v, json::Writer& w, Empty empty = Empty::kNull) {
    if (v.empty() && empty == Empty::kNull) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const E& x : v) Codec<E>::Write(x, w, Empty::kNull);
    w.EndArray();
  }
  static void Read(std::vector<E>& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) {
      v.clear();
      return;
    }
    if (!j.is_array()) return e.Mismatch(key, j, "array");
    std::vector<E> out;
    out.reserve(j.size());
    for (const Json& x : j) {
      E item{};
      Codec<E>::Read(item, x, e, key);
      out.push_back(std::move(item));
    }
    v = std::move(out);
  }
};

// Maps keyed by text or by integers (integer keys as decimal text, sorted as text).
template <typename K, typename V>
struct Codec<std::map<K, V>> {
  static std::string keyText(const K& k) {
    if constexpr (std::is_same_v<K, std::string>) return k;
    else return std::to_string(k);
  }
  static void Write(const std::map<K, V>& m, json::Writer& w, Empty empty = Empty::kNull) {
    if (m.empty() && empty == Empty::kNull) {
      w.Null();
      return;
    }
    std::vector<std::pair<std::string, const V*>> items;
    for (const auto& [k, x] : m) items.emplace_back(keyText(k), &x);
    if constexpr (!std::is_same_v<K, std::string>)
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    w.BeginObject();
    for (const auto& [k, x] : items) {
      w.Key(k);
      Codec<V>::Write(*x, w, Empty::kNull);
    }
    w.EndObject();
  }
  // Entries are merged into the map, as the record decoder does.
  static void Read(std::map<K, V>& m, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) {
      m.clear();
      return;
    }
    if (!j.is_object()) return e.Mismatch(key, j, "object");
    for (auto it = j.begin(); it != j.end(); ++it) {
      K k{};
      if constexpr (std::is_same_v<K, std::string>) {
        k = it.key();
      } else {
        Json kj;
        try {
          kj = Json::parse(it.key());
        } catch (const std::exception&) {
          kj = it.key();
        }
        Errors ke;
        Codec<K>::Read(k, kj, ke, key);
        if (!ke.status() || !kj.is_number_integer()) {
          e.Mismatch(key, Json(it.key()), "integer key");
          continue;
        }
      }
      V x{};
      if (auto found = m.find(k); found != m.end()) x = found->second;
      Codec<V>::Read(x, it.value(), e, key);
      m[k] = std::move(x);
    }
  }
};

// Absent is null, present is the value (written with [] and {} when empty).
template <typename V>
struct Codec<std::optional<V>> {
  static void Write(const std::optional<V>& v, json::Writer& w, Empty = Empty::kNull) {
    if (!v) w.Null();
    else Codec<V>::Write(*v, w, Empty::kArray);
  }
  static void Read(std::optional<V>& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    Codec<V>::Read(*v, j, e, key);
  }
};

// A shared record: null when absent; reading fills the pointed-to record (made when absent).
template <typename V>
struct Codec<std::shared_ptr<V>> {
  static void Write(const std::shared_ptr<V>& v, json::Writer& w, Empty = Empty::kNull) {
    if (!v) w.Null();
    else Codec<V>::Write(*v, w, Empty::kNull);
  }
  static void Read(std::shared_ptr<V>& v, const Json& j, Errors& e, std::string_view key) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!v) v = std::make_shared<V>();
    Codec<V>::Read(*v, j, e, key);
  }
};

template <Record R>
struct Codec<R> {
  static void Write(const R& v, json::Writer& w, Empty = Empty::kNull) { R::Fields().Write(v, w); }
  static void Read(R& v, const Json& j, Errors& e, std::string_view key) {
    R::Fields().Read(v, j, e, key);
  }
};

// ---- whole documents ----

template <typename T>
std::string ToJson(const T& v, bool indent = false) {
  json::Writer w(json::WriteOptions{.indent = indent});
  Codec<T>::Write(v, w, Empty::kNull);
  return w.Take();
}

// The same with the writer's options given (indentation unit, escaping).
template <typename T>
std::string ToJson(const T& v, const json::WriteOptions& opt) {
  json::Writer w(opt);
  Codec<T>::Write(v, w, Empty::kNull);
  return w.Take();
}

// Parses text and reads it into v (fields absent from the text keep their values).
template <typename T>
Status FromJson(T& v, std::string_view text) {
  if (json::NestedDeeperThan(text))
    return Fail("json: arrays and objects nested deeper than " + std::to_string(json::kMaxNesting) + " levels");
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const std::exception& ex) {
    return Fail(std::string(ex.what()));
  }
  Errors e;
  if constexpr (Record<T>) {
    if (!j.is_object() && !j.is_null()) {
      e.Mismatch("", j, "object");
      return e.status();
    }
  }
  Codec<T>::Read(v, j, e, "");
  return e.status();
}

}  // namespace tessivar::field
