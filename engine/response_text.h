// Reading a server's answer as text: the diagnostics of its head on the debug channel (standard
// error, only while PALUM_DEBUG is set: a page host's output stays clean) and its body as text
// when the server says it is text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "httpclient/response.h"

namespace palum {

// Most bytes of a body read as text (zero bytes included); the rest of the answer is not read.
constexpr size_t kResponseTextCap = 64 * 1024;

// printf-style line on the debug channel; nothing when PALUM_DEBUG is not set.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when contentType starts with "text/", ignoring case.
bool IsTextContentType(const char* contentType);

// The status line and the usual headers on the debug channel.
void PrintResponseDiagnostics(Dovik::CHttpResponseT& response);

// The body as text (each chunk taken up to its first zero byte; at most kResponseTextCap bytes
// read) when the answer is text, else empty; the response is deleted. A library failure gives
// the empty text.
std::string ReadResponseText(std::unique_ptr<Dovik::CHttpResponseT> response);

}  // namespace palum
