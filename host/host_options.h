// palum-host's command line: the page, the event log, the time limit, the browser position, the
// window mode, and
// the scripted user: answers to dialogs and message boxes (taken in the order given) and actions
// a person takes on the page once it has loaded (done in the order given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace palum::host {

struct UserAnswer {
  enum class Kind { MessageBox, Folder, FolderCancel, OpenFiles, OpenCancel };
  Kind kind = Kind::MessageBox;
  int button = 0;                  // MessageBox: kIdOk, kIdCancel, ...
  std::string path;                // Folder; OpenFiles: the folder
  std::vector<std::string> names;  // OpenFiles
};

struct UserAction {
  enum class Kind { Drop, Select, PressDelete, Eval, Wait };
  Kind kind = Kind::Wait;
  std::vector<std::string> paths;  // Drop: the files dropped together
  std::string text;                // Select: the row's name; Eval: the code
  uint32_t ms = 0;                 // Wait
};

struct HostOptions {
  std::string page;
  std::string eventsFile;
  uint32_t timeoutSeconds = 0;  // 0 = no limit
  int32_t browserLeft = 0;
  int32_t browserTop = 0;
  // Shown in a window: the page runs until its window is closed, window.close() or the time limit,
  // not only while something is pending.
  bool gui = false;
  std::vector<UserAnswer> answers;
  std::vector<UserAction> actions;
  // Each progress dialog that opens is stopped (Escape) after the next of these delays.
  std::vector<uint32_t> stopAfterMs;
  // --codes: print the table of status and error codes instead of running a page.
  bool printCodes = false;
};

// False with a message for a malformed command line; `help` set for --help.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, std::string* error,
                      bool* help);

const char* HostUsage();

}  // namespace palum::host
