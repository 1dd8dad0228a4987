// What the server tests share: a root with files/, request builders for the control's wire
// formats, and readers of what the server stored.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/scratch_dir.h"
#include "tests/server/server_process.h"

namespace palum::testing {

namespace fs = std::filesystem;

inline const std::string kReplyKey = "qzkw481mvb$#tarop57fxwne@904#";
inline const std::string kBoundary = "---------------------------7d16d3vesprin";

inline std::string Bytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The resumable upload's body: one part under the fixed boundary.
inline std::string FixedPart(const std::string& filename, const std::string& data) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"httpfile\"; filename=\"" +
         filename + "\"\r\n\r\n" + data + "\r\n--" + kBoundary + "--\r\n";
}

inline std::string AppendRequest(const std::string& filename, const std::string& data) {
  return Request("POST", "/uploadex", FixedPart(filename, data),
                 {"Content-Type: multipart/form-data; boundary=" + kBoundary});
}

// A whole-job upload: one part per file under the form's array name, plus a form field.
inline std::string JobRequest(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string b = "----palumjob0123";
  std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"_setparam_\"\r\n\r\nupfile\r\n";
  for (const auto& [name, data] : files)
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"upfile[]\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
  body += "--" + b + "--\r\n";
  return Request("POST", "/upload", body, {"Content-Type: multipart/form-data; boundary=" + b});
}

inline std::string SizeQuery(int port, const std::string& filename) {
  return Exchange(port, Request("POST", "/uploadex", "filename=" + filename + "&type=size",
                                {"Content-Type: application/x-www-form-urlencoded"}))
      .body;
}

// Every regular file under dir, as paths relative to it.
inline std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Every regular file under dir except the lock files the server keeps in locks/.
inline std::set<std::string> StoredFiles(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& f : FilesUnder(dir))
    if (f.rfind("locks/", 0) != 0 && f.find("/locks/") == std::string::npos) out.insert(f);
  return out;
}

// Sends bytes on a new connection (then half-closes when asked) and returns everything the
// server sent until it closed.
inline std::string RawExchange(int port, const std::string& bytes, bool halfClose = false,
                               int timeoutMs = 15000) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, bytes);
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string all;
  ReadUntilEof(fd, all, timeoutMs);
  ::close(fd);
  return all;
}

// How many answers a byte stream from the server holds.
inline size_t CountAnswers(const std::string& stream) {
  size_t n = 0;
  for (size_t at = 0; (at = stream.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
    n += at == 0 || stream[at - 1] == '\n';
  return n;
}

// body in the chunked coding, in pieces of at most piece bytes.
inline std::string Chunked(const std::string& body, size_t piece = 4096) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t n = std::min(piece, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : scratch_("palum-server") { fs::create_directories(Root() + "/files"); }
  std::string Root() const { return scratch_.Path("root"); }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--root", Root(), "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<std::string> ReportLines() const {
    std::ifstream in(Root() + "/reports.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ScratchDir scratch_;
};

}  // namespace palum::testing
