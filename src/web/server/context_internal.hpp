// The context's state over the HTTP library's request and response; only the server and the
// context see it.
#pragma once

#include <httplib.h>

#include <map>
#include <optional>

#include "web/server/connection.hpp"
#include "web/server/context.hpp"

namespace tessivar::server {

struct ContextImpl {
  ContextImpl(const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader* rd)
      : req(rq), res(rs), reader(rd) {}
  ~ContextImpl();

  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader;  // null when the library read the body already

  std::string rawPath, rawQuery;
  std::multimap<std::string, std::string, std::less<>> query;
  Params params;
  std::string acceptEncoding, range;

  bool bodyConsumed = false;
  bool bodyFailed = false;
  bool replied = false;
  bool formParsed = false;
  Status formStatus;
  std::multimap<std::string, std::string, std::less<>> bodyValues;       // url-encoded body
  std::multimap<std::string, std::string, std::less<>> multipartValues;  // multipart fields
  std::multimap<std::string, FormFile, std::less<>> files;

  bool bodyRead = false;
  std::string body;

  ClientWatch* watch = nullptr;  // the server's, for requests that stop when their client goes
  int fd = -1;
  std::vector<uint64_t> watchTokens;

  std::optional<uint64_t> bodyLimit;                         // the whole body, when a handler set one
  std::map<std::string, uint64_t, std::less<>> partLimits;   // form parts by name

  // Whether the declared length (Content-Length) is over limit; a length past 64 bits is.
  bool declaredOver(uint64_t limit) const;

  void drain();
};

// Parses a query string into decoded pairs ("+" is a blank).
void ParseQuery(std::string_view q, std::multimap<std::string, std::string, std::less<>>& out);

}  // namespace tessivar::server
