// Pages run in the real palum-host binary, which creates the control from the built Palum.so
// through a registry of the test's own, against palum-server on a free port and, as root,
// pyftpdlib on port 21 of a loopback address of its own. Judged by the --events lines, what the
// page printed, the exit status and the bytes that arrived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/byte_pattern.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace {

using palum::testing::ChildProcess;
using palum::testing::Pattern;
using palum::testing::ScratchDir;
using palum::testing::SiteServer;

constexpr int kExitDone = 0;
constexpr int kExitScriptError = 1;

struct Outcome {
  int status = -1;  // exit status; -1 when it did not end in time or died of a signal
  std::string out;
  std::string err;
  std::vector<std::string> events;  // every event but Progress, in order
  size_t progressEvents = 0;
};

// Runs argv to its end (at most timeoutMs) with stdout and stderr in files of dir.
Outcome RunProgram(const std::vector<std::string>& argv, const ScratchDir& dir, int timeoutMs) {
  const std::string outPath = dir.Path("stdout.txt"), errPath = dir.Path("stderr.txt");
  Outcome run;
  run.status = ChildProcess().RunToEnd(argv, outPath, errPath, timeoutMs);
  run.out = ScratchDir::Slurp(outPath);
  run.err = ScratchDir::Slurp(errPath);
  return run;
}

std::string Event(const std::string& name, const std::string& args) {
  return "{\"event\":\"" + name + "\",\"args\":[" + args + "]}";
}
std::string Log(int code, const std::string& name) {
  return Event("LOGOUT", std::to_string(code) + ",\"" + name + "\"");
}
const std::string kRefresh = Event("Refresh", "");

class PageE2eTest : public ::testing::Test {
 protected:
  // One registry for the whole suite, made with the real registration tool.
  static void SetUpTestSuite() {
    registry_ = new ScratchDir("palum-e2e-registry");
    ::setenv("PALUM_REGISTRY", registry_->Path("registry").c_str(), 1);
    Outcome r = RunProgram({PALUM_REGSVR_BIN, "-s", PALUM_SO_PATH}, *registry_, 30000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    ::unsetenv("PALUM_REGISTRY");
    delete registry_;
    registry_ = nullptr;
  }

  std::string Site() const { return "http://127.0.0.1:" + std::to_string(site.Port()); }
  std::string Data(const std::string& name, const std::string& content) {
    return data.Write(name, content);
  }

  // A page with the control in mode and protocol, and script after it.
  std::string Page(const std::string& mode, const std::string& protocol, const std::string& body) {
    return pages.Write("page.html",
                       "<!DOCTYPE html><html><body>\n"
                       "<object id=\"ctl\" classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\" "
                       "width=\"400\" height=\"90\">\n"
                       "<param name=\"Mode\" value=\"" + mode + "\">\n"
                       "<param name=\"Protocol\" value=\"" + protocol + "\">\n"
                       "</object>\n" + body + "\n</body></html>\n");
  }

  Outcome Host(const std::string& page, std::vector<std::string> options) {
    std::vector<std::string> argv{PALUM_HOST_BIN, "--events", pages.Path("events.jsonl"),
                                  "--timeout", "120"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(page);
    ::unlink(pages.Path("events.jsonl").c_str());
    Outcome run = RunProgram(argv, pages, 150000);
    std::istringstream lines(ScratchDir::Slurp(pages.Path("events.jsonl")));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("{\"event\":\"Progress\"", 0) == 0)
        ++run.progressEvents;
      else
        run.events.push_back(line);
    }
    return run;
  }

  // Starts pyftpdlib on port 21 of address and names it in the site's settings. Needs root.
  bool StartFtp(const std::string& address) {
    site.WriteSettings("[FTP]\nservip=" + address + "\nusername=" + ftptest::PyFtpServer::kUser +
                       "\npassword=" + ftptest::PyFtpServer::kPassword + "\nispassive=Y\n");
    ftp = std::make_unique<ftptest::PyFtpServer>(address);
    ftp->SetPort(21);
    return ftp->Start() && ftp->port() == 21;
  }

  static ScratchDir* registry_;
  SiteServer site;
  ScratchDir data{"palum-e2e-data"};
  ScratchDir pages{"palum-e2e-page"};
  ScratchDir save{"palum-e2e-save"};
  std::unique_ptr<ftptest::PyFtpServer> ftp;
};

ScratchDir* PageE2eTest::registry_ = nullptr;

// Files added by the open-file dialog and by a drop go out in one upload: one multipart POST over
// HTTP, one stored file each over FTP.
// The server's reply (SUCCESS) is posted while status events are sent, so it may come before or
// after the last LOGOUT: it is compared apart from the others.
struct UploadCase {
  const char* protocol;
  const char* ftpAddress;  // empty for HTTP
  std::vector<std::string> events;
  std::vector<std::string> replies;
};

