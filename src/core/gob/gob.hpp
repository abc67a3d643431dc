// The self-describing binary record encoding of archive members and elevation files: the gob
// wire format. A stream is a series of messages, each a byte count and then a type id; a
// negative id introduces a type definition (the type's name and, for records, its field names
// and field types) ahead of the first value of that type, so a reader needs no other knowledge.
//
// Covered: lists of basic values ([]float32, []float64, []int, []string) and plain records of
// basic fields (bool, signed and unsigned integers, floats, strings, bytes, those lists, and
// nested records). As on the wire, every float is sent as a float64 and every integer with
// its sign class only; record fields holding a zero value are left out of the value.
//
//   gob::Struct s("LayerInfo");
//   s.Int("Layer", 3).Float("Area", 12.5).Float32s("Box", {0, 0, 4, 4});
//   std::string bytes = gob::Encode(s);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar::gob {

enum class Kind : uint8_t {
  Bool, Int, Uint, Float, String, Bytes, Float32s, Float64s, Ints, Strings, Struct
};

class Struct;

struct Field {
  std::string name;  // must begin with an upper-case letter to be a sent field
  Kind kind;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;  // String and Bytes
  std::vector<float> f32s;
  std::vector<double> f64s;
  std::vector<int64_t> ints;
  std::vector<std::string> strs;
  std::shared_ptr<Struct> rec;
};

// A record value together with its type: the type name and the fields in declaration order.
// Two records with the same type name in one stream must have the same fields.
class Struct {
 public:
  explicit Struct(std::string typeName) : name_(std::move(typeName)) {}
  Struct& Bool(std::string name, bool v);
  Struct& Int(std::string name, int64_t v);
  Struct& Uint(std::string name, uint64_t v);
  Struct& Float(std::string name, double v);
  Struct& String(std::string name, std::string v);
  Struct& Bytes(std::string name, std::string v);
  Struct& Float32s(std::string name, std::vector<float> v);
  Struct& Float64s(std::string name, std::vector<double> v);
  Struct& Ints(std::string name, std::vector<int64_t> v);
  Struct& Strings(std::string name, std::vector<std::string> v);
  Struct& Record(std::string name, Struct v);

  const std::string& Name() const { return name_; }
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  Field& add(std::string name, Kind k);
  std::string name_;
  std::vector<Field> fields_;
};

// One stream: each type is defined once, before its first value. Type ids count from 65.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  void Encode(const Struct& v);
  void Encode(const std::vector<float>& v);
  void Encode(const std::vector<double>& v);
  const std::string& Bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  struct Types;
  std::unique_ptr<Types> t_;
  std::string out_;
};

// A fresh stream holding the one value.
std::string Encode(const Struct& v);
std::string Encode(const std::vector<float>& v);
std::string Encode(const std::vector<double>& v);

// Wire primitives, exposed for tests and for writers of other streams.
void PutUint(std::string& b, uint64_t x);
void PutInt(std::string& b, int64_t x);
void PutFloat(std::string& b, double x);
void PutString(std::string& b, std::string_view s);

}  // namespace tessivar::gob
