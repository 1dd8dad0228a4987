// Test fixtures for the file list: a scratch folder of files with chosen sizes (sparse, so big
// sizes cost nothing) and a stand-in control window inside a host window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/window/window.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::testing {

// The shared scratch folder, with files of chosen sizes made in place.
class ScratchFolder : public ScratchDir {
 public:
  ScratchFolder() : ScratchDir("palum-list") {}

  const std::string& Root() const { return dir_; }

  // A file of exactly size bytes at root/relative (folders made as needed); returns its path.
  std::string File(const std::string& relative, uint64_t size) const {
    std::filesystem::path path = std::filesystem::path(dir_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path.string();
  }
  std::string Folder(const std::string& relative) const {
    std::filesystem::path path = std::filesystem::path(dir_) / relative;
    std::filesystem::create_directories(path);
    return path.string();
  }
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
