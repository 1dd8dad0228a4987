// What the HTTP transfer tests share: a fixture that runs whole jobs through a TransferEngine
// (its worker, its stages, the settings fetched from a palum-server) and records what reaches the
// control window, a second palum-server that serves and stores the files, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/notify.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "engine/transfer_engine.h"
#include "tests/fixtures/byte_pattern.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/notify_events.h"
#include "tests/fixtures/notify_recorder.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace palum::httptest {

using palum::testing::Err;
using palum::testing::Event;
using palum::testing::Log;
using palum::testing::NotifyRecorder;

// A palum-server that serves ROOT/files/ and stores into ROOT/uploads/, restartable on the same
// root (a new free port each time), and killable as a crash would end it.
class FileServer {
 public:
  explicit FileServer(std::vector<std::string> extra = {}) : extra_(std::move(extra)) {
    std::filesystem::create_directories(root_.Path("files"));
    std::filesystem::create_directories(root_.Path("uploads"));
    Start();
  }
  // port 0: a free port of the system's choice.
  void Start(uint16_t port = 0) {
    std::vector<std::string> args{"--root", root_.Dir(), "--listen",
                                  "127.0.0.1:" + std::to_string(port),
                                  "--request-log", log_.Path("requests.log")};
    args.insert(args.end(), extra_.begin(), extra_.end());
    server_ = std::make_unique<testing::ServerProcess>(args);
  }
  // SIGKILL: no orderly end, whatever was in flight is cut.
  void Kill() { server_->Kill(); }
  // Started again on the port it had: a client that retries finds it where it was.
  void Restart() { Start(Port()); }
  uint16_t Port() const { return server_->port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  std::string Served(const std::string& name, const std::string& content) const {
    return root_.Write("files/" + name, content);
  }
  std::string StoredPath(const std::string& name) const { return root_.Path("uploads/" + name); }
  std::string Stored(const std::string& name) const {
    return testing::ScratchDir::Slurp(StoredPath(name));
  }
  // One request as the request log tells it.
  struct Logged {
    std::string request;  // "METHOD TARGET"
    int status = 0;
    uint64_t bytes = 0;   // the answer's body bytes sent
  };
  // The requests answered so far, in the order their answers went out. The server logs a request
  // after its answer: with expected > 0, waits (at most 3 s) until that many are there.
  std::vector<Logged> Answered(size_t expected = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      std::vector<Logged> logged;
      std::istringstream in(testing::ScratchDir::Slurp(log_.Path("requests.log")));
      for (std::string line; std::getline(in, line);) {
        const size_t open = line.find('"');
        const size_t close = line.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) continue;
        Logged entry;
        const std::string request = line.substr(open + 1, close - open - 1);
        entry.request = request.substr(0, request.rfind(' '));
        std::istringstream rest(line.substr(close + 1));
        rest >> entry.status >> entry.bytes;
        logged.push_back(entry);
      }
      if (logged.size() >= expected || std::chrono::steady_clock::now() > deadline) return logged;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void ClearLog() const { std::ofstream(log_.Path("requests.log"), std::ios::trunc); }

 private:
  testing::ScratchDir root_{"palum-files"};
  testing::ScratchDir log_{"palum-files-log"};  // outside the root the server serves
  std::vector<std::string> extra_;
  std::unique_ptr<testing::ServerProcess> server_;
};

using palum::testing::Pattern;

// A scripted answer of a recording server.
inline palum_test::HttpRecorder::Answer Reply(
    int status, std::string reason, std::string body,
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  palum_test::HttpRecorder::Answer a;
  a.status = status;
  a.reason = std::move(reason);
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

class HttpJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    site.WriteSettings("[FTP]\nservip=127.0.0.1\nusername=u\npassword=p\nispassive=Y\n");
  }
  void TearDown() override {
    engine_.reset();
    ResetSettings();
  }

  static void ResetSettings() {
    g_settings.protocol = HTTP;
    g_settings.mode = DOWNLOAD;
    g_settings.upCeiling = 0;
    g_settings.downCeiling = 0;
    g_settings.recover = false;
    g_settings.utf8 = false;
    g_settings.uploadUrl.Set("");
    g_settings.savePath.Set("");
    g_settings.notifyWindow = 0;
    g_settings.retryCount = 0;
    g_settings.retryWaitMs = 0;
  }

  // A fresh engine whose free-space query answers freeBytes (nullopt: the query fails).
  TransferEngine& NewEngine(std::optional<uint64_t> freeBytes = uint64_t{1} << 40) {
    engine_.reset();
    TransferEngine::Stages stages = TransferEngine::DefaultStages();
    stages.freeSpace = [freeBytes](const std::string&) { return freeBytes; };
    engine_ = std::make_unique<TransferEngine>(stages);
    engine_->AttachWindow(recorder.window());
    return *engine_;
  }
  TransferEngine& Engine() { return engine_ ? *engine_ : NewEngine(); }

  void Upload(int32_t mode, const std::string& url) {
    g_settings.mode = mode;
    g_settings.uploadUrl.Set(url);
  }
  void Download(bool recover = false) {
    g_settings.mode = DOWNLOAD;
    g_settings.savePath.Set(local.Dir());
    g_settings.recover = recover;
  }

  void Run() { ASSERT_TRUE(recorder.RunJob(Engine())); }
  // Starts the job and calls during() between pumps until it returns true, then pumps to the end.
  template <class During>
  void RunWhile(During during) {
    recorder.Clear();
    ASSERT_TRUE(Engine().Start());
    ASSERT_TRUE(testing::PumpUntil([&] { return during() || recorder.dones == 2; },
                                   std::chrono::seconds(60)));
  }
  void FinishRun() {
    ASSERT_TRUE(testing::PumpUntil([&] { return recorder.dones == 2; },
                                   std::chrono::seconds(60)));
    Engine().Stop();
  }

  testing::SiteServer site;
  NotifyRecorder recorder;
  testing::ScratchDir local{"palum-http-local"};

 private:
  std::unique_ptr<TransferEngine> engine_;
};

}  // namespace palum::httptest
