// The page container: reads the page and makes it a column of child windows of the page window
// (a "Static" per text block, a "Button" per button, an "Edit" per text input, each object's window
// at its place; ColumnLayout places them), creates its objects through a factory (class identifier
// -> object), loads their parameter tags through the property bag, gives each a client site and
// activates it inside the page window, connects to its events (each told on the error stream with
// its meaning), runs the page's scripts, runs a button's onclick when it is clicked, drives the
// scripted user (UserActions), and pumps the thread's messages until the page closes itself
// (window.close(), or the person closes the page window) or, outside --gui, nothing is pending (no
// timer, no action, no running job, no click). Errors of the page are printed, never thrown. The
// windows are made headless too, where they are data.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/event_explain.h"
#include "host/event_log.h"
#include "host/host_options.h"
#include "host/page_reader.h"
#include "host/script_engine.h"
#include "host/user_actions.h"
#include "platform/com/com.h"
#include "platform/com/hosting.h"
#include "platform/window/window.h"

namespace palum::host {

// Creates the object of a class; on success *out holds one reference, on failure *why may say why.
using ObjectFactory = std::function<plat::com::HRESULT(const plat::com::CLSID& clsid,
                                                       plat::com::IUnknown** out, std::string* why)>;

enum ExitStatus : int {
  kExitDone = 0,
  kExitScriptError = 1,  // a script error, or a parameter the object refused
  kExitNotLoaded = 2,    // the page, an object or a file of the scripted user is missing
  kExitTimedOut = 3,
};

class ClientSite;
class EventSink;

class PageHost final : public PageServices, public UserTarget, public plat::WindowHandler {
 public:
  PageHost(HostOptions options, ObjectFactory factory, std::ostream& out, std::ostream& errors);
  ~PageHost() override;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Once the time limit has passed and the page could not be wound down within a grace period,
  // the process ends (status 3). For the program only: a test must never end its process.
  void EndProcessWhenStuck() { endProcessWhenStuck_ = true; }

  // Runs the page to its end; returns an ExitStatus.
  int Run();

  // PageServices.
  uint32_t StartTimer(int ref, uint32_t ms, bool repeat) override;
  void StopTimer(uint32_t id) override;
  void Alert(const std::string& utf8) override;
  void Log(const std::string& utf8) override;
  void ClosePage() override;
  std::string Title() override;
  void SetTitle(const std::string& utf8) override;

  // UserTarget.
  plat::Hwnd ControlWindow() override;
  void RunCode(const std::string& code) override;
  bool Occupied() override;

  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) override;

 private:
  struct HostedObject {
    PageObject decl;
    plat::com::ComPtr<plat::com::IUnknown> unknown;
    plat::com::ComPtr<plat::com::IDispatch> dispatch;
    plat::com::ComPtr<plat::com::IConnectionPoint> point;
    uint32_t cookie = 0;
    plat::com::ComPtr<EventSink> sink;
    std::shared_ptr<const plat::com::TypeDesc> classDesc;  // names the events
    plat::com::DISPID isAlive = plat::com::DISPID_UNKNOWN;
  };
  struct JsTimer {
    int ref = 0;
    bool repeat = false;
  };

  // A button of the page and what its click runs.
  struct PageButton {
    plat::Hwnd hwnd = 0;
    std::string onclick;
    int line = 0;
  };

  bool BuildPage();
  plat::Hwnd AddPageWindow(const char* className, const std::string& text, int id, uint32_t style,
                           const plat::Rect& rect);
  bool CreateObject(size_t index, const PageObject& decl, const plat::Rect& rect);
  void DefineElementOnce(const std::string& id);
  void OnCommand(plat::WParam wParam, plat::LParam lParam);
  void RunClicks();
  void ConnectEvents(HostedObject& object, size_t index);
  void BindEventScripts();
  void RunScripts();
  void Loop();
  bool Pending();
  bool Busy(HostedObject& object);
  void TearDown();
  void StopAllTimers();

  void OnEvent(size_t index, plat::com::DISPID id, const std::vector<const plat::com::VARIANT*>& args);
  std::string EventName(const HostedObject& object, plat::com::DISPID id) const;
  void OnJsTimer(uint32_t id);
  void OnDeadline();
  void StartWatchdog();

  HostOptions options_;
  ObjectFactory factory_;
  std::ostream& out_;
  std::ostream& errors_;
  PageDocument page_;
  EventLog log_;
  EventExplainer explainer_;
  std::unique_ptr<ScriptEngine> engine_;
  plat::com::ComPtr<ClientSite> site_;
  std::vector<HostedObject> objects_;
  plat::Hwnd window_ = 0;
  std::string title_;
  std::vector<PageButton> buttons_;
  std::vector<std::string> elementIds_;  // ids getElementById answers, first in document order wins
  std::vector<size_t> clicks_;           // buttons clicked while script ran, run once it returned
  UserActions actions_;

  std::map<uint32_t, JsTimer> timers_;
  uint32_t nextTimer_ = 1;  // ids are never reused

  bool closed_ = false;
  bool notLoaded_ = false;
  bool timedOut_ = false;

  bool endProcessWhenStuck_ = false;
  std::thread watchdog_;
  std::mutex watchdogMutex_;
  std::condition_variable watchdogWake_;
  bool finished_ = false;
};

}  // namespace palum::host
