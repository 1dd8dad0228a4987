// Small request bodies read whole under a cap; large ones are streamed by their endpoints.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace palum::server {

// Forms and reports are small: anything larger is refused.
inline constexpr size_t kSmallBodyCap = 64 * 1024;

// Whether the request announces a body. One with neither Content-Length nor chunked encoding has
// none (the library would otherwise wait for the connection to close).
bool HasBody(const httplib::Request& req);

// Reads the body into out. Returns 0, or the status to answer: 413 over cap, else the library's
// (400 for a body cut short).
int ReadSmallBody(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res, std::string& out,
                  size_t cap = kSmallBodyCap);

}  // namespace palum::server
