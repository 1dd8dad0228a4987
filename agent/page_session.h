// One page's controls, on the page process's UI thread. The page's messages (read on the reader
// thread) queue here and are handled one at a time, in order: a call that pumps messages (an
// upload's progress dialog) lets the others wait, as a page's script waits for the control.
//
// The controls are hosted as palum-host hosts them: created by class identifier through the
// registry and the class object, loaded from the page's parameters through a property bag,
// activated in a window of this process (never shown: the page draws the list), called through
// IDispatch, heard through the connection point. The page is untrusted: it reaches only the
// control's members, never a local path; files join an upload by the user's act only (the
// control's open-file dialog, or a drop whose bytes the page streams, see DropSpool); downloads go
// only into folders the user picked or the operator configured for the origin. After each message
// and before each event the page gets the control's state (counts, size, IsAlive, save folder
// name, list rows) where it changed, so its members can answer at once.
//
// The protocol, one JSON object per text message:
//   page  -> agent  {"op":"create","obj":1,"seq":1,"clsid":"{...}","params":[["Mode","UPLOAD"]]}
//                   {"op":"call","obj":1,"seq":2,"name":"SetLimit","args":[20,1000]}
//                   {"op":"put","obj":1,"seq":3,"name":"strSavePath","value":"Downloads"}
//                   {"op":"select","obj":1,"rows":[0,2]}   {"op":"key","obj":1,"key":"Delete"}
//                   {"op":"drop","obj":1,"seq":4,"files":[{"name":"a.txt","size":3}]}
//                   and binary messages: 0x01, token (4 bytes), offset (8 bytes), the bytes
//   agent -> page   {"op":"hello","version":1}
//                   {"op":"return","seq":2,"ok":true,"value":...} or "ok":false,"error":"..."
//                   {"op":"event","obj":1,"name":"LOGOUT","args":[70031,"a.txt"]}
//                   {"op":"state","obj":1,"count":2,"size":30,"alive":"0","savePath":null,
//                    "rows":[["a.txt","10",false]]}
//                   {"op":"ack","token":5,"received":1048576}   {"op":"stop","token":5}
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/drop_spool.h"
#include "agent/page_message.h"
#include "agent/origin_policy.h"
#include "agent/page_socket.h"
#include "platform/com/com.h"
#include "platform/com/hosting.h"
#include "platform/window/window.h"

namespace palum::host {
class ClientSite;
class EventSink;
}  // namespace palum::host

namespace palum::agent {

inline constexpr int kProtocolVersion = 1;
// Controls one page may create.
inline constexpr size_t kMaxControls = 4;
// A job waiting for dropped files gives up when none of their bytes came for this long.
inline constexpr uint32_t kDropStallMs = 60 * 1000;

// The class the agent hosts; a page can create nothing else.
inline constexpr const char* kControlClsid = "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}";

using ObjectFactory =
    std::function<plat::com::HRESULT(const plat::com::CLSID& clsid, plat::com::IUnknown** out)>;

struct SessionSetup {
  std::string origin;
  const OriginPolicy* policy = nullptr;
  PageSocket* socket = nullptr;
  DropSpool* spool = nullptr;
  ObjectFactory factory;
  std::string eventsFile;  // every event the page receives appended as a JSON line; may be empty
};

class PageSession final : public plat::WindowHandler {
 public:
  explicit PageSession(SessionSetup setup);
  ~PageSession() override;
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // UI thread: makes the session's window. False when it cannot.
  bool Start();

  // Reader thread. A message of the page (`bytes` long as it came), queued for the UI thread;
  // waits while the queue is full (so a page that sends faster than its calls run is slowed,
  // never buffered without end).
  void Post(nlohmann::json message, size_t bytes);
  // A dropped file's bytes have all arrived, or could not be kept, or the page gave the file up:
  // told at once, since a job may be waiting for it while the page's other messages wait.
  void PostDropDone(uint32_t token, bool failed);
  // The connection has ended: a running job is stopped, the controls are released, and the
  // thread's loop is told to quit once nothing runs.
  void PostClosed();

  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) override;

 private:
  struct Control;

  void Drain();
  void HandleMessage(const nlohmann::json& message);
  void Create(const nlohmann::json& message);
  void CallMember(Control& control, const nlohmann::json& message, bool put);
  void Select(Control& control, const nlohmann::json& message);
  void PressKey(Control& control, const nlohmann::json& message);
  void Drop(Control& control, const nlohmann::json& message);
  bool StartRun(Control& control, int64_t seq);
  void FinishWaitingRun(bool refuse, const std::string& why);
  void CheckWaitingRun();

  // Invokes a member by name; args in declaration order (owned by the call). Whether it
  // succeeded; *value gets the result or the out argument, when the member has one.
  bool Invoke(Control& control, const std::string& name, uint16_t flags, std::vector<plat::com::VARIANT> args,
              nlohmann::json* value);
  nlohmann::json ReadOut(Control& control, const char* name);
  std::string SaveFolderPath(Control& control);
  std::vector<std::string> AllowedFolders() const;

  void OnEvent(int obj, plat::com::DISPID id, const std::vector<const plat::com::VARIANT*>& args);
  void SendState(Control& control);
  void SendAllStates();
  nlohmann::json StateOf(Control& control);
  plat::Hwnd ControlWindow(Control& control) const;
  plat::Hwnd ListWindow(Control& control) const;
  std::vector<std::string> ListedPaths(Control& control) const;
  void StopStreamsNotListed();

  void Reply(int64_t seq, bool ok, nlohmann::json value, const std::string& error = {});
  // A request the agent refuses reaches the page as ERROUT (code 0 and why) and a failed answer.
  void Refuse(Control* control, int64_t seq, const std::string& why);
  void Send(const nlohmann::json& message);
  std::string Scrub(std::string text) const;
  void WriteEventLine(const std::string& name, const nlohmann::json& args);

  void BeginClosing();
  void TearDown();

  SessionSetup setup_;
  plat::Hwnd window_ = 0;
  plat::com::ComPtr<host::ClientSite> site_;
  std::map<int, std::unique_ptr<Control>> controls_;
  std::set<int> usedIds_;  // ids are never reused within the page
  // The mode and protocol the controls of this process share (the last valid parameters loaded).
  int32_t mode_ = 0;
  int32_t protocol_ = 0;
  // Folders the user picked in this page; remembered for the origin too.
  std::vector<std::string> pickedFolders_;

  // Reader thread -> UI thread.
  std::mutex queueMutex_;
  std::condition_variable queueSpace_;
  std::deque<std::pair<nlohmann::json, size_t>> queue_;
  size_t queuedBytes_ = 0;
  std::atomic<bool> closed_{false};

  // UI thread only.
  int depth_ = 0;  // > 0 while a message is being handled
  struct WaitingRun {
    int obj = 0;
    int64_t seq = 0;
    uint32_t lastProgress = 0;
    std::map<uint32_t, uint64_t> seen;  // token -> bytes seen at the last check
  };
  std::optional<WaitingRun> waitingRun_;
  std::set<uint32_t> failedDrops_;
  std::set<uint32_t> preparing_;  // dropped files being handed to the control right now
  bool readingState_ = false;     // the state's own calls raise no state of their own
  bool closing_ = false;
  bool tornDown_ = false;
  bool pollingAlive_ = false;
};

}  // namespace palum::agent
