// The library's one table of codes and texts, and the helpers that throw its exceptions.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "httpclient/http_tool.h"
#include "platform/text/codepage.h"

namespace Dovik {

namespace {

// Every code of the library with its text; the wide texts are built from these.
struct CodeText {
  // Looked up by equality, so each code appears once in the table.
  int32_t code;
  const char* text;
};
// Texts containing "%s" are formats that FormatMessage fills with an argument; without an
// argument, the "%s" is left literal in the message.
constexpr CodeText kCodeTexts[] = {
    {kHttpErrorNotSpecified, "Not specified"},
    {kHttpErrorUnexpected, "Unexpected error occurred."},
    {kHttpErrorIndexOutOfRange, "The index is out of range."},
    {kHttpErrorOutOfMemory, "Out of memory."},
    {kHttpErrorInvalidUrl, "The requested URL is not a valid URL."},
    {kHttpErrorPostNotStarted, "The post context is not started yet."},
    {kHttpErrorFileShortRead, "Couldn't read expected bytes from a file."},
    {kHttpErrorPostNotFinished, "The post context has not been finished yet."},
    {kHttpErrorInvalidPort, "The port number is not valid."},
    {kHttpErrorStdException, "std::exception occurred."},
    {kHttpErrorEncodedUrl, "The encoded URL is not valid."},
    {kHttpErrorUtf8Invalid, "The UTF8 string contains an invalid character."},
    {kHttpErrorArithmetic, "An unexpected arithmetic error has been occurred."},
    {kHttpErrorOverflow, "An arithmetic overflow error has been occurred."},
    {kHttpErrorDivideByZero, "An interger divide by zero exception has been occurred."},
    {kHttpErrorFileExists, "The file (%s) aleady exists."},
    {kHttpErrorQueryInfo, "::HttpQueryInfo failed."},
    {kHttpErrorReadFile, "::InternetReadFile failed."},
    {kHttpErrorOpen, "::InternetOpen failed."},
    {kHttpErrorConnect, "::InternetConnect failed."},
    {kHttpErrorOpenRequest, "::HttpOpenRequest failed."},
    {kHttpErrorAddHeaders, "::HttpAddRequestHeaders failed."},
    {kHttpErrorSendRequest, "::HttpSendRequest failed."},
    {kHttpErrorSendRequestEx, "::HttpSendRequestEx failed."},
    {kHttpErrorWriteFile, "::InternetWriteFile failed."},
    {kHttpErrorEndRequest, "::HttpEndRequest failed."},
    {kHttpErrorSetOption, "::InternetSetOption failed."},
    {kHttpErrorToNarrow, "::WideCharToMultiByte failed."},
    {kHttpErrorToWide, "::MultiByteToWideChar failed."},
    {kHttpErrorLocalRead, "::ReadFile failed."},
    {kHttpErrorLocalOpen, "OpenFile (::CreateFile) failed (\"%s\")."},
    {kHttpErrorLocalSeek, "::SetFilePointer failed."},
    {kHttpErrorLocalSize, "::GetFileSize failed (\"%s\")."},
    {kHttpErrorLocalWrite, "::WriteFile failed (\"%s\")."},
    {kHttpErrorUserDefined, "user-defined error message"},
};

// Each byte becomes one UTF-16 unit. This matches the text only for ASCII, which all of the
// table's texts are.
std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (const char* p = ascii; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// Without arg, the format is returned unchanged. With arg, kHttpErrorLocalOpen and "a.txt" give
// OpenFile (::CreateFile) failed ("a.txt"). A format without "%s" ignores arg, and a failing
// snprintf falls back to the bare format.
std::string FormatMessage(int32_t code, const char* arg) {
  const char* format = CHttpToolA::MessageForCode(code);
  if (!arg) return format;
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, arg);
  if (n < 0) return format;
  return buffer;  // snprintf keeps the first 511 characters of a longer result
}

}  // namespace

// Codes from 1000 up map to the user-defined text, so 1234 reads "user-defined error message". A
// code that is not in the table gives "".
const char* CHttpToolA::MessageForCode(int32_t code) noexcept {
  // Every code from 1000 up is the caller's own.
  const int32_t key = code >= kHttpErrorUserDefined ? kHttpErrorUserDefined : code;
  for (const CodeText& entry : kCodeTexts)
    if (entry.code == key) return entry.text;
  return "";
}

void CHttpToolA::ThrowException(int32_t code) {
  // Uses the code's text unformatted and carries no platform error.
  throw httpclientexceptionA(MessageForCode(code), code, 0);
}

void CHttpToolA::ThrowException(int32_t code, uint32_t win32Error, const char* arg) {
  // The formatted text is a temporary, so the exception takes its own copy of it.
  throw httpclientexceptionA(FormatMessage(code, arg).c_str(), code, win32Error);
}

void CHttpToolA::ThrowException(const char* text, int32_t code) {
  // The caller's text replaces the table's text for the given code.
  throw httpclientexceptionA(text, code, 0);
}

// The wide table is built once, on the first call, from the narrow table; the language makes that
// initialisation thread-safe. It is never freed, so the returned pointers stay valid for the rest
// of the program.
const char16_t* CHttpToolW::MessageForCode(int32_t code) noexcept {
  static const auto* table = [] {
    auto* wide = new std::vector<std::pair<int32_t, std::u16string>>;
    for (const CodeText& entry : kCodeTexts) wide->emplace_back(entry.code, Widen(entry.text));
    return wide;
  }();
  const int32_t key = code >= kHttpErrorUserDefined ? kHttpErrorUserDefined : code;
  for (const auto& [c, text] : *table)
    if (c == key) return text.c_str();
  return u"";
}

void CHttpToolW::ThrowException(int32_t code) {
  throw httpclientexceptionW(MessageForCode(code), code, 0);
}

// Without arg, the widened table text is used. With arg, the message is formatted as narrow text
// and then converted from the system code page. If that conversion fails, the exception is still
// thrown, with the right code but with no text, so ErrorMessage then reads "NULL".
void CHttpToolW::ThrowException(int32_t code, uint32_t win32Error, const char* arg) {
  const std::u16string text = Widen(FormatMessage(code, nullptr).c_str());
  if (!arg) throw httpclientexceptionW(text.c_str(), code, win32Error);
  // The argument is a narrow text of the system code page.
  std::u16string formatted;
  try {
    formatted = plat::text::ToUtf16(FormatMessage(code, arg));
  } catch (...) {
    throw httpclientexceptionW(nullptr, code, win32Error);
  }
  throw httpclientexceptionW(formatted.c_str(), code, win32Error);
}

// A null text, or one that fails to convert, gives an exception with no text but with the given
// code.
void CHttpToolW::ThrowException(const char* text, int32_t code) {
  std::optional<std::u16string> wide;
  try {
    if (text) wide = plat::text::ToUtf16(text);
  } catch (...) {
    wide.reset();
  }
  throw httpclientexceptionW(wide ? wide->c_str() : nullptr, code, 0);
}

}  // namespace Dovik
