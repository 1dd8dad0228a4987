// Pages in a real browser: Debian's chromium (headless) with palum.js, against the real
// palum-agent (its own port, registry, config, runtime and cache folders), palum-server and, as
// root, pyftpdlib on port 21 of a loopback address of its own. The pages are served by the
// driver's own small server, so they have an http origin. What a page saw is read from its alerts
// and its script; what the agent sent from its --events file; what arrived from the disk.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/text/codepage.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/browser.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/page_scenarios.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace palum::testing {

// What palum.js shows, and raises as ERROUT, when it cannot reach the agent or is refused.
inline const std::string kTextRefused = "Palum 에이전트가 이 사이트의 연결을 허용하지 않았습니다.";
inline const std::string kTextNotRunning =
    "Palum 에이전트에 연결할 수 없습니다. 이 컴퓨터에서 palum-agent 가 실행 중인지 확인한 뒤 페이지를 다시 여세요.";

// The name an uploaded file is stored by: the control sends names in the system code page, so on
// a system whose code page is not UTF-8 (PALUM_CODEPAGE=949) a Korean name's bytes are that code
// page's.
inline std::string StoredName(const std::string& utf8) { return plat::text::FromUtf8(utf8); }

// Whether the file holds exactly these bytes; on a difference, where it starts (not the bytes).
inline ::testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected) {
  const std::string got = ScratchDir::Slurp(path);
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

class BrowserTest : public ::testing::Test {
 protected:
  // Chromium resolves this name to loopback, as a name an attacker rebinds would.
  static constexpr const char* kRebindHost = "rebind.test";

  static void SetUpTestSuite() { StartSuite("chromium"); }
  static void TearDownTestSuite() { EndSuite(); }

  static void StartSuite(const std::string& which) {
    registry_ = new ScratchDir("palum-browser-registry");
    ::setenv("PALUM_REGISTRY", registry_->Path("registry").c_str(), 1);
    ChildProcess regsvr;
    ASSERT_TRUE(regsvr.Start({PALUM_REGSVR_BIN, "-s", PALUM_SO_PATH}));
    while (regsvr.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pages_ = new ScratchDir("palum-browser-pages");
    std::filesystem::copy_file(SourceFolder() + "/agent/palum.js", pages_->Path("palum.js"));
    browser_ = new Browser();
    std::vector<std::string> args;
    if (which == "chromium") args.push_back(std::string("--host-resolver-rules=MAP ") + kRebindHost + " 127.0.0.1");
    std::string error;
    ASSERT_TRUE(browser_->Launch(which, args, &error)) << which << ": " << error;
    const nlohmann::json port = browser_->Value({{"cmd", "serve"}, {"dir", pages_->Dir()}}, &error);
    ASSERT_TRUE(port.is_number()) << error;
    pagePort_ = port.get<int>();
  }
  static void EndSuite() {
    delete browser_;
    browser_ = nullptr;
    delete pages_;
    pages_ = nullptr;
    ::unsetenv("PALUM_REGISTRY");
    delete registry_;
    registry_ = nullptr;
  }

  void TearDown() override {
    if (browser_) LeavePage();
    StopAgent();
  }

  static std::string PageOrigin(const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(pagePort_);
  }
  static std::string PageUrl(const std::string& name, const std::string& host = "127.0.0.1") {
    return PageOrigin(host) + "/" + name;
  }
  std::string Site() const { return "http://127.0.0.1:" + std::to_string(site.Port()); }

  // Starts palum-agent on a free port with its own folders, headless, logging every event.
  bool StartAgent(std::vector<std::string> options) {
    options.insert(options.begin(), {"--events", EventsFile()});
    if (!agent_.Start(options)) return false;
    agentPort_ = agent_.Port();
    return true;
  }
  void StopAgent() { agent_.Stop(); }
  int AgentPort() const { return agentPort_; }
  std::string EventsFile() const { return runtime_.Path("events.jsonl"); }
  std::string DropsFolder() const { return cache_.Path("palum/drops"); }
  std::string ConfigText() const {
    return ScratchDir::Slurp(std::string(std::getenv("XDG_CONFIG_HOME")) + "/palum/agent.conf");
  }

  // An example page with the test's addresses written in, as the demo writes them.
  std::string Example(const std::string& file, const std::string& mode, const std::string& protocol,
                      const std::string& save = "") {
    std::string page = ScratchDir::Slurp(SourceFolder() + "/examples/" + file);
    auto replace = [&](const std::string& from, const std::string& to) {
      for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size()))
        page.replace(at, from.size(), to);
    };
    replace("@MODE@", mode);
    replace("@PROTOCOL@", protocol);
    replace("@SITE@", Site());
    replace("@SAVE@", save);
    replace("@AGENT_PORT@", std::to_string(agentPort_));
    pages_->Write(file, page);
    return PageUrl(file);
  }

  // A page of the test's own: the control in mode and protocol, palum.js before it.
  std::string WritePage(const std::string& name, const std::string& mode, const std::string& protocol,
                        const std::string& body, const std::string& params = "") {
    pages_->Write(name,
                  "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
                  "<script src=\"palum.js\" data-agent-port=\"" + std::to_string(agentPort_) + "\"></script>\n"
                  "</head><body>\n"
                  "<object id=\"ctl\" classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\" width=\"400\" height=\"90\">\n"
                  "<param name=\"Mode\" value=\"" + mode + "\">\n"
                  "<param name=\"Protocol\" value=\"" + protocol + "\">\n" + params +
                  "</object>\n<script>\nvar seen = [];\n"
                  "['LOGOUT','ERROUT','SUCCESS','Refresh'].forEach(function (name) {\n"
                  "  ctl.attachEvent(name, function () {\n"
                  "    seen.push(name + ' ' + Array.prototype.slice.call(arguments).join(' '));\n"
                  "  });\n"
                  "});\n</script>\n" + body + "\n</body></html>\n");
    return PageUrl(name);
  }

  // Opens the page and waits until palum.js has its answer from the agent (or has failed).
  ::testing::AssertionResult Open(const std::string& url) {
    std::string error;
    browser_->Value({{"cmd", "open"}, {"url", url}}, &error);
    if (!error.empty()) return ::testing::AssertionFailure() << "open " << url << ": " << error;
    return WaitFor("window.Palum && Palum.connection() != 'connecting'", 15000);
  }
  // Leaves the page, as closing its tab does.
  void LeavePage() { browser_->Command({{"cmd", "open"}, {"url", "about:blank"}}); }
  static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  nlohmann::json Eval(const std::string& js) {
    std::string error;
    nlohmann::json value = browser_->Value({{"cmd", "eval"}, {"js", js}}, &error, 120000);
    EXPECT_TRUE(error.empty()) << js << ": " << error;
    return value;
  }
  ::testing::AssertionResult WaitFor(const std::string& js, int timeoutMs = 30000) {
    std::string error;
    browser_->Value({{"cmd", "waitFor"}, {"js", js}, {"timeout", timeoutMs}}, &error, timeoutMs + 10000);
    if (error.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for " << js << ": " << error
                                         << "\nalerts: " << nlohmann::json(Alerts()).dump()
                                         << "\nconsole: " << Command("console").dump();
  }
  nlohmann::json Command(const std::string& cmd) {
    std::string error;
    return browser_->Value({{"cmd", cmd}}, &error);
  }
  // The alerts the page showed so far (each one accepted, as a person would).
  std::vector<std::string> Alerts() {
    nlohmann::json texts = Command("dialogs");
    std::vector<std::string> out;
    if (texts.is_array())
      for (const auto& text : texts) out.push_back(text.get<std::string>());
    return out;
  }
  // Waits until the page has shown an alert that starts with prefix.
  ::testing::AssertionResult WaitForAlert(const std::string& prefix, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& alert : Alerts())
        if (alert.rfind(prefix, 0) == 0) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionFailure() << "no alert \"" << prefix << "\" among " << nlohmann::json(Alerts()).dump();
  }
  ::testing::AssertionResult Drop(const std::vector<std::string>& files) {
    std::string error;
    browser_->Value({{"cmd", "drop"}, {"selector", "#ctl"}, {"files", files}}, &error);
    if (error.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "drop: " << error;
  }
  // A picture of the page as it shows, in the build folder's screenshots/ (as the desktop tests').
  void Screenshot(const std::string& name) {
    const char* binary = std::getenv("PALUM_BINARY_DIR");
    const std::string path = std::string(binary ? binary : ".") + "/screenshots/browser-" + name + ".png";
    std::string error;
    browser_->Value({{"cmd", "screenshot"}, {"path", path}}, &error);
    EXPECT_TRUE(error.empty()) << error;
  }

  // The events the agent sent to pages, Progress left out, as JSON lines.
  std::vector<std::string> AgentEvents() const {
    std::vector<std::string> events;
    std::istringstream in(ScratchDir::Slurp(EventsFile()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("{\"event\":\"Progress\"", 0) != 0) events.push_back(line);
    return events;
  }

  bool StartFtp(const std::string& address) {
    ftp = StartSiteFtp(site, address);
    return ftp != nullptr;
  }

  static inline ScratchDir* registry_ = nullptr;
  static inline ScratchDir* pages_ = nullptr;
  static inline Browser* browser_ = nullptr;
  static inline int pagePort_ = 0;

  SiteServer site;
  ScratchDir data{"palum-browser-data"};
  ScratchDir save{"palum-browser-save"};
  ScratchDir runtime_{"palum-browser-runtime"};
  ScratchDir cache_{"palum-browser-cache"};
  EnvScope runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Dir()};
  EnvScope cacheEnv_{"XDG_CACHE_HOME", cache_.Dir()};
  std::unique_ptr<ftptest::PyFtpServer> ftp;
  AgentProcess agent_;
  int agentPort_ = 0;
};

}  // namespace palum::testing
