// Reading small request bodies.

#include "server/request_body.h"

namespace palum::server {

bool HasBody(const httplib::Request& req) {
  return req.has_header("Content-Length") ||
         req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

int ReadSmallBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  httplib::Response& res, std::string& out, size_t cap) {
  if (!HasBody(req)) return 0;
  bool tooLarge = false;
  const bool ok = reader([&](const char* data, size_t size) {
    if (out.size() + size > cap) {
      tooLarge = true;
      return false;
    }
    out.append(data, size);
    return true;
  });
  if (tooLarge) return 413;
  if (!ok) return res.status > 0 ? res.status : 400;
  return 0;
}

}  // namespace palum::server
