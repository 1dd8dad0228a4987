// The local side of the library's tool: code-page conversions, local files (through
// platform/files), content-type sniffing (platform/system) and multipart boundaries (a GUID from
// platform/com).
#include <cerrno>
#include <cstdio>
#include <new>

#include "httpclient/http_tool.h"
#include "platform/com/guid.h"
#include "platform/files/files.h"
#include "platform/system/content_type.h"
#include "platform/text/codepage.h"

namespace Dovik {
namespace files = plat::files;

namespace {

// Code page 0 stands for the system's current code page; every other value passes through as
// given.
uint32_t ResolveCodePage(uint32_t codePage) {
  return codePage == kCodePageSystem ? plat::text::SystemCodePage() : codePage;
}

// This is checked on the caller's value before ResolveCodePage, so 0 is not refused here even when
// the system code page is UTF-8.
bool RefusedCodePage(uint32_t codePage) {
  return codePage == kCodePageUtf8 || codePage == kCodePageUtf7;
}

// What every conversion of the tool checks around the conversion itself: a code page it takes
// (refusal is the text Tool throws otherwise), a text to convert, enough memory.
template <class Tool, class Convert>
auto CheckedConvert(const char* refusal, const void* text, uint32_t codePage, Convert convert)
    -> std::optional<decltype(convert(codePage))> {
  // The refusal comes before the null check, so a refused code page throws even for a null text,
  // which otherwise gives an empty result.
  if (RefusedCodePage(codePage)) Tool::ThrowException(refusal);
  if (!text) return std::nullopt;
  try {
    return convert(ResolveCodePage(codePage));
  } catch (const std::bad_alloc&) {
    // An allocation failure inside the conversion becomes the out-of-memory exception of the same
    // class (A or W) that refuses code pages, so each class raises only its own exception type.
    Tool::ThrowException(kHttpErrorOutOfMemory);
  }
}

}  // namespace

std::optional<std::string> CHttpToolA::Unicode2Ansi(const char16_t* text, uint32_t codePage) {
  return CheckedConvert<CHttpToolA>(
      "CHttpToolA::Unicode2Ansi: CP_UTF8 and CP_UTF7 can not be used for the CodePage parameter.",
      text, codePage, [text](uint32_t resolved) { return plat::text::FromUtf16(text, resolved); });
}

FileHandle CHttpToolA::OpenFile(const char* szFilePath) {
  // A null path throws; every failure after this point returns kInvalidFileHandle instead.
  if (!szFilePath) ThrowException("CHttpToolA::OpenFile: szFilePath can not be NULL.");
  // Only regular files open: a folder would fail its reads, and a FIFO could block forever. A path
  // with bytes that are no character of the code page names no file.
  const files::FileHandle handle =
      files::OpenFile(szFilePath, files::Access::Read, files::Disposition::OpenExisting);
  if (handle == files::kInvalidFileHandle) return kInvalidFileHandle;
  // The platform handle is wrapped in a heap LocalFile, so the library's FileHandle is a pointer
  // distinct from null and kInvalidFileHandle; CloseFile deletes it.
  auto* file = new (std::nothrow) LocalFile{handle};
  if (!file) {
    // Without the wrapper the platform handle would leak, so it is closed here. The last error is
    // set to ENOMEM, so a caller asking why the open failed sees the allocation failure rather
    // than an earlier error.
    files::CloseFile(handle);
    files::SetLastError(ENOMEM);
    return kInvalidFileHandle;
  }
  return file;
}

void CHttpToolA::CloseFile(FileHandle hFile) noexcept {
  // Null and kInvalidFileHandle own nothing, so closing either is a no-op.
  if (!hFile || hFile == kInvalidFileHandle) return;
  files::CloseFile(hFile->handle);
  delete hFile;
}

uint64_t CHttpToolA::GetFileSize(FileHandle hFile, const char* szFilePath) {
  if (!hFile) ThrowException("CHttpToolA::GetFileSize: hFile can not be NULL.");
  if (!szFilePath) ThrowException("CHttpToolA::GetFileSize: szFilePath can not be NULL.");
  // A file that failed to open reports a size error with EBADF and the path as the message
  // argument, rather than reading through the sentinel pointer.
  if (hFile == kInvalidFileHandle) ThrowException(kHttpErrorLocalSize, EBADF, szFilePath);
  const int64_t size = files::FileSize(hFile->handle);
  if (size < 0)
    ThrowException(kHttpErrorLocalSize, static_cast<uint32_t>(files::LastError()), szFilePath);
  return static_cast<uint64_t>(size);
}

uint32_t CHttpToolA::ReadFile(FileHandle hFile, void* buffer, uint32_t length) {
  // Null and the failed-open handle both raise a read error with EBADF before any handle is read.
  if (!hFile || hFile == kInvalidFileHandle) ThrowException(kHttpErrorLocalRead, EBADF);
  const int64_t got = files::ReadFile(hFile->handle, buffer, length);
  if (got < 0) ThrowException(kHttpErrorLocalRead, static_cast<uint32_t>(files::LastError()));
  return static_cast<uint32_t>(got);
}

std::string CHttpToolA::GetMimeType(FileHandle hFile, uint32_t codePage) {
  if (!hFile) ThrowException("CHttpToolA::GetMimeType: hFile can not be NULL.");
  try {
    // The work is done by the wide version; only its exception is translated here.
    return CHttpToolW::GetMimeType(hFile, codePage);
  } catch (const httpclientexceptionW& e) {
    std::optional<std::string> text;
    try {
      // If narrowing the message throws, the A exception is built with no text but keeps the code
      // and the platform error.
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
  // The boundary is 43 characters: 10 for the prefix, 8+4+4 hex digits for data1 to data3, 2 for
  // each of the eight data4 bytes (32 digits in all), and a closing "-". text holds 44 to fit
  // snprintf's terminating zero.
  const int n = std::snprintf(
      text, sizeof text, "----ZENTA-%.08x%.04x%.04x%.02x%.02x%.02x%.02x%.02x%.02x%.02x%.02x-",
      static_cast<unsigned>(id.data1), unsigned{id.data2}, unsigned{id.data3}, unsigned{d4[0]},
      unsigned{d4[1]}, unsigned{d4[2]}, unsigned{d4[3]}, unsigned{d4[4]}, unsigned{d4[5]},
      unsigned{d4[6]}, unsigned{d4[7]});
  // Any other count, including a negative one from an encoding error, gives no boundary rather
  // than a short one.
  if (n != 43) return std::nullopt;
  return std::string(text, 43);
}

std::optional<std::u16string> CHttpToolW::Ansi2Unicode(const char* text, uint32_t codePage) {
  return CheckedConvert<CHttpToolW>(
      "CHttpToolW::Ansi2Unicode: CP_UTF8 and CP_UTF7 can not be used for the CodePage parameter.",
      text, codePage, [text](uint32_t resolved) { return plat::text::ToUtf16(text, resolved); });
}

std::optional<std::string> CHttpToolW::Unicode2Ansi(const char16_t* text, uint32_t codePage) {
  return CheckedConvert<CHttpToolW>(
      "CHttpToolW::Unicode2Ansi: CP_UTF8 and CP_UTF7 can not be used for the CodePage parameter.",
      text, codePage, [text](uint32_t resolved) { return plat::text::FromUtf16(text, resolved); });
}

std::string CHttpToolW::GetMimeType(FileHandle hFile, uint32_t codePage) {
  if (!hFile) ThrowException("CHttpToolW::GetMimeType: hFile can not be NULL.");
  // The code page is refused here as in the converters, before the handle is looked at.
  if (RefusedCodePage(codePage))
    ThrowException(
        "CHttpToolW::GetMimeType: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  const std::string fallback = "application/octet-stream";
  // A file that failed to open is sent as an empty part, so it gets the generic type without a
  // read.
  if (hFile == kInvalidFileHandle) return fallback;
  unsigned char head[256];
  // Up to 256 bytes are read; a shorter file gives a smaller got, and only those bytes go to the
  // sniffer.
  const int64_t got = files::ReadFile(hFile->handle, head, sizeof head);
  if (got < 0) ThrowException(kHttpErrorLocalRead, static_cast<uint32_t>(files::LastError()));
  // The body is sent from the file's first byte.
  if (files::SeekFile(hFile->handle, 0, files::SeekFrom::Begin) != 0)
    ThrowException(kHttpErrorLocalSeek, static_cast<uint32_t>(files::LastError()));
  const std::string type = plat::system::SniffContentType(head, static_cast<size_t>(got));
  // An empty answer from the sniffer falls back to the generic binary type.
  return type.empty() ? fallback : type;
}

}  // namespace Dovik
