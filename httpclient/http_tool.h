// The library's lowest layer: the code table and throwing helpers (http_errors.cpp), checked
// wrappers of the internet service (http_tool.cpp), and code pages, local files, content-type
// sniffing and boundaries (http_tool_local.cpp). Checked arithmetic is in checked_math.h.
// Leans on platform/inet (HTTP calls), platform/files, platform/system (sniffing),
// platform/com (GUIDs) and platform/text (code pages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "httpclient/checked_math.h"
#include "httpclient/exception.h"
#include "platform/files/files.h"
#include "platform/inet/internet.h"
#include "platform/text/codepage.h"

namespace Dovik {

using HINTERNET = plat::inet::Handle;

// A local file as the library holds it. Null means "no handle"; kInvalidFileHandle means the
// file could not be opened (such a file is sent as an empty part).
struct LocalFile {
  plat::files::FileHandle handle;
};
using FileHandle = LocalFile*;
inline FileHandle const kInvalidFileHandle = reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1));

// Code pages the library refuses: it walks narrow texts by the lead bytes of a double-byte code
// page, and produces UTF-8 only in the encoder.
using plat::text::kCodePageUtf8;
constexpr uint32_t kCodePageUtf7 = 65000;
constexpr uint32_t kCodePageSystem = 0;

class CHttpToolA {
 public:
  static const char* MessageForCode(int32_t code) noexcept;

  [[noreturn]] static void ThrowException(int32_t code);
  // The code's message formatted with arg (when given) into at most 511 characters.
  [[noreturn]] static void ThrowException(int32_t code, uint32_t win32Error,
                                          const char* arg = nullptr);
  [[noreturn]] static void ThrowException(const char* text, int32_t code = kHttpErrorNotSpecified);

  static std::optional<std::string> Unicode2Ansi(const char16_t* text, uint32_t codePage);

  static HINTERNET OpenConnection(HINTERNET hInternet, const char* szServerAddr, uint16_t port,
                                  const char* userName, const char* password);
  static HINTERNET OpenRequest(HINTERNET hConnection, const char* verb, const char* szObjectName,
                               uint32_t flags, const char* referrer);
  static void SendRequestEx(HINTERNET hRequest, uint64_t totalBytes);
  // Writes all cbyBuff bytes, going on after partial writes.
  static void InternetWriteFile(HINTERNET hRequest, const void* pbyBuff, uint32_t cbyBuff);
  static void EndRequest(HINTERNET hRequest);
  static std::string GetStatusText(HINTERNET hRequest);
  // One value of a response header; index (optional) advances to the next occurrence.
  static std::optional<std::string> GetHeader(HINTERNET hRequest, const char* szName,
                                              uint32_t* index);
  static void AddHeader(HINTERNET hRequest, const char* szName, const char* value);
  // Numeric options take a 4-byte buffer; the proxy account options take a text.
  static void SetOption(HINTERNET handle, uint32_t option, const void* buffer, uint32_t length);

  // Opens for reading; kInvalidFileHandle (never a throw) when the file cannot be opened or is
  // not a regular file.
  static FileHandle OpenFile(const char* szFilePath);
  static void CloseFile(FileHandle hFile) noexcept;
  // The whole size, 64-bit; 605 when it cannot be measured.
  static uint64_t GetFileSize(FileHandle hFile, const char* szFilePath);
  // Bytes read into buffer (fewer only at the end of the file); 602 on a failed read.
  static uint32_t ReadFile(FileHandle hFile, void* buffer, uint32_t length);
  static std::string GetMimeType(FileHandle hFile, uint32_t codePage);
  // "----ZENTA-" + 32 hex digits of a fresh GUID + "-", or nothing when no GUID can be made.
  static std::optional<std::string> NewBoundary();
};

class CHttpToolW {
 public:
  static const char16_t* MessageForCode(int32_t code) noexcept;

  [[noreturn]] static void ThrowException(int32_t code);
  [[noreturn]] static void ThrowException(int32_t code, uint32_t win32Error,
                                          const char* arg = nullptr);
  [[noreturn]] static void ThrowException(const char* text, int32_t code = kHttpErrorNotSpecified);

  static std::optional<std::u16string> Ansi2Unicode(const char* text, uint32_t codePage);
  static std::optional<std::string> Unicode2Ansi(const char16_t* text, uint32_t codePage);
  // Sniffs the first 256 bytes and moves the file back to its start.
  static std::string GetMimeType(FileHandle hFile, uint32_t codePage);
};

}  // namespace Dovik
