// The library's exceptions: a message text (narrow or wide) and, for the client exceptions, the
// library's error code and the platform's last-error value at the failure.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace Dovik {

// The message is held as an owned copy. what() goes through the virtual ErrorMessage, so a
// subclass that overrides ErrorMessage also changes what().
class errmsg_exceptionA : public std::exception {
 public:
  errmsg_exceptionA() = default;
  // Copies the text; a null text leaves the exception without a message.
  explicit errmsg_exceptionA(const char* text) { SetMessageText(text); }
  errmsg_exceptionA(const errmsg_exceptionA&) = default;
  errmsg_exceptionA& operator=(const errmsg_exceptionA&) = default;
  ~errmsg_exceptionA() override = default;
  // Calls the virtual ErrorMessage, so the text shown is the most derived one.
  const char* what() const noexcept override { return ErrorMessage(); }
  // The text, or "NULL" when there is none.
  virtual const char* ErrorMessage() const noexcept;
  // Replaces the text; an absent text (or no memory for the copy) leaves none.
  virtual void SetErrorMessage(const char* text) noexcept { SetMessageText(text); }

 private:
  void SetMessageText(const char* text) noexcept;
  std::optional<std::string> message_;
};

class errmsg_exceptionW : public std::exception {
 public:
  errmsg_exceptionW() = default;
  explicit errmsg_exceptionW(const char16_t* text) { SetMessageText(text); }
  errmsg_exceptionW(const errmsg_exceptionW&) = default;
  errmsg_exceptionW& operator=(const errmsg_exceptionW&) = default;
  ~errmsg_exceptionW() override = default;
  // what() can only return narrow text, so it gives the class name; the wide message is read
  // through ErrorMessage.
  const char* what() const noexcept override { return "errmsg_exceptionW"; }
  virtual const char16_t* ErrorMessage() const noexcept;
  virtual void SetErrorMessage(const char16_t* text) noexcept { SetMessageText(text); }

 private:
  void SetMessageText(const char16_t* text) noexcept;
  std::optional<std::u16string> message_;
};

// ErrorCode and Win32Error are public fields that handlers read directly; a default-constructed
// exception carries 0 for both and no message.
class httpclientexceptionA : public errmsg_exceptionA {
 public:
  httpclientexceptionA() = default;
  // The text is copied by the base class; code and win32Error are stored as they are given.
  httpclientexceptionA(const char* text, int32_t code, uint32_t win32Error)
      : errmsg_exceptionA(text), ErrorCode(code), Win32Error(win32Error) {}
  ~httpclientexceptionA() override = default;
  const char* what() const noexcept override { return ErrorMessage(); }
  const char* ErrorMessage() const noexcept override { return errmsg_exceptionA::ErrorMessage(); }
  void SetErrorMessage(const char* text) noexcept override {
    errmsg_exceptionA::SetErrorMessage(text);
  }

  // One of HttpClientErrorCode, or any value from 1000 up, which the library treats as the
  // caller's own code.
  int32_t ErrorCode = 0;
  uint32_t Win32Error = 0;  // the platform's last error at the failure, 0 when none applies
};

class httpclientexceptionW : public errmsg_exceptionW {
 public:
  httpclientexceptionW() = default;
  // Same layout as httpclientexceptionA, but with a wide text.
  httpclientexceptionW(const char16_t* text, int32_t code, uint32_t win32Error)
      : errmsg_exceptionW(text), ErrorCode(code), Win32Error(win32Error) {}
  ~httpclientexceptionW() override = default;
  // Returns a fixed name, as the narrow std::exception interface cannot carry the wide message.
  const char* what() const noexcept override { return "httpclientexceptionW"; }
  const char16_t* ErrorMessage() const noexcept override {
    return errmsg_exceptionW::ErrorMessage();
  }
  void SetErrorMessage(const char16_t* text) noexcept override {
    errmsg_exceptionW::SetErrorMessage(text);
  }

  int32_t ErrorCode = 0;
  uint32_t Win32Error = 0;
};

// Error codes of the library (the texts are in the one table of http_tool.cpp).
enum HttpClientErrorCode : int32_t {
  kHttpErrorNotSpecified = 0,
  // Codes from 100 are the library's own checks, codes from 400 are failed calls of the internet
  // service, and codes from 600 are failed text conversions and local file operations.
  kHttpErrorUnexpected = 100,
  kHttpErrorIndexOutOfRange = 101,
  kHttpErrorOutOfMemory = 102,
  kHttpErrorInvalidUrl = 103,
  kHttpErrorPostNotStarted = 104,
  kHttpErrorFileShortRead = 105,
  kHttpErrorPostNotFinished = 106,
  kHttpErrorInvalidPort = 107,
  kHttpErrorStdException = 108,
  kHttpErrorEncodedUrl = 109,
  kHttpErrorUtf8Invalid = 110,
  kHttpErrorArithmetic = 111,
  kHttpErrorOverflow = 112,
  kHttpErrorDivideByZero = 113,
  kHttpErrorFileExists = 114,
  kHttpErrorQueryInfo = 400,
  kHttpErrorReadFile = 401,
  kHttpErrorOpen = 402,
  kHttpErrorConnect = 403,
  kHttpErrorOpenRequest = 404,
  kHttpErrorAddHeaders = 405,
  kHttpErrorSendRequest = 406,
  kHttpErrorSendRequestEx = 407,
  kHttpErrorWriteFile = 408,
  kHttpErrorEndRequest = 409,
  kHttpErrorSetOption = 410,
  kHttpErrorToNarrow = 600,
  kHttpErrorToWide = 601,
  kHttpErrorLocalRead = 602,
  kHttpErrorLocalOpen = 603,
  kHttpErrorLocalSeek = 604,
  kHttpErrorLocalSize = 605,
  kHttpErrorLocalWrite = 606,
  // Every code from 1000 up shares this text when it is looked up.
  kHttpErrorUserDefined = 1000,
};

}  // namespace Dovik
