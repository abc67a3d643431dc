#include "records/field/field.hpp"

#include <gtest/gtest.h>

namespace tessivar::field {
namespace {

struct Inner {
  int64_t A = 0;
  float B = 0;
  static const Table<Inner>& Fields() {
    static const Table<Inner> t = Table<Inner>().Add("A", &Inner::A).Add("B", &Inner::B);
    return t;
  }
};

struct Clash {
  double YRes = 0;
  static const Table<Clash>& Fields() {
    static const Table<Clash> t = Table<Clash>().Add("YRes", &Clash::YRes);
    return t;
  }
};

struct Outer : Inner, Clash {
  std::string Name;
  uint8_t Small = 0;
  std::vector<int64_t> Null;
  std::vector<int64_t> Always;
  std::vector<uint8_t> Bytes;
  std::optional<std::map<std::string, std::string>> Custom;
  std::map<int64_t, uint8_t> Status;
  std::shared_ptr<Inner> Ref;
  Inner Sub;
  static const Table<Outer>& Fields() {
    static const Table<Outer> t = Table<Outer>()
                                      .Add("Name", &Outer::Name)
                                      .Add("Small", &Outer::Small)
                                      .Add("Null", &Outer::Null)
                                      .Add("Always", &Outer::Always, Empty::kArray)
                                      .Add("Bytes", &Outer::Bytes)
                                      .Add("Custom", &Outer::Custom)
                                      .Add("Status", &Outer::Status)
                                      .Add("Ref", &Outer::Ref)
                                      .Add("Sub", &Outer::Sub)
                                      .Embed(Inner::Fields())
                                      .Embed(Clash::Fields(), {"YRes"});
    return t;
  }
};

TEST(FieldTable, WritesEveryFieldInOrder) {
  Outer o;
  EXPECT_EQ(ToJson(o),
            R"({"Name":"","Small":0,"Null":null,"Always":[],"Bytes":null,"Custom":null,)"
            R"("Status":null,"Ref":null,"Sub":{"A":0,"B":0},"A":0,"B":0})");
  o.Name = "a<b";
  o.Small = 7;
  o.Null = {1};
  o.Bytes = {1, 2, 3, 4};
  o.Custom.emplace();
  o.Status = {{10, 1}, {2, 3}};
  o.Ref = std::make_shared<Inner>(Inner{5, 0.05f});
  o.B = 0.1f;
  o.YRes = 9;
  EXPECT_EQ(ToJson(o),
            R"({"Name":"a\u003cb","Small":7,"Null":[1],"Always":[],"Bytes":"AQIDBA==","Custom":{},)"
            R"("Status":{"10":1,"2":3},"Ref":{"A":5,"B":0.05},"Sub":{"A":0,"B":0},"A":0,"B":0.1})");
}

TEST(FieldTable, RoundTripAndMissingKeysKeepValues) {
  Outer o;
  o.Name = "x";
  o.Null = {4, 5};
  o.Bytes = {255, 0};
  o.Custom = std::map<std::string, std::string>{{"k", "v"}};
  o.Status = {{3, 9}};
  o.Ref = std::make_shared<Inner>(Inner{2, 1.5f});
  o.A = -3;
  Outer back;
  ASSERT_TRUE(FromJson(back, ToJson(o)));
  EXPECT_EQ(ToJson(back), ToJson(o));

  Outer kept;
  kept.Name = "keep";
  kept.Small = 3;
  ASSERT_TRUE(FromJson(kept, R"({"Other":1,"small":4,"YRes":5})"));
  EXPECT_EQ(kept.Name, "keep");
  EXPECT_EQ(kept.Small, 4);  // case-folded match
  EXPECT_EQ(kept.YRes, 0);   // hidden by the clash
}

TEST(FieldTable, NullRules) {
  Outer o;
  o.Small = 5;
  o.Null = {1};
  o.Custom = std::map<std::string, std::string>{};
  o.Ref = std::make_shared<Inner>();
  ASSERT_TRUE(FromJson(o, R"({"Small":null,"Null":null,"Custom":null,"Ref":null})"));
  EXPECT_EQ(o.Small, 5);
  EXPECT_TRUE(o.Null.empty());
  EXPECT_FALSE(o.Custom);
  EXPECT_FALSE(o.Ref);
  ASSERT_TRUE(FromJson(o, R"({"Custom":{"a":"1"}})"));
  ASSERT_TRUE(FromJson(o, R"({"Custom":{"b":"2"}})"));
  EXPECT_EQ(o.Custom->size(), 2u);  // merged
}

TEST(FieldTable, TypeErrorsSkipTheFieldAndReadTheRest) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"Small":300,"Name":"n"})", "json: cannot read number 300 into field \"Small\" of type uint8"},
      {R"({"Small":-1,"Name":"n"})", "json: cannot read number -1 into field \"Small\" of type uint8"},
      {R"({"A":1.5,"Name":"n"})", "json: cannot read number 1.5 into field \"A\" of type int64"},
      {R"({"B":"x","Name":"n"})", "json: cannot read string into field \"B\" of type float32"},
      {R"({"B":1e39,"Name":"n"})", "json: cannot read number 1e+39 into field \"B\" of type float32"},
      {R"({"Bytes":"!!","Name":"n"})", "illegal base64 data in field \"Bytes\""},
      {R"({"Sub":[1],"Name":"n"})", "json: cannot read array into field \"Sub\" of type object"},
      {R"({"Status":{"x":1},"Name":"n"})", "json: cannot read string into field \"Status\" of type integer key"},
  };
  for (const auto& c : cases) {
    Outer o;
    Status s = FromJson(o, c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().Message(), c.error);
    EXPECT_EQ(o.Name, "n") << c.text;
  }
  Outer o;
  EXPECT_FALSE(FromJson(o, "[1]"));
  EXPECT_FALSE(FromJson(o, "{"));
}

