// The code table, the throwing helpers and the checked wrappers of the internet service, local
// files, content-type sniffing and boundaries, all through the platform layer.
#include "httpclient/http_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/guid.h"
#include "platform/files/files.h"
#include "platform/system/content_type.h"
#include "platform/text/codepage.h"
#include "platform/text/line_break.h"

namespace Dovik {
namespace inet = plat::inet;
namespace files = plat::files;

namespace {

// Every code of the library with its text; the wide texts are built from these.
struct CodeText {
  int32_t code;
  const char* text;
};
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

std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (const char* p = ascii; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

uint32_t ResolveCodePage(uint32_t codePage) {
  return codePage == kCodePageSystem ? plat::text::SystemCodePage() : codePage;
}

bool RefusedCodePage(uint32_t codePage) {
  return codePage == kCodePageUtf8 || codePage == kCodePageUtf7;
}

std::string FormatMessage(int32_t code, const char* arg) {
  const char* format = CHttpToolA::MessageForCode(code);
  if (!arg) return format;
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, arg);
  if (n < 0) return format;
  return buffer;  // snprintf keeps the first 511 characters of a longer result
}

}  // namespace

uint32_t CheckedAdd(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_add_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
uint32_t CheckedSub(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_sub_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
uint32_t CheckedMul(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_mul_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
uint32_t CheckedDiv(uint32_t a, uint32_t b) {
  if (b == 0) CHttpToolA::ThrowException(kHttpErrorDivideByZero);
  return a / b;
}

// ---- CHttpToolA ----

const char* CHttpToolA::MessageForCode(int32_t code) noexcept {
  // Every code from 1000 up is the caller's own.
  const int32_t key = code >= kHttpErrorUserDefined ? kHttpErrorUserDefined : code;
  for (const CodeText& entry : kCodeTexts)
    if (entry.code == key) return entry.text;
  return "";
}

void CHttpToolA::ThrowException(int32_t code) {
  throw httpclientexceptionA(MessageForCode(code), code, 0);
}

void CHttpToolA::ThrowException(int32_t code, uint32_t win32Error, const char* arg) {
  throw httpclientexceptionA(FormatMessage(code, arg).c_str(), code, win32Error);
}

void CHttpToolA::ThrowException(const char* text, int32_t code) {
  throw httpclientexceptionA(text, code, 0);
}

std::optional<std::string> CHttpToolA::Unicode2Ansi(const char16_t* text, uint32_t codePage) {
  if (RefusedCodePage(codePage))
    ThrowException(
        "CHttpToolA::Unicode2Ansi: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  if (!text) return std::nullopt;
  try {
    return plat::text::FromUtf16(text, ResolveCodePage(codePage));
  } catch (const std::bad_alloc&) {
    ThrowException(kHttpErrorOutOfMemory);
  }
}

HINTERNET CHttpToolA::OpenConnection(HINTERNET hInternet, const char* szServerAddr,
                                     uint16_t port, const char* userName, const char* password) {
  if (!hInternet) ThrowException("CHttpToolA::OpenConnection: hInternet can not be NULL.");
  if (!szServerAddr) ThrowException("CHttpToolA::OpenConnection: szServerAddr can not be NULL.");
  if (!*szServerAddr)
    ThrowException("CHttpToolA::OpenConnection: szServerAddr can not be an empty string.");
  HINTERNET h = inet::Connect(hInternet, szServerAddr, port, userName, password,
                              inet::kServiceHttp, 0, 0);
  if (!h) ThrowException(kHttpErrorConnect, inet::GetLastError());
  return h;
}

HINTERNET CHttpToolA::OpenRequest(HINTERNET hConnection, const char* verb,
                                  const char* szObjectName, uint32_t flags,
                                  const char* referrer) {
  if (!hConnection) ThrowException("CHttpToolA::OpenRequest: hConnection can not be NULL.");
  if (!szObjectName) ThrowException("CHttpToolA::OpenRequest: szObjectName can not be NULL.");
  if (!*szObjectName)
    ThrowException("CHttpToolA::OpenRequest: szObjectName can not be an empty string.");
  const char* accept[] = {"*/*", nullptr};
  HINTERNET h = inet::HttpOpenRequest(hConnection, verb, szObjectName, "HTTP/1.1", referrer,
                                      accept, flags, 0);
  if (!h) ThrowException(kHttpErrorOpenRequest, inet::GetLastError());
  return h;
}

void CHttpToolA::SendRequestEx(HINTERNET hRequest, uint32_t totalBytes) {
  if (!hRequest) ThrowException("CHttpToolA::SendRequestEx: hRequest can not be NULL.");
  if (!inet::HttpSendRequestEx(hRequest, totalBytes))
    ThrowException(kHttpErrorSendRequestEx, inet::GetLastError());
}

void CHttpToolA::InternetWriteFile(HINTERNET hRequest, const void* pbyBuff, uint32_t cbyBuff) {
  if (!hRequest) ThrowException("CHttpToolA::InternetWriteFile: hRequest can not be NULL.");
  if (!pbyBuff) ThrowException("CHttpToolA::InternetWriteFile: pbyBuff can not be NULL.");
  if (cbyBuff == 0) ThrowException("CHttpToolA::InternetWriteFile: cbyBuff can not be zero.");
  const auto* bytes = static_cast<const unsigned char*>(pbyBuff);
  uint32_t done = 0;
  while (done < cbyBuff) {
    uint32_t written = 0;
    if (!inet::WriteFile(hRequest, bytes + done, cbyBuff - done, &written))
      ThrowException(kHttpErrorWriteFile, inet::GetLastError());
    // A write that takes nothing would repeat forever.
    if (written == 0) ThrowException(kHttpErrorWriteFile, inet::kErrorConnectionAborted);
    done += written;
  }
}

void CHttpToolA::EndRequest(HINTERNET hRequest) {
  if (!hRequest) ThrowException("CHttpToolA::EndRequest: hRequest can not be NULL.");
  if (!inet::HttpEndRequest(hRequest)) ThrowException(kHttpErrorEndRequest, inet::GetLastError());
}

std::string CHttpToolA::GetStatusText(HINTERNET hRequest) {
  if (!hRequest) ThrowException("CHttpToolA::GetStatusText: hRequest can not be NULL.");
  uint32_t length = 0;
  if (!inet::HttpQueryInfo(hRequest, inet::kQueryStatusText, nullptr, &length, nullptr) &&
      inet::GetLastError() != inet::kErrorInsufficientBuffer)
    ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
  std::vector<char> buffer(length + 1);
  length = static_cast<uint32_t>(buffer.size());
  if (!inet::HttpQueryInfo(hRequest, inet::kQueryStatusText, buffer.data(), &length, nullptr))
    ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
  return std::string(buffer.data(), length);
}

std::optional<std::string> CHttpToolA::GetHeader(HINTERNET hRequest, const char* szName,
                                                 uint32_t* index) {
  if (!hRequest) ThrowException("CHttpToolA::GetHeader: hRequest can not be NULL.");
  if (!szName) ThrowException("CHttpToolA::GetHeader: szName can not be NULL.");
  uint32_t local = 0;
  uint32_t* at = index ? index : &local;
  const uint32_t before = *at;
  const size_t nameLength = std::strlen(szName);
  std::vector<char> buffer(nameLength + 1);
  for (;;) {
    std::memcpy(buffer.data(), szName, nameLength + 1);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (inet::HttpQueryInfo(hRequest, inet::kQueryCustom, buffer.data(), &length, at))
      return std::string(buffer.data(), length);
    const uint32_t error = inet::GetLastError();
    *at = before;
    if (error == inet::kErrorHeaderNotFound) return std::nullopt;
    if (error != inet::kErrorInsufficientBuffer || length <= buffer.size())
      ThrowException(kHttpErrorQueryInfo, error);
    buffer.assign(std::max<size_t>(length, nameLength + 1), '\0');
  }
}

void CHttpToolA::AddHeader(HINTERNET hRequest, const char* szName, const char* value) {
  if (!hRequest) ThrowException("CHttpToolA::AddHeader: hRequest can not be NULL.");
  if (!szName) ThrowException("CHttpToolA::AddHeader: szName can not be NULL.");
  // A line break inside a name or value would start a header line of the caller's choosing.
  if (plat::text::HasLineBreak(szName))
    ThrowException("CHttpToolA::AddHeader: szName can not contain CR or LF.");
  if (value && plat::text::HasLineBreak(value))
    ThrowException("CHttpToolA::AddHeader: value can not contain CR or LF.");
  const std::string line = std::string(szName) + ": " + (value ? value : "") + "\r\n";
  if (!inet::HttpAddRequestHeaders(hRequest, line.c_str(), static_cast<uint32_t>(line.size()),
                                   inet::kAddRequestHeaderAdd))
    ThrowException(kHttpErrorAddHeaders, inet::GetLastError());
}

void CHttpToolA::SetOption(HINTERNET handle, uint32_t option, const void* buffer,
                           uint32_t length) {
  bool ok;
  if (option == inet::kOptionProxyUsername || option == inet::kOptionProxyPassword) {
    const char* text = static_cast<const char*>(buffer);
    ok = inet::SetOptionText(handle, option,
                             text ? std::string(text, strnlen(text, length)).c_str() : "");
  } else if (buffer && length == sizeof(uint32_t)) {
    uint32_t value;
    std::memcpy(&value, buffer, sizeof value);
    ok = inet::SetOption(handle, option, value);
  } else {
    inet::SetLastError(inet::kErrorInvalidParameter);
    ok = false;
  }
  if (!ok) ThrowException(kHttpErrorSetOption, inet::GetLastError());
}

FileHandle CHttpToolA::OpenFile(const char* szFilePath) {
  if (!szFilePath) ThrowException("CHttpToolA::OpenFile: szFilePath can not be NULL.");
  // Only regular files open: a folder would fail its reads, and a FIFO could block forever. A path
  // with bytes that are no character of the code page names no file.
  const files::FileHandle handle =
      files::OpenFile(szFilePath, files::Access::Read, files::Disposition::OpenExisting);
  if (handle == files::kInvalidFileHandle) return kInvalidFileHandle;
  auto* file = new (std::nothrow) LocalFile{handle};
  if (!file) {
    files::CloseFile(handle);
    files::SetLastError(ENOMEM);
    return kInvalidFileHandle;
  }
  return file;
}

void CHttpToolA::CloseFile(FileHandle hFile) noexcept {
  if (!hFile || hFile == kInvalidFileHandle) return;
  files::CloseFile(hFile->handle);
  delete hFile;
}

uint32_t CHttpToolA::GetFileSize(FileHandle hFile, const char* szFilePath) {
  if (!hFile) ThrowException("CHttpToolA::GetFileSize: hFile can not be NULL.");
  if (!szFilePath) ThrowException("CHttpToolA::GetFileSize: szFilePath can not be NULL.");
  if (hFile == kInvalidFileHandle) ThrowException(kHttpErrorLocalSize, EBADF, szFilePath);
  const int64_t size = files::FileSize(hFile->handle);
  if (size < 0)
    ThrowException(kHttpErrorLocalSize, static_cast<uint32_t>(files::LastError()), szFilePath);
  // Sizes and counts are 32-bit: a larger file would be announced with its low bits.
  if (static_cast<uint64_t>(size) >= 0xFFFFFFFFull)
    ThrowException(kHttpErrorLocalSize, EFBIG, szFilePath);
  return static_cast<uint32_t>(size);
}

uint32_t CHttpToolA::ReadFile(FileHandle hFile, void* buffer, uint32_t length) {
  if (!hFile || hFile == kInvalidFileHandle) ThrowException(kHttpErrorLocalRead, EBADF);
  const int64_t got = files::ReadFile(hFile->handle, buffer, length);
  if (got < 0) ThrowException(kHttpErrorLocalRead, static_cast<uint32_t>(files::LastError()));
  return static_cast<uint32_t>(got);
}

std::string CHttpToolA::GetMimeType(FileHandle hFile, uint32_t codePage) {
  if (!hFile) ThrowException("CHttpToolA::GetMimeType: hFile can not be NULL.");
  try {
    return CHttpToolW::GetMimeType(hFile, codePage);
  } catch (const httpclientexceptionW& e) {
    std::optional<std::string> text;
    try {
      text = plat::text::FromUtf16(e.ErrorMessage());
    } catch (...) {
    }
    httpclientexceptionA converted(text ? text->c_str() : nullptr, e.ErrorCode, e.Win32Error);
    throw converted;
  }
}

std::optional<std::string> CHttpToolA::NewBoundary() {
  const plat::com::GUID id = plat::com::NewGuid();
  const auto& d4 = id.data4;
  char text[44];
  const int n = std::snprintf(
      text, sizeof text, "----ZENTA-%.08x%.04x%.04x%.02x%.02x%.02x%.02x%.02x%.02x%.02x%.02x-",
      static_cast<unsigned>(id.data1), unsigned{id.data2}, unsigned{id.data3}, unsigned{d4[0]},
      unsigned{d4[1]}, unsigned{d4[2]}, unsigned{d4[3]}, unsigned{d4[4]}, unsigned{d4[5]},
      unsigned{d4[6]}, unsigned{d4[7]});
  if (n != 43) return std::nullopt;
  return std::string(text, 43);
}

// ---- CHttpToolW ----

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

void CHttpToolW::ThrowException(const char* text, int32_t code) {
  std::optional<std::u16string> wide;
  try {
    if (text) wide = plat::text::ToUtf16(text);
  } catch (...) {
    wide.reset();
  }
  throw httpclientexceptionW(wide ? wide->c_str() : nullptr, code, 0);
}

std::optional<std::u16string> CHttpToolW::Ansi2Unicode(const char* text, uint32_t codePage) {
  if (RefusedCodePage(codePage))
    ThrowException(
        "CHttpToolW::Ansi2Unicode: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  if (!text) return std::nullopt;
  try {
    return plat::text::ToUtf16(text, ResolveCodePage(codePage));
  } catch (const std::bad_alloc&) {
    ThrowException(kHttpErrorOutOfMemory);
  }
}

std::optional<std::string> CHttpToolW::Unicode2Ansi(const char16_t* text, uint32_t codePage) {
  if (RefusedCodePage(codePage))
    ThrowException(
        "CHttpToolW::Unicode2Ansi: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  if (!text) return std::nullopt;
  try {
    return plat::text::FromUtf16(text, ResolveCodePage(codePage));
  } catch (const std::bad_alloc&) {
    ThrowException(kHttpErrorOutOfMemory);
  }
}

std::string CHttpToolW::GetMimeType(FileHandle hFile, uint32_t codePage) {
  if (!hFile) ThrowException("CHttpToolW::GetMimeType: hFile can not be NULL.");
  if (RefusedCodePage(codePage))
    ThrowException(
        "CHttpToolW::GetMimeType: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  const std::string fallback = "application/octet-stream";
  if (hFile == kInvalidFileHandle) return fallback;
  unsigned char head[256];
  const int64_t got = files::ReadFile(hFile->handle, head, sizeof head);
  if (got < 0) ThrowException(kHttpErrorLocalRead, static_cast<uint32_t>(files::LastError()));
  // The body is sent from the file's first byte.
  if (files::SeekFile(hFile->handle, 0, files::SeekFrom::Begin) != 0)
    ThrowException(kHttpErrorLocalSeek, static_cast<uint32_t>(files::LastError()));
  const std::string type = plat::system::SniffContentType(head, static_cast<size_t>(got));
  return type.empty() ? fallback : type;
}

}  // namespace Dovik
