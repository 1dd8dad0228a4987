// The code table, the throwing helpers and the checked wrappers of the internet service, local
// files, content-type sniffing (libmagic) and boundaries (libuuid).
#include "httpclient/http_tool.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/text/codepage.h"

namespace Dovik {
namespace inet = plat::inet;

namespace {

// The one table of messages; the wide table is built from it.
const char* const kGroup0[] = {"Not specified"};
const char* const kGroup100[] = {
    "Unexpected error occurred.",
    "The index is out of range.",
    "Out of memory.",
    "The requested URL is not a valid URL.",
    "The post context is not started yet.",
    "Couldn't read expected bytes from a file.",
    "The post context has not been finished yet.",
    "The port number is not valid.",
    "std::exception occurred.",
    "The encoded URL is not valid.",
    "The UTF8 string contains an invalid character.",
    "An unexpected arithmetic error has been occurred.",
    "An arithmetic overflow error has been occurred.",
    "An interger divide by zero exception has been occurred.",
    "The file (%s) aleady exists.",
};
const char* const kGroup200[] = {""};
const char* const kGroup400[] = {
    "::HttpQueryInfo failed.",        "::InternetReadFile failed.",
    "::InternetOpen failed.",         "::InternetConnect failed.",
    "::HttpOpenRequest failed.",      "::HttpAddRequestHeaders failed.",
    "::HttpSendRequest failed.",      "::HttpSendRequestEx failed.",
    "::InternetWriteFile failed.",    "::HttpEndRequest failed.",
    "::InternetSetOption failed.",
};
const char* const kGroup600[] = {
    "::WideCharToMultiByte failed.",
    "::MultiByteToWideChar failed.",
    "::ReadFile failed.",
    "OpenFile (::CreateFile) failed (\"%s\").",
    "::SetFilePointer failed.",
    "::GetFileSize failed (\"%s\").",
    "::WriteFile failed (\"%s\").",
};
const char* const kUserDefined = "user-defined error message";

template <size_t N>
const char* Pick(const char* const (&group)[N], int32_t index) {
  // Codes outside a group's list answer the empty text instead of reading past the table.
  return index >= 0 && static_cast<size_t>(index) < N ? group[index] : "";
}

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

std::string FileSystemPath(const char* path) {
  const uint32_t cp = plat::text::SystemCodePage();
  return cp == plat::text::kCodePageUtf8 ? std::string(path) : plat::text::ToUtf8(path, cp);
}

std::mutex& MagicMutex() {
  static std::mutex m;
  return m;
}

// libmagic's database is loaded once; a cookie is not safe for two threads at a time.
magic_t MagicCookie() {
  static magic_t cookie = [] {
    magic_t c = magic_open(MAGIC_MIME_TYPE);
    if (c && magic_load(c, nullptr) != 0) {
      magic_close(c);
      c = nullptr;
    }
    return c;
  }();
  return cookie;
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
  if (code >= 1000) return kUserDefined;
  const int32_t index = code % 100;
  if (code >= 600) return Pick(kGroup600, index);
  if (code >= 400) return Pick(kGroup400, index);
  if (code >= 200) return Pick(kGroup200, index);
  if (code >= 100) return Pick(kGroup100, index);
  return Pick(kGroup0, index);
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
  if (std::strpbrk(szName, "\r\n"))
    ThrowException("CHttpToolA::AddHeader: szName can not contain CR or LF.");
  if (value && std::strpbrk(value, "\r\n"))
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
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come. Only regular files
  // can be sent; a folder or a device is a file that cannot be opened.
  const int fd = ::open(FileSystemPath(szFilePath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* file = new (std::nothrow) LocalFile{fd};
  if (!file) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return file;
}

void CHttpToolA::CloseFile(FileHandle hFile) noexcept {
  if (!hFile || hFile == kInvalidFileHandle) return;
  ::close(hFile->fd);
  delete hFile;
}

uint32_t CHttpToolA::GetFileSize(FileHandle hFile, const char* szFilePath) {
  if (!hFile) ThrowException("CHttpToolA::GetFileSize: hFile can not be NULL.");
  if (!szFilePath) ThrowException("CHttpToolA::GetFileSize: szFilePath can not be NULL.");
  struct stat st{};
  if (hFile == kInvalidFileHandle || ::fstat(hFile->fd, &st) != 0)
    ThrowException(kHttpErrorLocalSize, hFile == kInvalidFileHandle ? EBADF : errno, szFilePath);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull)
    ThrowException(kHttpErrorLocalSize, EFBIG, szFilePath);
  return static_cast<uint32_t>(st.st_size);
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
  uuid_t id;
  uuid_generate_random(id);
  // The GUID's first three members, then its eight final bytes.
  const uint32_t d1 = (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) |
                      (uint32_t{id[2]} << 8) | id[3];
  const unsigned d2 = (unsigned{id[4]} << 8) | id[5];
  const unsigned d3 = (unsigned{id[6]} << 8) | id[7];
  char text[44];
  const int n = std::snprintf(
      text, sizeof text, "----ZENTA-%.08x%.04x%.04x%.02x%.02x%.02x%.02x%.02x%.02x%.02x%.02x-",
      d1, d2, d3, id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  if (n != 43) return std::nullopt;
  return std::string(text, 43);
}

// ---- CHttpToolW ----

const char16_t* CHttpToolW::MessageForCode(int32_t code) noexcept {
  static const auto* table = [] {
    auto* wide = new std::vector<std::pair<int32_t, std::u16string>>;
    for (int32_t c : {0, 200, 1000}) wide->emplace_back(c, Widen(CHttpToolA::MessageForCode(c)));
    for (int32_t c = 100; c <= 114; ++c) wide->emplace_back(c, Widen(CHttpToolA::MessageForCode(c)));
    for (int32_t c = 400; c <= 410; ++c) wide->emplace_back(c, Widen(CHttpToolA::MessageForCode(c)));
    for (int32_t c = 600; c <= 606; ++c) wide->emplace_back(c, Widen(CHttpToolA::MessageForCode(c)));
    return wide;
  }();
  const int32_t key = code >= 1000 ? 1000 : code;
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
  ssize_t got;
  do {
    got = ::read(hFile->fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  if (got < 0) ThrowException(kHttpErrorLocalRead, static_cast<uint32_t>(errno));
  // The body is sent from the file's first byte.
  if (::lseek(hFile->fd, 0, SEEK_SET) != 0)
    ThrowException(kHttpErrorLocalSeek, static_cast<uint32_t>(errno));
  if (got == 0) return fallback;
  std::lock_guard<std::mutex> lock(MagicMutex());
  magic_t cookie = MagicCookie();
  const char* type = cookie ? magic_buffer(cookie, head, static_cast<size_t>(got)) : nullptr;
  return type && *type ? std::string(type) : fallback;
}

}  // namespace Dovik