// A coded field kept as an enum class reads and writes the same numbers as its underlying type,
// a number without an enumerator included, and refuses the same out-of-range values.
TEST(FieldTable, EnumFieldsKeepTheirNumbers) {
  enum class Mode : uint8_t { kOff = 0, kOn = 2 };
  struct Coded {
    Mode M = Mode::kOff;
    static const Table<Coded>& Fields() {
      static const Table<Coded> t = Table<Coded>().Add("M", &Coded::M);
      return t;
    }
  };
  struct Case {
    const char* text;
    int want;           // the value after reading (it starts at kOn)
    const char* error;  // "" when it reads
  };
  const Case cases[] = {
      {R"({"M":0})", 0, ""},
      {R"({"M":2})", 2, ""},
      {R"({"M":7})", 7, ""},
      {R"({"M":null})", 2, ""},
      {R"({"M":256})", 2, "json: cannot read number 256 into field \"M\" of type uint8"},
      {R"({"M":-1})", 2, "json: cannot read number -1 into field \"M\" of type uint8"},
      {R"({"M":"on"})", 2, "json: cannot read string into field \"M\" of type uint8"},
  };
  for (const auto& c : cases) {
    Coded v;
    v.M = Mode::kOn;
    Status s = FromJson(v, c.text);
    EXPECT_EQ(s ? "" : s.error().Message(), c.error) << c.text;
    EXPECT_EQ(int(v.M), c.want) << c.text;
  }
  Coded v;
  v.M = Mode(7);
  EXPECT_EQ(ToJson(v), R"({"M":7})");
}

TEST(FieldTable, Base64) {
  for (std::vector<uint8_t> b : {std::vector<uint8_t>{}, {1}, {1, 2}, {1, 2, 3}, {250, 251, 252, 253}}) {
    auto d = Base64Decode(Base64Encode(b));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, b);
  }
  EXPECT_EQ(Base64Encode({'M', 'a'}), "TWE=");
  EXPECT_FALSE(Base64Decode("TWE"));
  EXPECT_FALSE(Base64Decode("T=WE"));
}

}  // namespace
}  // namespace tessivar::field
