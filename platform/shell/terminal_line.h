// A dialog drawn as one line of a terminal: rewritten in place while it changes when the output is
// a terminal, otherwise printed once per ended step, so a log file gets one line per file.
#pragma once

#include <string>

namespace plat::shell {

// What a redrawn dialog line stands for: figures changed, a step (a file) ended, the dialog closed.
enum class LineKind { Update, StepEnd, Closed };

class TerminalLine {
 public:
  explicit TerminalLine(int fd) : fd_(fd) {}
  // -1 writes nowhere.
  void SetOutput(int fd);
  // line is UTF-8.
  void Show(const std::string& line, LineKind kind);

 private:
  void Write(const std::string& bytes);

  int fd_;
  bool open_ = false;        // a line stands unfinished on the terminal
  std::string lastPrinted_;  // not a terminal: the last line printed
};

// The line cut to at most columns display columns (wide characters take two), never inside a
// character.
std::string FitColumns(const std::string& line, int columns);

}  // namespace plat::shell
