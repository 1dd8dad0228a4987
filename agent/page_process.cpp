// The page process: the reader thread turns the page's messages into queued requests and spooled
// bytes; the UI thread runs the window layer's loop, in which the controls live.
#include "agent/page_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "agent/agent_log.h"
#include "agent/drop_spool.h"
#include "agent/page_session.h"
#include "agent/page_socket.h"
#include "host/user_actions.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/shell.h"

namespace palum::agent {

namespace {

// Page messages a page may send per second, after a first burst (pieces of dropped files are not
// counted: they are bounded by the socket). A page past it is read more slowly, never refused.
constexpr double kCallsPerSecond = 200;
constexpr double kCallBurst = 500;
// The piece size between two acknowledgements the page waits for.
constexpr uint64_t kAckEvery = 1024 * 1024;
// Once the page has gone, its controls have this long to wind down before the process ends.
constexpr auto kWindDown = std::chrono::seconds(30);
// How often the scripted user looks for a progress dialog to stop.
constexpr uint32_t kStopTickMs = 10;

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// The scripted user acts on no page here: it answers the control's dialogs and stops its progress
// dialogs; the page's own acts come over the socket.
class NoPage final : public host::UserTarget {
 public:
  plat::Hwnd ControlWindow() override { return 0; }
  void RunCode(const std::string&) override {}
  bool Occupied() override { return false; }
};

// Takes calls out of a bucket that fills at kCallsPerSecond; waits for one when it is empty.
class CallPace {
 public:
  void Take(const PageSocket& socket) {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      tokens_ = std::min(kCallBurst, tokens_ + std::chrono::duration<double>(now - last_).count() * kCallsPerSecond);
      last_ = now;
      if (tokens_ >= 1 || !socket.Alive()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tokens_ -= 1;
  }

 private:
  double tokens_ = kCallBurst;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void ReadPage(PageSocket& socket, PageSession& session, DropSpool& spool) {
  CallPace pace;
  std::map<uint32_t, uint64_t> acked;
  for (;;) {
    PageSocket::Message message;
    if (socket.Read(&message) != PageSocket::ReadResult::Message) break;
    if (message.kind == Opcode::Text) {
      pace.Take(socket);
      auto parsed = ParsePageMessage(message.data);
      if (!parsed) {
        socket.Close(kClosePolicy, "not a message of this agent");
        break;
      }
      // A file the page can no longer read: a job waiting for it must hear at once.
      if (parsed->value("op", nlohmann::json()) == "abandon") {
        const nlohmann::json token = parsed->value("token", nlohmann::json());
        if (token.is_number_unsigned() && token.get<uint64_t>() <= UINT32_MAX)
          session.PostDropDone(static_cast<uint32_t>(token.get<uint64_t>()), true);
        continue;
      }
      session.Post(std::move(*parsed), message.data.size());
      continue;
    }
    const auto piece = ParseDataPiece(message.data);
    if (!piece) {
      socket.Close(kClosePolicy, "not a message of this agent");
      break;
    }
    uint64_t received = 0;
    switch (spool.Write(piece->token, piece->offset, piece->bytes, &received)) {
      case DropSpool::Piece::Unknown:
        break;  // a file whose row went: its last pieces were still on their way
      case DropSpool::Piece::OutOfOrder:
        socket.Close(kClosePolicy, "a dropped file's piece out of order");
        break;
      case DropSpool::Piece::Failed:
        socket.SendText(nlohmann::json{{"op", "stop"}, {"token", piece->token}}.dump());
        session.PostDropDone(piece->token, true);
        break;
      case DropSpool::Piece::Taken:
        if (received - acked[piece->token] >= kAckEvery) {
          acked[piece->token] = received;
          socket.SendText(nlohmann::json{{"op", "ack"}, {"token", piece->token}, {"received", received}}.dump());
        }
        break;
      case DropSpool::Piece::Complete:
        acked.erase(piece->token);
        socket.SendText(nlohmann::json{{"op", "ack"}, {"token", piece->token}, {"received", received}}.dump());
        session.PostDropDone(piece->token, false);
        break;
    }
    if (!socket.Alive()) break;
  }
  AgentLog("page connection ended: %s", socket.Ending().c_str());
  session.PostClosed();
}

}  // namespace

const char* ConsentQuestion() {
  return "%s 의 웹 페이지가 이 컴퓨터의 Palum 으로 파일을 올리고 내려받으려 합니다.\n"
         "허용하면 이 페이지는 사용자가 고르거나 끌어놓은 파일을 올리고, 사용자가 지정한 폴더에\n"
         "파일을 내려받을 수 있습니다. 허용하시겠습니까?";
}

int RunPageProcess(const AgentOptions& options, ObjectFactory factory) {
  // The page process goes with the agent that started it.
  const pid_t agent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != agent || agent == 1) return 1;
  ::signal(SIGPIPE, SIG_IGN);

