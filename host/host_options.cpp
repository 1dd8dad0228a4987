// Command-line parsing: options in any order around the page; the scripted user's answers and
// actions keep their order.
#include "host/host_options.h"

#include <charconv>
#include <string_view>

#include "platform/window/window.h"

namespace palum::host {

namespace {

// The whole text must be a decimal number that fits in 32 bits. An empty text, a sign, a space or
// a value too large for uint32_t is refused. So is trailing text: for "12x" the end check fails,
// though 12 has already been written to out.
bool ParseNumber(std::string_view text, uint32_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Works like ParseNumber but also accepts a leading '-', so "-20" gives -20; a leading '+' is
// refused.
bool ParseSigned(std::string_view text, int32_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Names match exactly and case matters, so "OK" is unknown. The result 0 stands for an unknown
// name, and the caller reports it as an error.
int ButtonOf(std::string_view name) {
  struct Known {
    std::string_view name;
    int id;
  };
  static constexpr Known kButtons[] = {{"ok", plat::kIdOk},       {"cancel", plat::kIdCancel},
                                       {"abort", plat::kIdAbort}, {"retry", plat::kIdRetry},
                                       {"ignore", plat::kIdIgnore}, {"yes", plat::kIdYes},
                                       {"no", plat::kIdNo}};
  for (const Known& k : kButtons)
    if (k.name == name) return k.id;
  return 0;
}

}  // namespace

const char* HostUsage() {
  return "usage: palum-host [options] PAGE.html  |  palum-host --codes\n"
         "Runs a control page: its objects, parameter tags, scripts and event handlers.\n"
         "  --events FILE      write every event as one JSON line to FILE\n"
         "  --timeout SECONDS  stop the page after this long (exit status 3)\n"
         "  --position L,T     the browser window's left and top (default 0,0)\n"
         "  --codes            print the table of status and error codes (Markdown) and exit\n"
         "  --gui              show the page in a window (needs a display; PALUM_UI=qt shows windows\n"
         "                     too) and run it until the window is closed, window.close() or --timeout\n"
         "Answers, taken by the dialogs in the order given:\n"
         "  --box B[,B...]     press B in the next message box: ok, cancel, yes, no, abort, retry, ignore\n"
         "  --folder PATH      choose PATH in the next folder browser;  --folder-cancel cancels it\n"
         "  --open-files DIR   choose in DIR, in the next open-file dialog, the names given by --file\n"
         "  --open-cancel      cancel the next open-file dialog\n"
         "Actions, done in the order given once the page has loaded (its script blocks and onload\n"
         "have run: a page that starts its job while loading sees none of them):\n"
         "  --drop PATH        drop PATH (and the paths given by --file after it) on the control\n"
         "  --file NAME        another name for --open-files, another path for --drop\n"
         "  --select NAME      select the list row of that file name\n"
         "  --press-delete     press Delete in the list\n"
         "  --eval CODE        run CODE in the page (a button the person clicks)\n"
         "  --wait MS          wait MS milliseconds before the next action\n"
         "  --stop-after MS    press the progress dialog's stop (Escape) MS ms after it opened;\n"
         "                     given again, it stops the next dialog\n"
         "Every event but Progress and Refresh is also told on standard error with its meaning.\n"
         "Exit status: 0 done, 1 an error in the page (a script error or a <param> the control\n"
         "refused), 2 the page, an object or a file of the scripted user is missing, 3 timed out.\n";
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, std::string* error,
                      bool* help) {
  *help = false;
  // Records whether the previous option was --open-files or --drop, so that a following --file
  // knows where its name goes. Every other option sets this back to None at the end of its
  // iteration.
  enum class Last { None, Open, Drop } last = Last::None;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the value even when it starts with '-': "--events --gui" writes
    // the log to a file named "--gui". An option given last, with nothing after it, fails.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    // --help and --codes return at once, so the arguments after them are never checked and a
    // missing page is not reported.
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    } else if (arg == "--codes") {
      options->printCodes = true;
      return true;
    } else if (arg == "--gui") {
      options->gui = true;
    } else if (arg == "--events") {
      if (!value(&options->eventsFile)) return false;
    } else if (arg == "--timeout") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, &options->timeoutSeconds)) {
        *error = "--timeout takes whole seconds: " + v;
        return false;
      }
    } else if (arg == "--position") {
      if (!value(&v)) return false;
      // The text is split at the first comma: "10,-20" gives left 10 and top -20. "10,20,30" fails
      // because "20,30" is not all number, though browserLeft has already been set.
      size_t comma = v.find(',');
      if (comma == std::string::npos || !ParseSigned(std::string_view(v).substr(0, comma), &options->browserLeft) ||
          !ParseSigned(std::string_view(v).substr(comma + 1), &options->browserTop)) {
        *error = "--position takes LEFT,TOP: " + v;
        return false;
      }
    } else if (arg == "--box") {
      if (!value(&v)) return false;
      // Each comma-separated name becomes one message-box answer, in order: "yes,no" queues two. A
      // trailing comma leaves an empty name, which fails as unknown, and the answers pushed before
      // the failure stay in options.
      size_t start = 0;
      for (;;) {
        size_t comma = v.find(',', start);
        std::string_view name = std::string_view(v).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int button = ButtonOf(name);
        if (button == 0) {
          *error = "--box: unknown button '" + std::string(name) + "'";
          return false;
        }
        UserAnswer a;
        a.kind = UserAnswer::Kind::MessageBox;
        a.button = button;
        options->answers.push_back(a);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--folder") {
      UserAnswer a;
      a.kind = UserAnswer::Kind::Folder;
      if (!value(&a.path)) return false;
      options->answers.push_back(a);
    } else if (arg == "--folder-cancel") {
      // Member order is kind, button, path, names.
      options->answers.push_back({UserAnswer::Kind::FolderCancel, 0, {}, {}});
    } else if (arg == "--open-files") {
      UserAnswer a;
      a.kind = UserAnswer::Kind::OpenFiles;
      if (!value(&a.path)) return false;
      options->answers.push_back(a);
      // The continue skips the reset at the end of the loop, so a --file right after this adds to
      // the answer just pushed.
      last = Last::Open;
      continue;
    } else if (arg == "--open-cancel") {
      options->answers.push_back({UserAnswer::Kind::OpenCancel, 0, {}, {}});
    } else if (arg == "--drop") {
      UserAction a;
      a.kind = UserAction::Kind::Drop;
      if (!value(&v)) return false;
      a.paths.push_back(v);
      options->actions.push_back(a);
      last = Last::Drop;
      // The continue keeps last as Drop, so the following --file options add paths to this drop.
      continue;
    } else if (arg == "--file") {
      if (!value(&v)) return false;
      if (last == Last::Open) {
        // back() is the OpenFiles answer: last is Open only straight after that push, or after
        // --file options that push nothing.
        options->answers.back().names.push_back(v);
      } else if (last == Last::Drop) {
        options->actions.back().paths.push_back(v);
      } else {
        *error = "--file belongs after --open-files or --drop";
        return false;
      }
      // last stays as it was, so "--drop a --file b --file c" drops a, b and c together.
      continue;
    } else if (arg == "--select") {
      UserAction a;
      a.kind = UserAction::Kind::Select;
      if (!value(&a.text)) return false;
      options->actions.push_back(a);
    } else if (arg == "--press-delete") {
      UserAction a;
      a.kind = UserAction::Kind::PressDelete;
      options->actions.push_back(a);
    } else if (arg == "--eval") {
      UserAction a;
      a.kind = UserAction::Kind::Eval;
      if (!value(&a.text)) return false;
      options->actions.push_back(a);
    } else if (arg == "--wait") {
      UserAction a;
      a.kind = UserAction::Kind::Wait;
      if (!value(&v)) return false;
      if (!ParseNumber(v, &a.ms)) {
        *error = "--wait takes milliseconds: " + v;
        return false;
      }
      options->actions.push_back(a);
    } else if (arg == "--stop-after") {
      uint32_t ms = 0;
      if (!value(&v)) return false;
      if (!ParseNumber(v, &ms)) {
        *error = "--stop-after takes milliseconds: " + v;
        return false;
      }
      // These delays queue apart from the actions, one delay for each progress dialog in turn.
      options->stopAfterMs.push_back(ms);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else {
      // Any argument that does not start with '-', and a lone "-", is taken as the page; a second
      // one is an error.
      if (!options->page.empty()) {
        *error = "one page only: " + arg;
        return false;
      }
      options->page = arg;
    }
    last = Last::None;
  }
  // The page is checked only after the loop, so it may stand anywhere among the options.
  if (options->page.empty()) {
    *error = "no page given";
    return false;
  }
  return true;
}

}  // namespace palum::host
