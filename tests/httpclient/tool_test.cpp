// The library's lowest layer: code table, exceptions and their messages, argument checks,
// checked arithmetic, boundaries and content-type sniffing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "httpclient/client.h"
#include "httpclient/encoder.h"
#include "httpclient/http_tool.h"
#include "tests/fixtures/scratch_dir.h"

using namespace Dovik;

namespace {

// Runs f and returns the exception it throws (code -1 when it throws none).
template <typename F>
httpclientexceptionA Caught(F f) {
  // Only httpclientexceptionA is caught, so an exception of any other type escapes and fails the
  // calling test; the caught exception is returned by value.
  try {
    f();
  } catch (const httpclientexceptionA& e) {
    return e;
  }
  // Code -1 matches none of the codes the tests expect, so a call that does not throw fails the
  // code check, and its text "no exception" fails the message check.
  return httpclientexceptionA("no exception", -1, 0);
}

// The narrow and the wide table are checked against the same texts; 605 keeps its "%s" because the
// table holds the format, which ThrowException fills in later.
TEST(HttpTool, MessageForCode) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Not specified"},
      {102, "Out of memory."},
      {107, "The port number is not valid."},
      {113, "An interger divide by zero exception has been occurred."},
      {200, ""},
      {400, "::HttpQueryInfo failed."},
      {410, "::InternetSetOption failed."},
      {605, "::GetFileSize failed (\"%s\")."},
      {1000, "user-defined error message"},
      {1234, "user-defined error message"},
      // Codes that are not listed have no text, whatever their last two digits.
      {115, ""},
      {-5, ""},
      {300, ""},
      {500, ""},
      {502, ""},
      {700, ""},
      {706, ""},
      {999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CHttpToolA::MessageForCode(c.code), c.text);
    // Building the u16string from the char range widens byte by byte, which matches only because
    // every expected text is ASCII.
    EXPECT_EQ(std::u16string(CHttpToolW::MessageForCode(c.code)),
              std::u16string(c.text, c.text + std::strlen(c.text)));
  }
}

