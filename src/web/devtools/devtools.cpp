#include "web/devtools/devtools.hpp"

#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>

#include "core/mlog/mlog.hpp"
#include "web/devtools/websocket.hpp"

namespace tessivar::devtools {

const Error kNotAttached = Error::Sentinel("Not attached to an active page").WithKind(ErrorKind::kUnavailable);

Error BrowserError(std::string message) {
  if (message == kNotAttached.Message()) return kNotAttached;
  return Error(std::move(message));
}

namespace {

using OJson = json::OrderedJson;

// The browser's error output is read in pieces of this size; a longer line is kept whole up
// to kMaxLine (far beyond any announcement).
constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxLine = size_t(1) << 20;

constexpr int kEnableRetries = 40;
// How long a failed start waits for the killed browser to be gone.
constexpr auto kExitWait = std::chrono::seconds(10);
constexpr auto kEnableRetryPause = std::chrono::milliseconds(50);

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// A one-shot reply queue: the read loop or the end of the connection fills it once.
using Reply = Channel<Result<Json>>;

bool headless(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--headless" || a.rfind("--headless=", 0) == 0) return true;
  return false;
}

std::string stringAt(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the error output line by line until the DevTools announcement.
Result<std::string> readAnnouncement(OutputReader& r, Clock::time_point deadline) {
  static const std::regex announce("^DevTools listening on (ws://.*?)\r?\n$");
  std::string pending;
  char buf[kReadChunk];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      std::smatch m;
      if (std::regex_match(line, m, announce)) return m[1].str();
    }
    if (pending.size() > kMaxLine) pending.clear();
    auto n = r.Read(buf, sizeof buf, deadline);
    if (!n) return Fail(Error::Wrap("reading the browser's output: ", n.error()));
    if (*n == 0) {
      r.Close();
      return Fail(Error("the browser's output ended before it announced its DevTools address: EOF"));
    }
    pending.append(buf, *n);
  }
}

}  // namespace

// ---- Value ---------------------------------------------------------------------------------

Result<Json> Value::parsed() const {
  if (err_) return Fail(*err_);
  Json j = Json::parse(raw_, nullptr, false);
  if (j.is_discarded()) return Fail(Error("invalid JSON value"));
  return j;
}

template <typename T>
T Value::as() const {
  T v{};
  if (!To(v)) return T{};
  return v;
}

Status Value::Err() const {
  if (err_) return Fail(*err_);
  return Ok();
}
bool Value::Bool() const { return as<bool>(); }
float Value::Float() const { return as<float>(); }
int64_t Value::Int() const { return as<int64_t>(); }
std::string Value::String() const { return as<std::string>(); }

std::vector<Value> Value::Array() const {
  std::vector<Value> out;
  auto j = parsed();
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) out.emplace_back(dump(e));
  return out;
}

std::map<std::string, Value> Value::Object() const {
  std::map<std::string, Value> out;
  auto j = parsed();
  if (!j || !j->is_object()) return out;
  for (auto it = j->begin(); it != j->end(); ++it) out.emplace(it.key(), Value(dump(it.value())));
  return out;
}

// ---- Session state -------------------------------------------------------------------------

struct Session::State {
  Options opt;
  std::shared_ptr<Process> proc;
  std::unique_ptr<WebSocket> ws;
  std::atomic<int32_t> counter{2};
  std::string target, session;
  int64_t window = 0;

  std::mutex mu;  // guards everything below
  std::map<int32_t, std::shared_ptr<Reply>> pending;
  std::map<std::string, BindingFunc> bindings;
  std::shared_ptr<Error> ended;  // set once the connection is gone: calls then fail at once

  // The read loop, the drain of the browser's error output and the binding calls. They use
  // this state by pointer: stop() joins them before it goes.
  TaskGroup tasks;

  void log(std::string_view line) {
    if (opt.logLine) return opt.logLine(line);
    mlog::PrintLine(line);
  }

  Status kill() {
    Status closed = ws ? ws->Close() : Ok();
    // Kill even when closing failed: a browser left running would keep the window (and its
    // profile folder) alive with nobody to end it.
    Status killed = proc ? proc->Kill() : Ok();
    if (!closed) return closed;
    return killed;
  }

  // However the state goes (an exception in the start included), its tasks go first.
  ~State() { stop(); }

  // Ends the connection and the browser, closes the error output and joins every task. Never
  // called from one of the tasks; a second call finds nothing left to do.
  void stop() {
    (void)kill();
    if (proc) proc->Stderr()->Close();
    tasks.Wait();
  }

  // Fails every waiting call and every later one.
  void end(const Error& why) {
    std::map<int32_t, std::shared_ptr<Reply>> waiting;
    {
      std::lock_guard lk(mu);
      if (!ended) ended = std::make_shared<Error>(why);
      waiting.swap(pending);
    }
    for (auto& [id, q] : waiting) q->Send(Fail(why));
  }