class UploadE2eTest : public PageE2eTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadE2eTest, DialogAndDroppedFilesArriveWhole) {
  const UploadCase& c = GetParam();
  const bool overFtp = *c.ftpAddress != '\0';
  if (overFtp && ::geteuid() != 0) {
    GTEST_SKIP() << "FTP on port 21 needs root";
  }
  if (overFtp) {
    ASSERT_TRUE(StartFtp(c.ftpAddress));
  }
  const std::string a = Pattern(4000, 'a'), b = Pattern(70000, 'b'), c2 = Pattern(1, 'c');
  Data("a.txt", a);
  Data("b one.bin", b);
  const std::string dropped = Data("c.txt", c2);
  const std::string page = Page(
      "UPLOAD", c.protocol,
      "<script>\n"
      "ctl.SetParam('_setparam_', 'upfile');\n"
      "ctl.SetUploadUrl('" + Site() + "/upload');\n"
      "</script>");
  Outcome r = Host(page, {"--open-files", data.Dir(), "--file", "a.txt", "--file", "b one.bin",
                      "--eval", "ctl.AddFile()", "--drop", dropped,
                      "--eval", "alert(ctl.GetTotalFileCount() + ' ' + ctl.GetTotalFileSize())",
                      "--eval", "ctl.Run()"});
  EXPECT_EQ(r.status, kExitDone) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "alert: 3 74001");
  std::vector<std::string> replies;
  std::erase_if(r.events, [&](const std::string& e) {
    if (e.rfind("{\"event\":\"SUCCESS\"", 0) != 0) return false;
    replies.push_back(e);
    return true;
  });
  EXPECT_EQ(r.events, c.events);
  EXPECT_EQ(replies, c.replies);
  const std::string stored = overFtp ? ftp->root() : site.Root() + "/uploads";
  EXPECT_EQ(ScratchDir::Slurp(stored + "/a.txt"), a);
  EXPECT_EQ(ScratchDir::Slurp(stored + "/b one.bin"), b);
  EXPECT_EQ(ScratchDir::Slurp(stored + "/c.txt"), c2);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, UploadE2eTest,
    ::testing::Values(
        UploadCase{"HTTP", "",
                   {kRefresh, Log(70031, ""), Log(70032, "c.txt")},
                   {Event("SUCCESS", "\"stored a.txt 4000\\nstored b one.bin 70000\\nstored c.txt 1\\n\"")}},
        UploadCase{"FTP", "127.0.42.1",
                   {kRefresh, Log(70031, "a.txt"), Log(70032, "a.txt"), Log(70031, "b one.bin"),
                    Log(70032, "b one.bin"), Log(70031, "c.txt"), Log(70032, "c.txt")},
                   {}}),
    [](const auto& info) { return std::string(info.param.protocol); });

// A download with bRecover continues a partial local copy from its end: the local bytes stay,
// the rest comes from the server. The local prefix differs from the server's on purpose, so a
// download that started over would show.
struct DownloadCase {
  const char* protocol;
  const char* ftpAddress;
  std::vector<std::string> events;
};

class DownloadE2eTest : public PageE2eTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadE2eTest, RecoverContinuesAPartialCopy) {
  const DownloadCase& c = GetParam();
  const bool overFtp = *c.ftpAddress != '\0';
  if (overFtp && ::geteuid() != 0) {
    GTEST_SKIP() << "FTP on port 21 needs root";
  }
  if (overFtp) {
    ASSERT_TRUE(StartFtp(c.ftpAddress));
  }
  const std::string served = overFtp ? ftp->root() : site.Root() + "/files";
  std::filesystem::create_directories(served);
  const std::string part = Pattern(90000, 'p'), whole = Pattern(7000, 'w');
  std::ofstream(served + "/part.bin", std::ios::binary) << part;
  std::ofstream(served + "/whole.bin", std::ios::binary) << whole;
  // A true part of the file: it is continued, not started again.
  const std::string local = part.substr(0, 30000);
  save.Write("part.bin", local);
  auto from = [&](const std::string& name) {
    return overFtp ? std::string() : Site() + "/files/" + name;
  };
  const std::string page = Page(
      "DOWNLOAD", c.protocol,
      "<script>\n"
      "ctl.strSavePath = '" + save.Dir() + "';\n"
      "ctl.bRecover = 'True';\n"
      "ctl.SetFile('" + from("part.bin") + "', 'part.bin', 0);\n"
      "ctl.SetFile('" + from("whole.bin") + "', 'whole.bin', 0);\n"
      "ctl.Run();\n"
      "alert('running ' + ctl.IsAlive());\n"
      "</script>");
  Outcome r = Host(page, {});
  EXPECT_EQ(r.status, kExitDone) << r.err;
  EXPECT_EQ(r.out, "alert: running 1\n");
  EXPECT_EQ(r.events, c.events);
  EXPECT_GE(r.progressEvents, 2u);  // one at each file's end, more while a slow one runs
  EXPECT_EQ(ScratchDir::Slurp(save.Path("part.bin")), part);
  EXPECT_EQ(ScratchDir::Slurp(save.Path("whole.bin")), whole);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, DownloadE2eTest,
    ::testing::Values(DownloadCase{"HTTP", "",
                                   {kRefresh, Log(70002, ""), Log(70003, "part.bin"),
                                    Log(70002, ""), Log(70003, "whole.bin")}},
                      DownloadCase{"FTP", "127.0.42.2",
                                   {kRefresh, Log(70002, ""), Log(70003, ""), Log(70002, ""),
                                    Log(70003, "")}}),
    [](const auto& info) { return std::string(info.param.protocol); });

