// The option set of a formatter: command-line style options parsed from a list of texts.
//   --name=value, --name value, -name=value, -name value, and the one-letter short form
//   (-e value); a boolean option also alone (--flag). Parsing stops at the first plain
//   argument or after "--"; what follows is left as plain arguments (Args).
// An option that does not exist, a missing value and a value that does not parse are errors
// ("flag provided but not defined: -x", "flag needs an argument: -x",
// "invalid value \"abc\" for flag -e: parse error"); the set goes on existing, it never exits.
// Integers take an optional sign and base prefix (0x, 0o or a leading 0, 0b).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::vatpress {

class OptionSet {
 public:
  explicit OptionSet(std::string name) : name_(std::move(name)) {}

  // Binds an option (and its short form, "" for none) to target, which takes the default now.
  void Uint32(uint32_t* target, const std::string& name, const std::string& shortName, uint32_t def,
              const std::string& help);
  void Int(int64_t* target, const std::string& name, const std::string& shortName, int64_t def,
           const std::string& help);
  void String(std::string* target, const std::string& name, const std::string& shortName,
              const std::string& def, const std::string& help);
  void Bool(bool* target, const std::string& name, const std::string& shortName, bool def,
            const std::string& help);

  Status Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The option list with defaults, one entry per name (short forms included), sorted by name.
  std::string Defaults() const;
  const std::string& Name() const { return name_; }

 private:
  enum class Kind { Uint32, Int, String, Bool };
  struct Option {
    Kind kind;
    void* target;
    std::string help;
    std::string def;  // default as text
  };
  void add(Kind kind, void* target, const std::string& name, const std::string& shortName,
           const std::string& help, std::string def);
  Status set(const std::string& name, const Option& o, const std::string& value);

  std::string name_;
  std::map<std::string, Option> options_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

}  // namespace tessivar::vatpress