  std::shared_ptr<Reply> takePending(int64_t id) {
    std::lock_guard lk(mu);
    auto it = pending.find(int32_t(id));
    if (it == pending.end() || it->first != id) return nullptr;
    auto q = it->second;
    pending.erase(it);
    return q;
  }

  Result<Json> send(std::string_view method, const Json& params) { return send(method, params, opt.callTimeout); }

  Result<Json> send(std::string_view method, const Json& params, Duration timeout) {
    const int32_t id = counter.fetch_add(1) + 1;
    OJson inner;
    inner["id"] = id;
    inner["method"] = method;
    inner["params"] = params;
    OJson outer;
    outer["id"] = id;
    outer["method"] = "Target.sendMessageToTarget";
    outer["params"] = OJson{{"message", dump(inner)}, {"sessionId", session}};

    auto q = std::make_shared<Reply>(1);
    {
      std::lock_guard lk(mu);
      if (ended) return Fail(Error::Wrap(std::string(method) + ": ", *ended));
      pending.emplace(id, q);
    }
    if (auto st = ws->Write(dump(outer), timeout); !st) {
      takePending(id);
      return Fail(Error::Wrap(std::string(method) + ": ", st.error()));
    }
    auto r = q->RecvFor(timeout);
    if (!r) {
      takePending(id);
      // The reply may have arrived between the time-out and taking the call back.
      if (auto late = q->TryRecv()) return std::move(*late);
      return Fail(Error::Wrap(std::string(method) + ": ", kTimedOut));
    }
    return std::move(*r);
  }

  void deliver(const Json& inner) {
    auto q = takePending(inner.value("id", int64_t(0)));
    if (!q) return;
    const Json none;
    auto at = [&](const Json& j, const char* k) -> const Json& {
      if (!j.is_object()) return none;
      auto it = j.find(k);
      return it == j.end() ? none : *it;
    };
    const Json& err = at(inner, "error");
    const Json& res = at(inner, "result");
    const Json& details = at(res, "exceptionDetails");
    const Json& exc = at(details, "exception");
    const Json& rr = at(res, "result");
    if (std::string m = stringAt(err, "message"); !m.empty()) {
      q->Send(Fail(BrowserError(std::move(m))));
    } else if (exc.is_object() && exc.contains("value")) {
      q->Send(Fail(Error(dump(exc["value"]))));
    } else if (details.is_object() && !(stringAt(rr, "type") == "object" && stringAt(rr, "subtype") == "error")) {
      // A rejected promise carries its Error only here, while its result reads like a value:
      // never hand that out as a success.
      std::string d = stringAt(exc, "description");
      q->Send(Fail(Error(d.empty() ? stringAt(details, "text") : d)));
    } else if (rr.is_object() && stringAt(rr, "type") == "object" && stringAt(rr, "subtype") == "error") {
      q->Send(Fail(Error(stringAt(rr, "description"))));
    } else if (rr.is_object() && !stringAt(rr, "type").empty()) {
      q->Send(at(rr, "value"));
    } else {
      q->Send(res);
    }
  }

  void runBinding(const std::string& name, const Json& seq, std::vector<Json> args, int64_t context,
                  BindingFunc fn) {
    auto r = fn(args);
    std::string result, error = "\"\"";
    if (r) {
      result = dump(*r);
    } else {
      error = dump(Json(r.error().Message()));
    }
    const std::string n = dump(Json(name)), s = dump(seq);
    // A failed call has no result; null keeps the script valid so the promise still settles.
    const std::string script = "(function(){const fn=window[" + n + "];const e=" + error +
                               ";const r=" + (result.empty() ? "null" : result) +
                               ";if(e){fn['errors'].get(" + s + ")(e);}else{fn['callbacks'].get(" + s +
                               ")(r);}fn['callbacks'].delete(" + s + ");fn['errors'].delete(" + s + ");})()";
    (void)send("Runtime.evaluate", Json{{"expression", script}, {"contextId", context}});
  }

  enum class Next { Go, Undecodable, PageGone };