TEST(HttpTool, ThrownMessagesCodesAndPlatformErrors) {
  const std::string longPath(600, 'p');
  // Worked example: the prefix is 23 characters, so the first 511 characters of the prefix plus
  // 600 'p's keep 488 'p's and lose the closing quote, bracket and period.
  const std::string cut = ("::GetFileSize failed (\"" + longPath).substr(0, 511);
  // Every case throws while the array is built, before the loop starts; the code-only form leaves
  // Win32Error at 0, and the text form stores the caller's text unchanged with the given code.
  const struct {
    const char* name;
    httpclientexceptionA e;
    int32_t code;
    uint32_t win32;
    std::string message;
  } cases[] = {
      {"code only", Caught([] { CHttpToolA::ThrowException(104); }), 104, 0,
       "The post context is not started yet."},
      {"605 with the path", Caught([] { CHttpToolA::ThrowException(605, 2, "/tmp/a b.txt"); }),
       605, 2, "::GetFileSize failed (\"/tmp/a b.txt\")."},
      {"result cut at 511",
       Caught([&] { CHttpToolA::ThrowException(605, 5, longPath.c_str()); }), 605, 5, cut},
      {"text and code", Caught([] { CHttpToolA::ThrowException("some check", 0); }), 0, 0,
       "some check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.e.ErrorCode, c.code);
    EXPECT_EQ(c.e.Win32Error, c.win32);
    EXPECT_EQ(std::string(c.e.ErrorMessage()), c.message);
    // For the narrow type, what() hands back the same text as ErrorMessage().
    EXPECT_STREQ(c.e.what(), c.e.ErrorMessage());
  }
}

TEST(HttpTool, ExceptionSlots) {
  // A null message is stored as the text "NULL" rather than left null, so ErrorMessage() returns a
  // printable string here.
  httpclientexceptionA a(nullptr, 1, 0);
  EXPECT_STREQ(a.ErrorMessage(), "NULL");
  errmsg_exceptionA& base = a;
  // Setting the message through the errmsg_exceptionA base changes the message the derived object
  // reports.
  base.SetErrorMessage("changed");
  // The copy is taken after the change; resetting the original afterwards leaves the copy's
  // "changed" intact, so copies do not share message storage.
  httpclientexceptionA copy = a;
  a.SetErrorMessage(nullptr);
  EXPECT_STREQ(copy.what(), "changed");
  EXPECT_STREQ(a.what(), "NULL");

  try {
    // The wide variant widens the narrow path argument into its message, while what() reports the
    // type name, since what() can only return narrow text.
    CHttpToolW::ThrowException(605, 3, "/x");
  } catch (const httpclientexceptionW& w) {
    EXPECT_EQ(std::u16string(w.ErrorMessage()), u"::GetFileSize failed (\"/x\").");
    EXPECT_STREQ(w.what(), "httpclientexceptionW");
    EXPECT_EQ(w.Win32Error, 3u);
  }
  // The wide constructor maps null to u"NULL", as the narrow one does.
  httpclientexceptionW none(nullptr, 0, 0);
  EXPECT_EQ(std::u16string(none.ErrorMessage()), u"NULL");
}

TEST(HttpTool, ArgumentChecksRunFirstWithTheirTexts) {
  HINTERNET fake = reinterpret_cast<HINTERNET>(0x10);  // never reached: the checks come first
  char buf[4];
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { CHttpToolA::OpenConnection(nullptr, "h", 80, "", ""); },
       "CHttpToolA::OpenConnection: hInternet can not be NULL."},
      {[&] { CHttpToolA::OpenConnection(fake, "", 80, "", ""); },
       "CHttpToolA::OpenConnection: szServerAddr can not be an empty string."},
      {[&] { CHttpToolA::OpenRequest(fake, "POST", nullptr, 0, nullptr); },
       "CHttpToolA::OpenRequest: szObjectName can not be NULL."},
      {[&] { CHttpToolA::InternetWriteFile(fake, "x", 0); },
       "CHttpToolA::InternetWriteFile: cbyBuff can not be zero."},
      {[&] { CHttpToolA::GetFileSize(nullptr, "p"); },
       "CHttpToolA::GetFileSize: hFile can not be NULL."},
      {[&] { CHttpToolA::GetHeader(fake, nullptr, nullptr); },
       "CHttpToolA::GetHeader: szName can not be NULL."},
      {[&] { CHttpToolA::Unicode2Ansi(u"x", 65001); },
       "CHttpToolA::Unicode2Ansi: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
       "parameter."},
      {[&] { CHttpToolA::GetMimeType(nullptr, 0); },
       "CHttpToolA::GetMimeType: hFile can not be NULL."},
      {[&] { CHttpEncoderA::_AnsiCharToUtf8Char(nullptr, "a", 0); },
       "CHttpEncoderA::_AnsiCharToUtf8Char: szUtf8Char and szAnsiChar can not be NULL."},
      {[&] { CHttpEncoderA::_UrlEncodeLen(nullptr); }, "_UrlEncodeLen: szStr can not be NULL."},
      {[&] { CHttpEncoderA::UrlEncodeA(nullptr, "a", false, 0); },
       "CHttpEncoderA::UrlEncodeA: szBuff can not be NULL."},
      {[&] { CHttpClientT().OpenConnection(nullptr, "http://h/", "", ""); },
       "CHttpClientT::OpenConnection: hInternet can not be NULL."},
      {[&] { CHttpClientT().AddHeader("X", ""); },
       "CHttpClientT::AddHeader: szValue can not be an empty string."},
      // Line breaks inside a header would let the caller's text start header lines of its own.
      {[&] { CHttpClientT().AddHeader("X", "a\r\nInjected: 1"); },
       "CHttpClientT::AddHeader: szValue can not contain CR or LF."},
      {[&] { CHttpClientT().AddHeader("X\nY", "a"); },
       "CHttpClientT::AddHeader: szName can not contain CR or LF."},
      // The internet layer would refuse such names later, or cut "X-A: injected" to "X-A".
      {[&] { CHttpClientT().AddHeader("X-A: injected", "a"); },
       "CHttpClientT::AddHeader: szName is not a valid header name."},
      {[&] { CHttpClientT().AddHeader(" \t ", "a"); },
       "CHttpClientT::AddHeader: szName is not a valid header name."},
      {[&] { CHttpClientT().AddHeader(" X-A", "a"); },
       "CHttpClientT::AddHeader: szName is not a valid header name."},
      {[&] { CHttpToolA::AddHeader(fake, "Range", "bytes=1-\n"); },
       "CHttpToolA::AddHeader: value can not contain CR or LF."},
      {[&] { (void)buf; CHttpClientT().Proceed(8192); }, "The post context is not started yet."},
  };
  // Each case must throw; a call that returns instead would come back from Caught as "no
  // exception" with code -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const httpclientexceptionA e = Caught(c.call);
    EXPECT_STREQ(e.ErrorMessage(), c.text);
    // Argument checks throw with code 0, while Proceed before the post context is started throws
    // code 104 with that code's table text.
    EXPECT_EQ(e.ErrorCode, std::string(c.text) == "The post context is not started yet." ? 104 : 0);
  }
}