// The person stops a resumable upload in its progress dialog; a second run of the page sends
// only what the server lacks, and the stored file is the local one.
TEST_F(PageE2eTest, AStoppedResumableUploadIsFinishedByASecondRun) {
  const std::string content = Pattern(400000, 'r');
  const std::string path = Data("big.bin", content);
  const std::string page = Page("UPLOADEX", "HTTP",
                                "<script>\n"
                                "ctl.SetUploadUrl('" + Site() + "/uploadex');\n"
                                "ctl.SetTraffic(100, 0);\n"
                                "</script>");
  Outcome first = Host(page, {"--drop", path, "--eval", "ctl.Run()", "--stop-after", "700"});
  EXPECT_EQ(first.status, kExitDone) << first.err;
  EXPECT_EQ(first.events,
            (std::vector<std::string>{Log(70031, "big.bin"), Log(70033, "big.bin")}));
  const std::string stored = site.Root() + "/uploads/big.bin";
  const std::string cut = ScratchDir::Slurp(stored);
  ASSERT_LT(cut.size(), content.size());
  EXPECT_EQ(cut, content.substr(0, cut.size()));

  Outcome second = Host(page, {"--drop", path, "--eval", "ctl.SetTraffic(0, 0); ctl.Run()"});
  EXPECT_EQ(second.status, kExitDone) << second.err;
  EXPECT_EQ(second.events,
            (std::vector<std::string>{Log(70031, "big.bin"), Log(70032, "big.bin")}));
  EXPECT_EQ(ScratchDir::Slurp(stored), content);
}

// The list refuses files over its count limit with the limit's message in ERROUT, and keeps the
// files it took.
TEST_F(PageE2eTest, AListOverItsCountLimitSaysSoAndKeepsWhatFits) {
  Data("a.txt", "a");
  Data("b.txt", "b");
  const std::string c = Data("c.txt", "c");
  const std::string page = Page("UPLOADEX", "HTTP", "<script>ctl.SetLimit(2, 0);</script>");
  Outcome r = Host(page, {"--open-files", data.Dir(), "--file", "a.txt", "--file", "b.txt", "--file",
                      "c.txt", "--eval", "ctl.AddFile()", "--drop", c,
                      "--eval", "alert(ctl.GetTotalFileCount())"});
  EXPECT_EQ(r.status, kExitDone) << r.err;
  EXPECT_EQ(r.out, "alert: 2\n");
  const std::string limit = Event("ERROUT", "0,\"2 개 이상 파일을 추가할 수 없습니다.\"");
  EXPECT_EQ(r.events, (std::vector<std::string>{limit, kRefresh, limit, kRefresh}));
}

// Handlers that throw are script errors of the page: they are reported and the exit status says
// so, but every event still comes and the job finishes.
TEST_F(PageE2eTest, AThrowingHandlerNeitherStopsTheJobNorLosesEvents) {
  std::filesystem::create_directories(site.Root() + "/files");
  const std::string a = Pattern(50000, 'a'), b = Pattern(3, 'b');
  std::ofstream(site.Root() + "/files/a.bin", std::ios::binary) << a;
  std::ofstream(site.Root() + "/files/b.bin", std::ios::binary) << b;
  const std::string page = Page(
      "DOWNLOAD", "HTTP",
      "<script for=\"ctl\" event=\"LOGOUT(code, msg)\">throw new Error('page fault ' + code);</script>\n"
      "<script>\n"
      "ctl.attachEvent('LOGOUT', function (code) { alert('seen ' + code); });\n"
      "ctl.strSavePath = '" + save.Dir() + "';\n"
      "ctl.SetFile('" + Site() + "/files/a.bin', 'a.bin', 0);\n"
      "ctl.SetFile('" + Site() + "/files/b.bin', 'b.bin', 0);\n"
      "ctl.Run();\n"
      "</script>");
  Outcome r = Host(page, {});
  EXPECT_EQ(r.status, kExitScriptError);
  EXPECT_EQ(r.out, "alert: seen 70002\nalert: seen 70003\nalert: seen 70002\nalert: seen 70003\n");
  EXPECT_NE(r.err.find("page.html:6: Error: page fault 70003"), std::string::npos) << r.err;
  EXPECT_EQ(r.events, (std::vector<std::string>{kRefresh, Log(70002, ""), Log(70003, "a.bin"),
                                                Log(70002, ""), Log(70003, "b.bin")}));
  EXPECT_EQ(ScratchDir::Slurp(save.Path("a.bin")), a);
  EXPECT_EQ(ScratchDir::Slurp(save.Path("b.bin")), b);
}

}  // namespace
