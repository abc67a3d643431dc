/*
 * Keeps typed options in a map and parses an argument list straight into the variables they are
 * bound to. Registering stores the default in the target and files a void pointer with a Kind tag;
 * Parse looks the name up and set casts the pointer back by that tag, so tag and pointer type must
 * agree. Targets must outlive parsing. Options ahead of a failing one keep their new values, and
 * registering after Parse would overwrite a parsed value with the default.
 */
#include "vatpress/options.hpp"

#include <limits>

#include "vatpress/text.hpp"

namespace tessivar::vatpress {
namespace {

std::string quote(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

}  // namespace

void OptionSet::add(Kind kind, void* target, const std::string& name, const std::string& shortName,
                    const std::string& help, std::string def) {
  // Both names get their own entry with the same target, so whichever form comes last in the
  // arguments wins. Registering a name again replaces its entry.
  options_[name] = Option{kind, target, help, def};
  if (!shortName.empty()) options_[shortName] = Option{kind, target, help, std::move(def)};
}

void OptionSet::Uint32(uint32_t* target, const std::string& name, const std::string& shortName,
                       uint32_t def, const std::string& help) {
  *target = def;
  add(Kind::Uint32, target, name, shortName, help, std::to_string(def));
}

void OptionSet::Int(int64_t* target, const std::string& name, const std::string& shortName,
                    int64_t def, const std::string& help) {
  *target = def;
  add(Kind::Int, target, name, shortName, help, std::to_string(def));
}

void OptionSet::String(std::string* target, const std::string& name, const std::string& shortName,
                       const std::string& def, const std::string& help) {
  *target = def;
  add(Kind::String, target, name, shortName, help, def);
}

void OptionSet::Bool(bool* target, const std::string& name, const std::string& shortName, bool def,
                     const std::string& help) {
  *target = def;
  add(Kind::Bool, target, name, shortName, help, def ? "true" : "false");
}

Status OptionSet::set(const std::string& name, const Option& o, const std::string& value) {
  switch (o.kind) {
    case Kind::Bool: {
      auto b = ParseBool(value);
      if (!b) return Fail("invalid boolean value " + quote(value) + " for -" + name + ": " + b.error().Message());
      *static_cast<bool*>(o.target) = *b;
      return Ok();
    }
    case Kind::String:
      *static_cast<std::string*>(o.target) = value;
      return Ok();
    case Kind::Uint32: {
      // The bounds are those of uint32_t, and the narrowing cast below relies on them.
      auto v = ParseInteger(value, 0, std::numeric_limits<uint32_t>::max(), false);
      if (!v) return Fail("invalid value " + quote(value) + " for flag -" + name + ": " + v.error().Message());
      *static_cast<uint32_t*>(o.target) = uint32_t(*v);
      return Ok();
    }
    case Kind::Int: {
      auto v = ParseInteger(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true);
      if (!v) return Fail("invalid value " + quote(value) + " for flag -" + name + ": " + v.error().Message());
      *static_cast<int64_t*>(o.target) = *v;
      return Ok();
    }
  }
  return Ok();
}

Status OptionSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  size_t i = 0;
  args_.clear();
  while (i < args.size()) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and counts as a plain argument.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    // Catches "---x" and "-=5". Since i has not advanced yet, Args() starts with the bad argument
    // itself here, while the later errors leave it out.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      args_.assign(args.begin() + long(i), args.end());
      return Fail("bad flag syntax: " + a);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "--a=b=c" gives a the value "b=c". "--a=" gives an empty value
    // and still sets hasValue, so the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      args_.assign(args.begin() + long(i), args.end());
      // Reached only when the set defines no such option itself; a registered "h" or "help" is
      // parsed like any other.
      if (name == "help" || name == "h") return Fail("flag: help requested");
      return Fail("flag provided but not defined: -" + name);
    }
    // A bare boolean does not look at the next argument: in "-flag false" the flag becomes true
    // and "false" ends the parsing as the first plain argument.
    if (it->second.kind == Kind::Bool && !hasValue) {
      *static_cast<bool*>(it->second.target) = true;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) {
        args_.clear();
        return Fail("flag needs an argument: -" + name);
      }
      // Whatever comes next is the value, even if it starts with a dash: "-e -5" hands "-5" to
      // set.
      value = args[i++];
    }
    if (Status s = set(name, it->second, value); !s) {
      args_.assign(args.begin() + long(i), args.end());
      return s;
    }
  }
  args_.assign(args.begin() + long(i), args.end());
  return Ok();
}

std::string OptionSet::Defaults() const {
  std::string out;
  for (const auto& [name, o] : options_) {
    std::string line = "  -" + name;
    switch (o.kind) {
      case Kind::Uint32: line += " uint"; break;
      case Kind::Int: line += " int"; break;
      case Kind::String: line += " string"; break;
      case Kind::Bool: break;
    }
    // Two spaces, a dash and one letter make 4 characters, so the help of a one-letter boolean
    // stays on its line. "  -e uint" has 9, and its help moves to the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += o.help;
    const bool zero = o.def.empty() || o.def == "0" || o.def == "false";
    if (!zero) line += " (default " + (o.kind == Kind::String ? quote(o.def) : o.def) + ")";
    out += line + "\n";
  }
  return out;
}

}  // namespace tessivar::vatpress