TEST(HttpTool, CheckedArithmetic) {
  // Adding 1 to 0xFFFFFFFE lands exactly on the 32-bit maximum, so it passes; one more wraps and
  // throws code 112.
  EXPECT_EQ(CheckedAdd(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Caught([] { CheckedAdd(0xFFFFFFFFu, 1); }).ErrorCode, 112);
  // Going below zero is caught in the same way as going past the top.
  EXPECT_EQ(Caught([] { CheckedSub(1u, 2u); }).ErrorCode, 112);
  // Byte counts pass 4 GiB without a throw, and throw only past 64 bits.
  EXPECT_EQ(CheckedAdd(uint64_t{0xFFFFFFFF}, uint64_t{1}), 0x100000000ull);
  EXPECT_EQ(Caught([] { CheckedAdd(UINT64_MAX, uint64_t{1}); }).ErrorCode, 112);
  EXPECT_EQ(Caught([] { CheckedSub(uint64_t{1}, uint64_t{2}); }).ErrorCode, 112);
  // 0x10000 times 0x10000 is 2^32, one past what 32 bits hold, so the product throws.
  EXPECT_EQ(Caught([] { CheckedMul(0x10000u, 0x10000u); }).ErrorCode, 112);
  // Division by zero throws 113, the code whose table text names a divide by zero.
  EXPECT_EQ(Caught([] { CheckedDiv(1, 0); }).ErrorCode, 113);
}

TEST(HttpTool, NewBoundaryIsFreshAndWellFormed) {
  const auto a = CHttpToolA::NewBoundary();
  const auto b = CHttpToolA::NewBoundary();
  ASSERT_TRUE(a && b);
  // Two calls in a row give different values, so the boundary is generated fresh on each call.
  EXPECT_NE(*a, *b);
  // 43 = the 10-character prefix "----ZENTA-" + 32 hex digits + the closing '-'.
  ASSERT_EQ(a->size(), 43u);
  EXPECT_EQ(a->substr(0, 10), "----ZENTA-");
  EXPECT_EQ(a->back(), '-');
  // The 32 characters after the prefix are lowercase hexadecimal only.
  for (char c : a->substr(10, 32)) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << c;
  CHttpClientT client;
  // A new client already holds a boundary from the same generator, so GetBoundary() works straight
  // after construction.
  EXPECT_EQ(std::string(client.GetBoundary()).substr(0, 10), "----ZENTA-");
}

TEST(HttpTool, MimeTypeSniffsTheHeadAndRewinds) {
  // The bytes include zeros, so the content is built below with an explicit length (sizeof minus
  // the terminator) rather than read as a C string.
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0";
  palum::testing::ScratchDir dir("palum-mime");
  const struct {
    const char* name;
    std::string content;
    const char* type;
  } cases[] = {
      {"a.png", std::string(kPng, sizeof kPng - 1), "image/png"},
      {"a.txt", "plain words and more plain words\n", "text/plain"},
      {"empty.bin", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    // The temporary ofstream flushes and closes at the end of this statement, so the whole content
    // is on disk before OpenFile reads it.
    std::ofstream(path, std::ios::binary) << c.content;
    FileHandle f = CHttpToolA::OpenFile(path.c_str());
    ASSERT_NE(f, kInvalidFileHandle);
    EXPECT_EQ(CHttpToolA::GetMimeType(f, 0), c.type);
    // Seeking 0 from the current position returns that position; 0 shows that GetMimeType moved
    // back to the start after reading the head, so later reads of the body begin at byte 0.
    EXPECT_EQ(plat::files::SeekFile(f->handle, 0, plat::files::SeekFrom::Current), 0);
    // The size matches the written length, including 0 for the empty file, whose type falls back
    // to application/octet-stream.
    EXPECT_EQ(CHttpToolA::GetFileSize(f, path.c_str()), c.content.size());
    CHttpToolA::CloseFile(f);
    std::remove(path.c_str());
  }
  // Only regular files open: a folder would fail its reads, and a FIFO would block the open (one
  // is held open for writing here, so that a blocking open returns instead of hanging the test).
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK keeps this open itself from waiting.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  // A missing path, a folder and a FIFO must each come back as kInvalidFileHandle.
  for (const std::string& path : {dir.Path("missing"), dir.Dir(), fifo}) {
    SCOPED_TRACE(path);
    FileHandle f = CHttpToolA::OpenFile(path.c_str());
    EXPECT_EQ(f, kInvalidFileHandle);
    // CloseFile is handed the invalid handle here, so it must accept one without failing.
    CHttpToolA::CloseFile(f);
  }
  close(writer);
  std::remove(fifo.c_str());
  // An invalid handle gets the generic type instead of a throw, unlike GetFileSize below.
  EXPECT_EQ(CHttpToolA::GetMimeType(kInvalidFileHandle, 0), "application/octet-stream");
  const httpclientexceptionA e = Caught([] { CHttpToolA::GetFileSize(kInvalidFileHandle, "/gone"); });
  EXPECT_EQ(e.ErrorCode, 605);
  // The path is filled into the 605 format, and the platform error from the failed size query is
  // kept as a nonzero Win32Error.
  EXPECT_STREQ(e.ErrorMessage(), "::GetFileSize failed (\"/gone\").");
  EXPECT_NE(e.Win32Error, 0u);
}

}  // namespace
