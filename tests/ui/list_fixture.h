// Test fixtures for the file list: a scratch folder of files with chosen sizes (sparse, so big
// sizes cost nothing) and a stand-in control window inside a host window.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/window/window.h"

namespace palum::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "palum-list-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made) root_ = made;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Root() const { return root_; }

  // A file of exactly size bytes at root/relative (folders made as needed); returns its path.
  std::string File(const std::string& relative, uint64_t size) const {
    std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path.string();
  }
  std::string Folder(const std::string& relative) const {
    std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path);
    return path.string();
  }

 private:
  std::string root_;
};

// A host window with a control window inside, as a page's container would make them.
struct ControlWindows {
  explicit ControlWindows(plat::WindowHandler* controlHandler = nullptr) {
    host = plat::CreateWindow(nullptr, 0, "Host", "", 0, plat::kWsVisible, hostRect);
    control = plat::CreateWindow(controlHandler, host, "PalumCtl", "", 0,
                                 plat::kWsChild | plat::kWsVisible, hostRect);
  }
  ~ControlWindows() {
    if (plat::IsWindow(host)) plat::DestroyWindow(host);
  }
  ControlWindows(const ControlWindows&) = delete;
  ControlWindows& operator=(const ControlWindows&) = delete;

  plat::Rect hostRect{0, 0, 500, 150};
  plat::Hwnd host = 0;
  plat::Hwnd control = 0;
};

}  // namespace palum::testing
