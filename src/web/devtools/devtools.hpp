// A DevTools session with a Chromium-family browser: starts the browser, reads the address
// of its DevTools endpoint from the browser's error output, attaches to the page target and
// sends every call through that session. A read loop hands replies to the waiting callers,
// logs the page's console output and exceptions, serves calls from page scripts into native
// functions (bindings) and kills the browser when the page target is destroyed.
//
// Every call has a time-out, and calls still waiting when the connection ends fail at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/base/task.hpp"
#include "web/devtools/process.hpp"

namespace tessivar::devtools {

using json::Json;

// The HTTP origin that the session presents to the browser; the browser is told to accept
// DevTools connections from this origin only.
inline constexpr const char* kOrigin = "http://127.0.0.1";

// A script's result: an error or raw JSON, read through typed accessors.
class Value {
 public:
  Value() = default;
  explicit Value(std::string raw) : raw_(std::move(raw)) {}
  explicit Value(Error err) : err_(std::make_shared<Error>(std::move(err))) {}

  // The elements of a JSON array; empty for anything else.
  std::vector<Value> Array() const;
  bool Bool() const;
  // The raw JSON text.
  const std::string& Bytes() const { return raw_; }
  Status Err() const;
  float Float() const;
  int64_t Int() const;
  // The members of a JSON object; empty for anything else.
  std::map<std::string, Value> Object() const;
  std::string String() const;

  // Decodes the raw JSON into target (anything nlohmann can read into).
  template <typename T>
  Status To(T& target) const {
    auto j = parsed();
    if (!j) return Fail(j.error());
    try {
      j->get_to(target);
    } catch (const Json::exception& e) {
      return Fail(Error(e.what()));
    }
    return Ok();
  }

 private:
  Result<Json> parsed() const;
  template <typename T>
  T as() const;

  std::shared_ptr<Error> err_;
  std::string raw_;
};

// A native function that page scripts call: takes the call's JSON arguments, returns a JSON
// value or an error (the page's promise then rejects with its text).
using BindingFunc = std::function<Result<Json>(const std::vector<Json>& args)>;

struct Options {
  // How long the browser may take to announce its DevTools address and accept the session.
  Duration startTimeout = std::chrono::seconds(30);
  // How long any one call waits for its reply.
  Duration callTimeout = std::chrono::seconds(60);
  // Where the page's console lines and exceptions go; the standard log output when unset.
  std::function<void(std::string_view line)> logLine;
};

class Session {
 public:
  // Starts the browser with the command line and attaches to its page.
  static Result<std::shared_ptr<Session>> Start(const std::string& executable,
                                                const std::vector<std::string>& args,
                                                Options opt = {});
  ~Session();

  // One call on the page target; the reply's value (see the read loop in devtools.cpp).
  // params may be null (sent as "params": null).
  Result<Json> Send(std::string_view method, const Json& params);
  // Runs a script in the page, awaiting a promise, the result returned by value.
  Value Eval(std::string_view script);
  // Makes fn callable from the page as window[name]; a second binding of the name replaces
  // the function and adds nothing to the page.
  Status Bind(const std::string& name, BindingFunc fn);
  // Closes the connection and kills the browser unless it has already ended. The browser is
  // killed even when closing fails; that failure is returned.
  Status Kill();

  const std::shared_ptr<Process>& Browser() const;
  const std::string& TargetId() const;
  const std::string& SessionId() const;
  // The browser window's id; 0 in headless mode.
  int64_t WindowId() const;

  struct State;

 private:
  explicit Session(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The browser's answer to a call it refuses while the page's first navigation commits; the
// start retries the calls that get it.
extern const Error kNotAttached;
// The error of a call the browser answered with an error message: that message as the text,
// Is(kNotAttached) for the refusal above.
Error BrowserError(std::string message);

// The page script that stands in for window[name] (exposed for tests).
std::string BindingScript(const std::string& name);

// Wraps a typed native function into a BindingFunc: each JSON argument is decoded into the
// matching parameter; the result may be void, a value, Status or Result<T>.
template <typename R, typename... A>
BindingFunc MakeBinding(std::function<R(A...)> fn);

template <typename F>
BindingFunc MakeBinding(F fn) {
  return MakeBinding(std::function(std::move(fn)));
}

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
Result<Json> toJson(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    if (!r) return Fail(r.error());
    return Json();
  } else if constexpr (IsResult<D>::value) {
    if (!r) return Fail(r.error());
    return toJson(std::move(*r));
  } else if constexpr (std::is_same_v<D, Error>) {
    if (!r.Message().empty()) return Fail(r);
    return Json();
  } else {
    try {
      return Json(std::forward<R>(r));
    } catch (const Json::exception& e) {
      return Fail(Error(e.what()));
    }
  }
}
}  // namespace detail

template <typename R, typename... A>
BindingFunc MakeBinding(std::function<R(A...)> fn) {
  return [fn = std::move(fn)](const std::vector<Json>& args) -> Result<Json> {
    if (args.size() != sizeof...(A)) return Fail(Error("function arguments mismatch"));
    std::tuple<std::decay_t<A>...> vals;
    try {
      size_t i = 0;
      std::apply([&](auto&... v) { ((args[i++].get_to(v)), ...); }, vals);
    } catch (const Json::exception& e) {
      return Fail(Error(e.what()));
    }
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, std::move(vals));
      return Json();
    } else {
      return detail::toJson(std::apply(fn, std::move(vals)));
    }
  };
}

}  // namespace tessivar::devtools