  bool desktop = false;
  if (!options.headless && (plat::desktop::Requested() || HasDisplay())) {
    std::string error;
    desktop = plat::desktop::Start("palum-agent", &error);
    if (!desktop) AgentLog("no windows for the page's dialogs: %s", error.c_str());
  }
  NoPage noPage;
  host::UserActions user(options.user, noPage, std::cerr, "palum-agent");
  if (!desktop) user.PushAnswers();
  // Its stops are played from a timer of a window of their own, which a modal loop pumps too.
  plat::FunctionHandler stopper([&](plat::Hwnd hwnd, uint32_t message, plat::WParam, plat::LParam) -> plat::LResult {
    if (message == plat::kWmTimer && !user.StopTick()) plat::KillTimer(hwnd, 1);
    return 0;
  });
  const plat::Hwnd stops = desktop || options.user.stopAfterMs.empty() ? 0 : plat::CreateWindow(&stopper);
  if (stops) plat::SetTimer(stops, 1, kStopTickMs);

  const OriginPolicy policy(options.rules, options.configFile.empty() ? DefaultConfigFile() : options.configFile);
  int status = 0;
  {
    PageSocket socket(options.pageSocket);
    DropSpool spool(DropsFolder() + "/" + std::to_string(::getpid()));
    SessionSetup setup;
    setup.origin = options.pageOrigin;
    setup.policy = &policy;
    setup.socket = &socket;
    setup.spool = &spool;
    setup.eventsFile = options.eventsFile;
    setup.factory = std::move(factory);
    PageSession session(std::move(setup));
    if (!session.Start()) {
      socket.Close(kCloseNormal, "the agent cannot host the page");
      status = 1;
    } else {
      AgentLog("page of %s connected", options.pageOrigin.c_str());
      socket.SendText(nlohmann::json{{"op", "hello"}, {"version", kProtocolVersion}}.dump());
      std::mutex endMutex;
      std::condition_variable ended;
      bool done = false;
      std::thread reader([&] { ReadPage(socket, session, spool); });
      // A job that will not wind down once its page has gone does not keep the process.
      std::thread watchdog([&] {
        std::unique_lock lock(endMutex);
        while (!done && socket.Alive()) ended.wait_for(lock, std::chrono::milliseconds(200));
        if (done) return;
        if (!ended.wait_for(lock, kWindDown, [&] { return done; })) {
          AgentLog("the page's job did not end in time; leaving");
          std::_Exit(3);
        }
      });
      plat::RunMessageLoop();
      socket.Shutdown();
      reader.join();
      {
        std::lock_guard lock(endMutex);
        done = true;
      }
      ended.notify_all();
      watchdog.join();
    }
  }
  if (stops) plat::DestroyWindow(stops);
  if (desktop) plat::desktop::Stop();
  return status;
}

int RunAskProcess(const AgentOptions& options) {
  std::string error;
  if (!plat::desktop::Start("palum-agent", &error)) return kAskNoDisplay;
  char text[2048];
  std::snprintf(text, sizeof text, ConsentQuestion(), options.askOrigin.c_str());
  plat::shell::ChoiceRequest request;
  request.caption = "Palum";
  request.text = text;
  request.choices = {"이번만 허용", "항상 허용", "허용 안 함"};
  request.defaultChoice = 2;
  const int choice = plat::shell::Choose(request);
  plat::desktop::Stop();
  switch (choice) {
    case 0: return kAskOnce;
    case 1: return kAskAlways;
    case 2: return kAskNever;
    default: return kAskNoChoice;
  }
}

}  // namespace palum::agent