  // One message from the connection.
  Next handle(const std::string& text) {
    Json m = Json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return Next::Undecodable;
    const std::string method = stringAt(m, "method");
    const Json params = m.value("params", Json::object());
    if (method == "Target.receivedMessageFromTarget") {
      if (!params.is_object() || stringAt(params, "sessionId") != session) return Next::Go;
      const std::string innerText = stringAt(params, "message");
      Json inner = Json::parse(innerText, nullptr, false);
      if (inner.is_discarded() || !inner.is_object()) return Next::Go;
      const int64_t id = inner.value("id", int64_t(0));
      const std::string im = stringAt(inner, "method");
      if ((im == "Runtime.consoleAPICalled" && id == 0) || im == "Runtime.exceptionThrown") {
        log(innerText);
      } else if (im == "Runtime.bindingCalled" && id == 0) {
        const Json ip = inner.value("params", Json::object());
        if (!ip.is_object()) return Next::Go;
        Json payload = Json::parse(stringAt(ip, "payload"), nullptr, false);
        if (!payload.is_object()) return Next::Go;
        std::vector<Json> args;
        if (auto a = payload.find("args"); a != payload.end() && a->is_array())
          args.assign(a->begin(), a->end());
        BindingFunc fn;
        {
          std::lock_guard lk(mu);
          auto it = bindings.find(stringAt(ip, "name"));
          if (it != bindings.end()) fn = it->second;
        }
        if (!fn) return Next::Go;
        tasks.Start([this, name = stringAt(ip, "name"), seq = payload.value("seq", Json()),
                     args = std::move(args), ctx = ip.value("executionContextId", int64_t(0)),
                     fn = std::move(fn)]() mutable { runBinding(name, seq, std::move(args), ctx, fn); },
                    "devtools binding");
      } else {
        deliver(inner);
      }
      return Next::Go;
    }
    if (method == "Target.targetDestroyed") {
      if (params.is_object() && stringAt(params, "targetId") == target) return Next::PageGone;
      return Next::Go;
    }
    // The reply to a wrapper: only an error matters, and it belongs to the wrapped call, which
    // would otherwise wait for a reply that never comes.
    if (method.empty() && m.contains("error") && m["error"].is_object()) {
      if (auto q = takePending(m.value("id", int64_t(0)))) {
        std::string msg = stringAt(m["error"], "message");
        q->Send(Fail(BrowserError(msg.empty() ? dump(m["error"]) : msg)));
      }
    }
    return Next::Go;
  }

  void readLoop() {
    for (;;) {
      auto m = ws->Read();
      if (!m) {
        end(Error::Wrap("devtools connection ended: ", m.error()));
        return;
      }
      switch (handle(*m)) {
        case Next::Go:
          continue;
        case Next::Undecodable:
          end(Error("devtools connection ended: a message could not be decoded"));
          return;
        case Next::PageGone:
          end(Error("devtools session ended: the page target was destroyed"));
          (void)kill();
          return;
      }
    }
  }
};

// ---- Session -------------------------------------------------------------------------------

Result<std::shared_ptr<Session>> Session::Start(const std::string& executable,
                                                const std::vector<std::string>& args, Options opt) {
  auto st = std::make_shared<State>();
  st->opt = std::move(opt);
  auto proc = Process::Start(executable, args);
  if (!proc) return Fail(proc.error());
  st->proc = *proc;
  const auto deadline = Clock::now() + st->opt.startTimeout;
  // A failed start leaves no browser behind: the caller may remove its profile folder next.
  auto failed = [&](Error e) -> Result<std::shared_ptr<Session>> {
    (void)st->kill();
    st->proc->WaitFor(kExitWait);
    st->stop();
    return Fail(std::move(e));
  };

  auto url = readAnnouncement(*st->proc->Stderr(), deadline);
  if (!url) {
    if (url.error().Is(kTimedOut))
      return failed(Error::Wrap("the browser did not announce its DevTools address in time: ", url.error()));
    return failed(url.error());
  }
  // The browser blocks once its error output fills up: keep draining it.
  st->tasks.Start(
      [err = st->proc->Stderr()] {
        char buf[kReadChunk];
        for (;;) {
          auto n = err->Read(buf, sizeof buf, Clock::time_point::max());
          if (!n || *n == 0) break;
        }
        err->Close();
      },
      "browser stderr");

  auto ws = WebSocket::Dial(*url, kOrigin, std::max(Duration::zero(), deadline - Clock::now()));
  if (!ws) return failed(ws.error());
  st->ws = std::move(*ws);

  auto left = [&] { return std::max(Duration::zero(), deadline - Clock::now()); };
  if (auto w = st->ws->Write(R"({"id":0,"method":"Target.setDiscoverTargets","params":{"discover":true}})",
                             left());
      !w)
    return failed(w.error());
  while (st->target.empty()) {
    auto m = st->ws->Read(left());
    if (!m) return failed(Error::Wrap("looking for the page target: ", m.error()));
    Json j = Json::parse(*m, nullptr, false);
    if (!j.is_object() || stringAt(j, "method") != "Target.targetCreated") continue;
    const Json info = j.value("params", Json::object()).value("targetInfo", Json::object());
    if (info.is_object() && stringAt(info, "type") == "page") st->target = stringAt(info, "targetId");
  }

  OJson attach;
  attach["id"] = 1;
  attach["method"] = "Target.attachToTarget";
  attach["params"] = OJson{{"targetId", st->target}};
  if (auto w = st->ws->Write(dump(attach), left()); !w) return failed(w.error());
  for (;;) {
    auto m = st->ws->Read(left());
    if (!m) return failed(Error::Wrap("attaching to the page: ", m.error()));
    Json j = Json::parse(*m, nullptr, false);
    if (!j.is_object() || j.value("id", int64_t(-1)) != 1) continue;
    if (auto e = j.find("error"); e != j.end() && !e->is_null()) return failed(Error("Target error: " + dump(*e)));
    st->session = stringAt(j.value("result", Json::object()), "sessionId");
    break;
  }

  st->tasks.Start([s = st.get()] { s->readLoop(); }, "devtools read loop");

  struct Call {
    const char* method;
    Json params;
  };
  const Call calls[] = {
      {"Page.enable", nullptr},     {"Network.enable", nullptr},
      {"Runtime.enable", nullptr},  {"Security.enable", nullptr},
      {"Performance.enable", nullptr}, {"Log.enable", nullptr},
      {"Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", false}}},
  };
  // The calls of the start share its deadline, however short a single call's time-out is.
  auto startCall = [&](const char* method, const Json& params) {
    return st->send(method, params, std::max(st->opt.callTimeout, left()));
  };
  for (const auto& c : calls) {
    auto r = startCall(c.method, c.params);
    // While the page's first navigation commits, the browser briefly refuses some domains
    // with this answer; on a busy machine that would fail the whole window start.
    for (int retry = 0; !r && r.error().Is(kNotAttached) && retry < kEnableRetries; ++retry) {
      std::this_thread::sleep_for(kEnableRetryPause);
      r = startCall(c.method, c.params);
    }
    if (!r) return failed(r.error());
  }

  if (!headless(args)) {
    auto r = startCall("Browser.getWindowForTarget", Json{{"targetId", st->target}});
    if (!r) return failed(r.error());
    if (r->is_object() && r->contains("windowId") && (*r)["windowId"].is_number_integer())
      st->window = (*r)["windowId"].get<int64_t>();
  }
  return std::shared_ptr<Session>(new Session(std::move(st)));
}

