// POST contexts against the recording server: exact bodies and heads on the wire, the payload
// steps, the statistics, the response reads, and faults that must leave nothing open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "httpclient/httpclient.h"
#include "platform/text/codepage.h"
#include "tests/fixtures/code_page_scope.h"
#include "tests/fixtures/http_post_driver.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/scratch_dir.h"

using namespace Dovik;
using palum_test::HttpRecorder;

namespace {

using palum::testing::CodePageScope;

// Each test that needs files on disk makes one of these; the base class gets the fixed prefix
// "palum-http", and the tests use its Write, Path and Dir.
struct TempDir : palum::testing::ScratchDir {
  TempDir() : ScratchDir("palum-http") {}
};

using palum_test::RunToResponse;
using palum_test::Step;

// Reads in 8191-byte pieces until ReadContent returns 0, which is the only stop condition, so a
// body longer than the buffer or sent in chunks comes back whole.
std::string ReadBody(CHttpResponseT& response) {
  std::string out;
  char buf[8191];
  while (uint32_t n = response.ReadContent(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// Matches the name exactly and case-sensitively, and only after a CRLF, so the request line and
// any header whose name merely ends in the same text never match. The value starts after CRLF,
// name, colon and space: for "Content-Length" found at `at`, start is at + 14 + 4. It returns
// "(none)" when the header is absent, so a test can assert absence with a plain string compare.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(PostWire, UrlEncodedBodyIsSortedByNameAndHeadIsExact) {
  HttpRecorder server;
  HttpRecorder::Answer answer;
  answer.body = "12345";
  answer.headers = {{"Content-Type", "text/plain"}};
  server.SetAnswer(answer);
  CHttpClientT client;
  // The value holds a space and still goes into the head as given, as the exact head below shows.
  client.AddHeader("X-Token", "t 1");
  // The parameters are added in reverse order, so "A=1&b=2" in the body shows sorting, not
  // arrival.
  client.AddParam("b", "2");
  client.AddParam("A", "1");
  // With false here the head carries "Cache-Control: no-cache"; EmptyContexts passes true and
  // expects no such header.
  client.StartPostContext(server.Url("/size.php?x=1").c_str(), false);

  // This is queried before any Proceed. The first parameter in sorted order, "A", is already
  // current, PostedCount already counts it, its value is 1 byte, and the whole body "A=1&b=2" is 7
  // bytes.
  CHttpPostStatT stat;
  client.QueryPostStat(stat);
  EXPECT_EQ(stat.PostedCount(), 1u);
  EXPECT_STREQ(stat.CurrParam(), "A");
  EXPECT_STREQ(stat.CurrFile(), "NULL");  // not a file parameter
  EXPECT_EQ(stat.CurrParamTotalByte(), 1u);
  EXPECT_EQ(stat.ActualTotalByte(), 7u);
  // Adding a parameter is refused while the context is active, and the exact message is checked;
  // ADD_FAILURE marks the case where no exception comes.
  try {
    client.AddParam("c", "3");
    ADD_FAILURE();
  } catch (const httpclientexceptionA& e) {
    EXPECT_STREQ(e.ErrorMessage(),
                 "CHttpClientT::AddParam: It is not allowed to call this method if the POST "
                 "context is active.");
  }

  // The nullptr means no step list is wanted here; FilePayloadGoesOutInRequestedSteps passes a
  // vector to get one.
  auto response = RunToResponse(client, nullptr);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 200u);
  EXPECT_STREQ(response->GetStatusText(), "OK");
  // GetContentLength returns true and fills the length when the answer carries Content-Length; 5
  // matches the five-byte body set above.
  uint64_t length = 0;
  EXPECT_TRUE(response->GetContentLength(length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ReadBody(*response), "12345");
  // Waits until the recorder holds one request before reading it, so the check does not race the
  // server.
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto request = server.Requests().at(0);
  // Header order is fixed: Host with the recorder's port, then the client's defaults, then the
  // added header, and last the body's type and length.
  EXPECT_EQ(request.head, "POST /size.php?x=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                          "User-Agent: Palum Client Class\r\n"
                          "Accept: */*\r\n"
                          "Cache-Control: no-cache\r\n"
                          "X-Token: t 1\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 7\r\n\r\n");
  EXPECT_EQ(request.body, "A=1&b=2");
}

// Each row gives the system code page, whether UTF-8 is asked for, the name and value in that code
// page, and the encoded body. Under 949 with UTF-8 off, the code-page bytes are escaped as they
// are. With UTF-8 on, and in both 65001 rows, the UTF-8 bytes are escaped. A space becomes '+'.
TEST(PostWire, UrlEncodedKoreanTextsInBothCodePages) {
  const struct {
    uint32_t codePage;
    bool useUtf8;
    std::string name, value, body;
  } cases[] = {
      {949, true, "\xB0\xA1", "\xC7\xD1 v", "%EA%B0%80=%ED%95%9C+v"},
      {949, false, "\xB0\xA1", "\xC7\xD1 v", "%B0%A1=%C7%D1+v"},
      {65001, true, "\xEA\xB0\x80", "\xED\x95\x9C v", "%EA%B0%80=%ED%95%9C+v"},
      {65001, false, "\xEA\xB0\x80", "\xED\x95\x9C v", "%EA%B0%80=%ED%95%9C+v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + (c.useUtf8 ? " utf8" : " code page"));
    CodePageScope cp(c.codePage);
    HttpRecorder server;
    CHttpClientT client;
    client.SetUseUtf8(c.useUtf8);
    client.AddParam(c.name.c_str(), c.value.c_str());
    // With both no-encode flags the space and '&' go out raw. The expected body puts this pair
    // first, then the separating '&', so the value's '&' and the separator stand side by side.
    client.AddParam("raw", "a b&", PARAM_NOENCODE_NAME | PARAM_NOENCODE_VALUE);
    client.StartPostContext(server.Url("/").c_str());
    ASSERT_TRUE(RunToResponse(client, nullptr, 3));
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests()[0];
    const std::string expected = "raw=a b&&" + c.body;
    EXPECT_EQ(request.body, expected);
    // Content-Length must count the encoded bytes, not the source text. For the 949 code-page row
    // that is 9 bytes of "raw=a b&&" plus 15 of "%B0%A1=%C7%D1+v", which gives 24.
    EXPECT_EQ(HeaderValue(request.head, "Content-Length"), std::to_string(expected.size()));
  }
}

// One client runs two contexts in turn, URL-encoded and then multipart, both with no parameters.
TEST(PostWire, EmptyContexts) {
  HttpRecorder server;
  CHttpClientT client;
  // URL-encoded without parameters: an empty body, the first step ends the request.
  client.StartPostContext(server.Url("/e").c_str(), true);
  EXPECT_TRUE(client.Proceed(8192));
  // Multipart without parameters: the closing line alone, in one step.
  client.StartUploadContext(server.Url("/m").c_str(), true);
  EXPECT_FALSE(client.Proceed(8192));
  // Only this second step reports the end, although the closing line already went out in the step
  // before.
  EXPECT_TRUE(client.Proceed(8192));
  ASSERT_TRUE(server.WaitForRequests(2));
  const auto requests = server.Requests();
  EXPECT_EQ(HeaderValue(requests[0].head, "Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
  // Passing true as the second start argument leaves Cache-Control out of the head.
  EXPECT_EQ(HeaderValue(requests[0].head, "Cache-Control"), "(none)");
  // The boundary of the last upload context can still be read after its request ended.
  const std::string b = client.GetBoundary();
  // With no parts the body still begins with the CRLF that would otherwise end the last part,
  // followed by the closing delimiter.
  EXPECT_EQ(requests[1].body, "\r\n--" + b + "--\r\n");
  EXPECT_EQ(HeaderValue(requests[1].head, "Content-Type"), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(HeaderValue(requests[1].head, "Content-Length"),
            std::to_string(requests[1].body.size()));
}

// Records the payload bytes and the bytes actually written by each Proceed, and checks them
// against the layout: the text part, the file's part header, the 20000-byte file in 8192-byte
// pieces, and then the closing line.
TEST(PostWire, FilePayloadGoesOutInRequestedSteps) {
  TempDir dir;
  const std::string path = dir.Write("big.bin", std::string(20000, 'x'));
  HttpRecorder server;
  CHttpClientT client;
  client.AddParam("f", path.c_str(), PARAM_FILE);
  client.AddParam("e", "");  // sorted first: an empty value
  client.StartUploadContext(server.Url("/up").c_str(), false);
  std::vector<Step> steps;
  ASSERT_TRUE(RunToResponse(client, &steps));
  const std::string b = client.GetBoundary();
  const std::string empty = "--" + b + "\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n";
  const std::string header = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" +
                             path + "\"\r\nContent-Type: text/plain\r\n\r\n";
  const std::string closing = "--" + b + "--\r\n";
  // Each entry is {file payload bytes, bytes written}. Here 20000 = 8192 + 8192 + 3616, and the
  // last payload step writes 3616 + 2 = 3618 bytes including the part's CRLF. The empty text part
  // has no payload, so its header and CRLF take one step of size + 2.
  const Step expected[] = {{0, static_cast<uint32_t>(empty.size() + 2)},  // header, CRLF at once
                           {0, static_cast<uint32_t>(header.size())},
                           {8192, 8192},
                           {8192, 8192},
                           {3616, 3618},  // the last payload step also writes CRLF
                           {0, static_cast<uint32_t>(closing.size())}};
  // The step counts must match before the entries are compared one by one; SCOPED_TRACE tags any
  // mismatch with its step index.
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].payload, expected[i].payload);
    EXPECT_EQ(steps[i].actual, expected[i].actual);
  }
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].body,
            empty + "\r\n" + header + std::string(20000, 'x') + "\r\n" + closing);
}

// Before any step the file parameter is already current, with its size of 20000 known and nothing
// sent.
TEST(PostWire, StatisticsRightAfterTheStartShowTheFirstParameter) {
  TempDir dir;
  const std::string path = dir.Write("s.bin", std::string(20000, 'x'));
  HttpRecorder server;
  CHttpClientT client;
  client.AddParam("f", path.c_str(), PARAM_FILE);
  client.StartUploadContext(server.Url("/up").c_str(), false);
  CHttpPostStatT stat;
  client.QueryPostStat(stat);
  EXPECT_EQ(stat.PostedCount(), 1u);
  EXPECT_EQ(stat.PostedFileCount(), 1u);
  EXPECT_STREQ(stat.CurrFile(), path.c_str());
  EXPECT_EQ(stat.CurrParamTotalByte(), 20000u);
  EXPECT_EQ(stat.ActualPostedByte(), 0u);
  // SetUseUtf8 is refused during an active context, like AddParam.
  EXPECT_THROW(client.SetUseUtf8(true), httpclientexceptionA);
  // Cancel returns true because there was a context to end.
  EXPECT_TRUE(client.CancelPostContext());
}

// The names and paths of the parts, in the system code page, as the test gives them.
struct MultipartCase {
  // Label used by SCOPED_TRACE.
  const char* name;
  // Code page that CodePageScope sets for the case.
  uint32_t codePage;
  // Passed to SetUseUtf8; when true, the expected names and values are the UTF-8 conversions of
  // the code-page texts.
  bool useUtf8;
  std::string fieldName;     // field name of the files, system code page
  std::string textName;      // name of the text parameter, system code page
  // Value of the text parameter, in the system code page.
  std::string textValue;
  std::string fileUtf8Name;  // file name on disk (UTF-8)
  std::string fileCpName;    // the same name in the system code page
};

// Sends two files under one field name and one text parameter in each code-page setting. The body
// is rebuilt by hand and compared byte for byte, and Content-Length must equal its size.
TEST(PostWire, MultipartLayoutAndContentLengthMatchTheBody) {
  const std::string gaUtf8 = "\xEA\xB0\x80", ga949 = "\xB0\xA1";        // 가
  const std::string hanUtf8 = "\xED\x95\x9C", han949 = "\xC7\xD1";      // 한
  // In the 949 rows the file on disk has a UTF-8 name but the client gets the code-page name, so
  // the contents appear in the body only if the client converts the path to open it.
  const MultipartCase cases[] = {
      {"ASCII", 65001, false, "upfile[]", "_setparam_", "upfile", "a.txt", "a.txt"},
      {"UTF-8 system, use UTF-8", 65001, true, "file" + gaUtf8, hanUtf8, gaUtf8 + " v",
       hanUtf8 + ".txt", hanUtf8 + ".txt"},
      {"UTF-8 system, code page texts", 65001, false, "file" + gaUtf8, hanUtf8, gaUtf8,
       hanUtf8 + ".txt", hanUtf8 + ".txt"},
      {"949, use UTF-8", 949, true, "file" + ga949, han949, ga949 + " v", hanUtf8 + ".txt",
       han949 + ".txt"},
      {"949, code page texts", 949, false, "file" + ga949, han949, ga949, hanUtf8 + ".txt",
       han949 + ".txt"},
      // Quotes and line breaks in names must not end the quoted text or start a header line.
      {"hostile names", 65001, false, "f\"ie\r\nX: 1", "n\"", "v", "q\"\r\nInjected: 1.txt",
       "q\"\r\nInjected: 1.txt"},
  };
  for (const MultipartCase& c : cases) {
    SCOPED_TRACE(c.name);
    CodePageScope cp(c.codePage);
    TempDir dir;
    const std::string first = "first file\n";
    const std::string second = "second file, a little longer\n";
    dir.Write(c.fileUtf8Name, first);
    dir.Write("b.txt", second);
    const std::string firstPath = dir.Path(c.fileCpName);
    const std::string secondPath = dir.Path("b.txt");

    HttpRecorder server;
    CHttpClientT client;
    client.SetUseUtf8(c.useUtf8);
    client.AddParam(c.fieldName.c_str(), firstPath.c_str(), PARAM_FILE);
    client.AddParam(c.textName.c_str(), c.textValue.c_str());
    client.AddParam(c.fieldName.c_str(), secondPath.c_str(), PARAM_FILE);
    client.StartUploadContext(server.Url("/up").c_str(), false);
    ASSERT_TRUE(RunToResponse(client, nullptr, 7));
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests()[0];

    // Converts a code-page text to UTF-8 only when the case asks for UTF-8; otherwise the bytes go
    // on the wire as given.
    auto u8 = [&](const std::string& s) {
      return c.useUtf8 ? plat::text::ToUtf8(s, c.codePage) : s;
    };
    // Rebuilds what the client writes inside quotes. After the UTF-8 step, '"', CR and LF become
    // %22, %0D and %0A, so a hostile name can neither close the quoted text nor start a header
    // line. Every other byte passes unchanged.
    auto quoted = [&](const std::string& s) {
      std::string out;
      for (char ch : u8(s)) {
        if (ch == '"') out += "%22";
        else if (ch == '\r') out += "%0D";
        else if (ch == '\n') out += "%0A";
        else out += ch;
      }
      return out;
    };
    const std::string b = client.GetBoundary();
    // A readable file's part names the full path as given, uses text/plain, and ends its content
    // with CRLF.
    auto filePart = [&](const std::string& path, const std::string& content) {
      return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + quoted(c.fieldName) +
             "\"; filename=\"" + quoted(path) + "\"\r\nContent-Type: text/plain\r\n\r\n" +
             content + "\r\n";
    };
    // Sorted by name, the two files keep their order under their one name.
    const std::string textPart = "--" + b + "\r\nContent-Disposition: form-data; name=\"" +
                                 quoted(c.textName) + "\"\r\n\r\n" + u8(c.textValue) + "\r\n";
    // The client's own comparison decides whether the text part comes first, so the expectation
    // follows the map's order for names in any code page.
    const bool textFirst = CHttpClientMapT::Compare(c.textName, c.fieldName) < 0;
    // Both files share one name and stay in the order they were added.
    const std::string files = filePart(firstPath, first) + filePart(secondPath, second);
    const std::string expected =
        (textFirst ? textPart + files : files + textPart) + "--" + b + "--\r\n";
    EXPECT_EQ(request.body, expected);
    // complete is true here, while CancelClosesWhatTheContextOpened expects false after cancelling
    // mid-body.
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(HeaderValue(request.head, "Content-Length"), std::to_string(expected.size()));
    // The hostile row's "Injected" text must not reach the head; in the body it appears only
    // inside escaped quotes.
    EXPECT_EQ(request.head.find("Injected"), std::string::npos);
  }
}

// A file part whose path names a missing file, a folder, or a byte with no character in the code
// page is still sent. It has empty content and Content-Type application/octet-stream, and the
// request completes without an exception.
TEST(PostWire, PathsThatCannotBeReadGoOutAsEmptyParts) {
  TempDir dir;
  // In 949, 0x80 is no character: the path names no file, least of all "a?b", which a lossy
  // conversion would make of it.
  dir.Write("a?b", "the other file");
  const struct {
    const char* name;
    uint32_t codePage;
    std::string path;
  } cases[] = {
      {"missing file", 65001, dir.Path("missing.txt")},
      {"folder", 65001, dir.Dir()},
      {"byte of no character", 949, dir.Dir() + "/a\x80" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodePageScope cp(c.codePage);
    HttpRecorder server;
    CHttpClientT client;
    client.AddParam("f", c.path.c_str(), PARAM_FILE);
    client.StartUploadContext(server.Url("/up").c_str(), false);
    ASSERT_TRUE(RunToResponse(client, nullptr));
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests()[0];
    const std::string b = client.GetBoundary();
    // With an empty payload, the part's closing CRLF directly follows the blank line that ends its
    // header.
    const std::string expected = "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" +
                                 c.path + "\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--" +
                                 b + "--\r\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(HeaderValue(request.head, "Content-Length"), std::to_string(expected.size()));
  }
}

// A file parameter without a path goes out as an empty part with an empty file name; while it
// is current the statistics show no file.
TEST(PostWire, FileParameterWithoutAPathShowsNoFile) {
  HttpRecorder server;
  CHttpClientT client;
  // The path is null while the parameter is still flagged as a file.
  client.AddParam("f", nullptr, PARAM_FILE);
  client.StartUploadContext(server.Url("/up").c_str(), false);
  // The loop checks the statistics at the start and again after one step, which sends the part
  // header without ending the request.
  for (int step = 0; step < 2; ++step) {  // right after the start, then with its header sent
    SCOPED_TRACE(step);
    CHttpPostStatT stat;
    client.QueryPostStat(stat);
    EXPECT_STREQ(stat.CurrParam(), "f");
    // CurrFile reads "NULL" and CurrParamIsFile is false, yet FileCount and PostedFileCount still
    // count the parameter as a file.
    EXPECT_STREQ(stat.CurrFile(), "NULL");
    EXPECT_FALSE(stat.CurrParamIsFile());
    EXPECT_EQ(stat.FileCount(), 1u);
    EXPECT_EQ(stat.PostedFileCount(), 1u);
    if (step == 0) {
      // This must not end the request, or the second pass would inspect a finished context.
      ASSERT_FALSE(client.Proceed(8192));
    }
  }
  ASSERT_TRUE(RunToResponse(client, nullptr));
  ASSERT_TRUE(server.WaitForRequests(1));
  const std::string b = client.GetBoundary();
  EXPECT_EQ(server.Requests()[0].body,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST(PostWire, ResponseHeadersAndBody) {
  HttpRecorder server;
  HttpRecorder::Answer answer;
  answer.kind = HttpRecorder::Answer::Kind::Raw;
  // The answer has two Set-Cookie headers and a chunked body with one 3-byte chunk, and no
  // Content-Length.
  answer.raw = "HTTP/1.1 201 Made It\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
               "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  server.SetAnswer(answer);
  CHttpClientT client;
  client.StartPostContext(server.Url("/").c_str());
  auto response = RunToResponse(client, nullptr);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 201u);
  EXPECT_STREQ(response->GetStatusText(), "Made It");
  // The index counts same-named headers from 0 in arrival order, and the name matches regardless
  // of case. An index past the last one, or an absent name, gives nullptr.
  EXPECT_STREQ(response->GetHeader("Set-Cookie", 1), "b=2");
  EXPECT_STREQ(response->GetHeader("set-cookie", 0), "a=1");
  EXPECT_EQ(response->GetHeader("Set-Cookie", 5), nullptr);
  EXPECT_EQ(response->GetHeader("X-Missing"), nullptr);
  // A chunked answer has no length, so GetContentLength returns false and leaves the argument
  // alone, as the sentinel 77 shows.
  uint64_t length = 77;
  EXPECT_FALSE(response->GetContentLength(length));
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(ReadBody(*response), "abc");
  char buf[16];
  // Once the body has ended, further reads keep returning 0.
  EXPECT_EQ(response->ReadContent(buf, sizeof buf), 0u);
  EXPECT_EQ(response->ReadContent(buf, sizeof buf), 0u);
}

TEST(PostWire, FaultsThrowTheirCodeAndLeaveNothingOpen) {
  TempDir dir;
  // A 1 MiB file shared by the cases that upload it.
  const std::string bigPath = dir.Write("big.bin", std::string(1 << 20, 'y'));
  uint16_t closedPort;
  {
    HttpRecorder gone;
    closedPort = gone.Port();
  }
  // The first exchange opens what libcurl keeps for the whole process.
  {
    HttpRecorder warm;
    CHttpClientT client;
    client.StartPostContext(warm.Url("/").c_str());
    // The result is ignored; this exchange runs so that what it opens is already counted before
    // the first case takes its baseline.
    RunToResponse(client, nullptr);
  }

  struct Case {
    const char* name;
    std::vector<int32_t> codes;  // a cut shows in a write, or in the end when buffers took all
    // Sets up and drives one fault; the loop catches the httpclientexceptionA it throws.
    std::function<void(CHttpClientT&, HttpRecorder&)> run;
  };
  const Case cases[] = {
      {"refused connection", {407},
       [&](CHttpClientT& c, HttpRecorder&) {
         c.AddParam("f", bigPath.c_str(), PARAM_FILE);
         c.StartUploadContext(("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str());
       }},
      {"server closes in the middle of the body", {408, 409},
       [&](CHttpClientT& c, HttpRecorder& s) {
         HttpRecorder::Answer a;
         a.kind = HttpRecorder::Answer::Kind::CloseAfterBytes;
         // The server closes after 3000 bytes, well inside the 1 MiB body.
         a.closeAfter = 3000;
         s.SetAnswer(a);
         c.AddParam("f", bigPath.c_str(), PARAM_FILE);
         c.StartUploadContext(s.Url("/").c_str());
         RunToResponse(c, nullptr);
       }},
      {"file shrinks while it is sent", {105},
       [&](CHttpClientT& c, HttpRecorder& s) {
         // Larger than what one read takes ahead: the shrink falls in bytes not yet read.
         const std::string path =
             dir.Write("shrinks.bin", std::string(4 * CHttpClientT::kReadAheadSize, 's'));
         c.AddParam("f", path.c_str(), PARAM_FILE);
         c.StartUploadContext(s.Url("/").c_str());
         c.Proceed(8192);  // part header
         c.Proceed(8192);  // first payload
         // The file is cut after the part header and the first payload step, so the client later
         // finds fewer bytes than it announced.
         ASSERT_EQ(truncate(path.c_str(), 10000), 0);
         RunToResponse(c, nullptr);
       }},
      {"file shrinks before its part starts", {105},
       [&](CHttpClientT& c, HttpRecorder& s) {
         const std::string path = dir.Write("early.bin", std::string(5000, 'e'));
         c.AddParam("f", path.c_str(), PARAM_FILE);
         // "a" sorts before "f", so at the start the text part is current and the file shrinks
         // before its own part begins.
         c.AddParam("a", "first");
         c.StartUploadContext(s.Url("/").c_str());
         ASSERT_EQ(truncate(path.c_str(), 100), 0);
         RunToResponse(c, nullptr);
       }},
      {"step with no context", {104}, [&](CHttpClientT& c, HttpRecorder&) { c.Proceed(8192); }},
      {"port 99999", {107},
       [&](CHttpClientT& c, HttpRecorder&) { c.StartPostContext("http://127.0.0.1:99999/"); }},
      {"port 8a", {107},
       [&](CHttpClientT& c, HttpRecorder&) { c.StartUploadContext("http://127.0.0.1:8a/"); }},
      {"only a scheme", {103}, [&](CHttpClientT& c, HttpRecorder&) { c.StartPostContext("http://"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts descriptors before the case; once the client and server are destroyed the count must
    // be back to this.
    const size_t before = palum_test::OpenDescriptorCount();
    {
      HttpRecorder server;
      CHttpClientT client;
      // -1 stays if nothing throws, and no case lists it, so a missing exception fails the check.
      int32_t code = -1;
      try {
        c.run(client, server);
      } catch (const httpclientexceptionA& e) {
        code = e.ErrorCode;
      }
      EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << code;
      CHttpPostStatT stat;
      client.QueryPostStat(stat);
      // After any fault the context is gone: the statistics are inactive and Cancel finds nothing
      // to end.
      EXPECT_FALSE(stat.IsActive());
      EXPECT_FALSE(client.CancelPostContext());
    }
    EXPECT_EQ(palum_test::OpenDescriptorCount(), before);
  }
}

TEST(PostWire, AnswersThatCannotBeTrustedEndThePost) {
  // 4294967496 is 2^32 + 200, so a reader that kept only 32 bits would see 200. The second answer
  // gives two conflicting Content-Length headers.
  for (const char* raw : {"HTTP/1.1 4294967496 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nab"}) {
    SCOPED_TRACE(raw);
    HttpRecorder server;
    HttpRecorder::Answer answer;
    answer.kind = HttpRecorder::Answer::Kind::Raw;
    answer.raw = raw;
    server.SetAnswer(answer);
    CHttpClientT client;
    client.AddParam("a", "1");
    client.StartPostContext(server.Url("/").c_str());
    int32_t code = -1;
    uint32_t platformError = 0;
    try {
      RunToResponse(client, nullptr);
    } catch (const httpclientexceptionA& e) {
      code = e.ErrorCode;
      platformError = e.Win32Error;
    }
    // Both answers end with kHttpErrorEndRequest carrying the platform's invalid-server-response
    // error, and leave no context to cancel.
    EXPECT_EQ(code, kHttpErrorEndRequest);
    EXPECT_EQ(platformError, plat::inet::kErrorInvalidServerResponse);
    EXPECT_FALSE(client.CancelPostContext());
  }
}

TEST(PostWire, CancelClosesWhatTheContextOpened) {
  TempDir dir;
  const std::string path = dir.Write("c.bin", std::string(50000, 'c'));
  const size_t before = palum_test::OpenDescriptorCount();
  {
    HttpRecorder server;
    CHttpClientT client;
    client.AddParam("f", path.c_str(), PARAM_FILE);
    client.StartUploadContext(server.Url("/").c_str());
    // A header step and then one payload step, so the request is in the middle of the 50000-byte
    // file when it is cancelled.
    client.Proceed(8192);
    client.Proceed(8192);
    EXPECT_TRUE(client.CancelPostContext());
    // A second cancel finds nothing and returns false.
    EXPECT_FALSE(client.CancelPostContext());
    ASSERT_TRUE(server.WaitForRequests(1));
    // The recorder marks the request incomplete because the body stopped short.
    EXPECT_FALSE(server.Requests()[0].complete);
  }
  // Cancelling and destroying must give back every descriptor the context opened.
  EXPECT_EQ(palum_test::OpenDescriptorCount(), before);
}

}  // namespace