Session::~Session() { s_->stop(); }

Result<Json> Session::Send(std::string_view method, const Json& params) { return s_->send(method, params); }

Value Session::Eval(std::string_view script) {
  auto r = s_->send("Runtime.evaluate",
                    Json{{"expression", std::string(script)}, {"awaitPromise", true}, {"returnByValue", true}});
  if (!r) return Value(r.error());
  return Value(dump(*r));
}

Status Session::Bind(const std::string& name, BindingFunc fn) {
  bool existed;
  {
    std::lock_guard lk(s_->mu);
    existed = s_->bindings.count(name) > 0;
    s_->bindings[name] = std::move(fn);
  }
  if (existed) return Ok();
  if (auto r = s_->send("Runtime.addBinding", Json{{"name", name}}); !r) {
    // Not bound in the page: a later Bind of the name has to try again.
    std::lock_guard lk(s_->mu);
    s_->bindings.erase(name);
    return Fail(r.error());
  }
  const std::string script = BindingScript(name);
  if (auto r = s_->send("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}}); !r)
    return Fail(r.error());
  return Eval(script).Err();
}

Status Session::Kill() { return s_->kill(); }

const std::shared_ptr<Process>& Session::Browser() const { return s_->proc; }
const std::string& Session::TargetId() const { return s_->target; }
const std::string& Session::SessionId() const { return s_->session; }
int64_t Session::WindowId() const { return s_->window; }

std::string BindingScript(const std::string& name) {
  const std::string n = dump(Json(name));
  return "(() => {\n"
         "  const bindingName = " + n + ";\n"
         "  const binding = window[bindingName];\n"
         "  window[bindingName] = async (...args) => {\n"
         "    const me = window[bindingName];\n"
         "    let errors = me['errors'];\n"
         "    let callbacks = me['callbacks'];\n"
         "    if (!callbacks) { callbacks = new Map(); me['callbacks'] = callbacks; }\n"
         "    if (!errors) { errors = new Map(); me['errors'] = errors; }\n"
         "    const seq = (me['lastSeq'] || 0) + 1;\n"
         "    me['lastSeq'] = seq;\n"
         "    const promise = new Promise((resolve, reject) => {\n"
         "      callbacks.set(seq, resolve);\n"
         "      errors.set(seq, reject);\n"
         "    });\n"
         "    binding(JSON.stringify({name: bindingName, seq, args}));\n"
         "    return promise;\n"
         "  };\n"
         "})();\n";
}

}  // namespace tessivar::devtools
