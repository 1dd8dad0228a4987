// The FTP client against a scripted server on loopback; the input is everything the server says.
// Rules: no call holds its caller much past the time-outs set (a server that talks on and on
// must not keep Connect from returning); every listed name is a line's text the server sent;
// a download that counts as complete holds exactly the bytes the server sent, and only after
// a positive closing reply.
// Input: the server's items, split at 0 bytes: the greeting, then one item for each reply, and
// for LIST, MLSD and RETR after a "1xx" reply the data to send, then the closing reply. "%P" in
// a reply becomes the PASV address of the data port, "%E" its number. A greeting starting with
// \x01 is sent a byte every 50 ms; one starting with \x02 is sent again every 50 ms, in both
// cases for up to 6 s or until the client hangs up.
// As root the target runs in a network namespace of its own.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/rules.h"
#include "platform/inet/internet.h"

namespace inet = plat::inet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kClientTimeoutMs = 150;
constexpr int kServerIdleMs = 60;          // a server with nothing more to say hangs up
constexpr auto kTalkLimit = std::chrono::seconds(6);
constexpr auto kCallLimit = std::chrono::seconds(3);

int Listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
    fuzz::Broken("cannot listen on 127.0.0.1");
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int Accept(int listener, int waitMs) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, waitMs) != 1) return -1;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;  // replies go out at once, not held back for an acknowledgement
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

void Drain(int listener) {
  for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(fd);
}

// True when the client has hung up or sent something (checked while talking on our own).
bool ClientSpoke(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, waitMs) != 0;
}

class Server {
 public:
  Server() : control_(Listen()), data_(Listen()) {}
  uint16_t port() const { return PortOf(control_); }

  // Before the client starts: forgets the last run and its leftover connections.
  void Reset(std::vector<std::string> items) {
    items_ = std::move(items);
    next_ = 0;
    retrData_.clear();
    listingData_.clear();
    retrDone_ = false;
    closingAfterRetr_.clear();
    Drain(control_);
    Drain(data_);
  }

  void Run(const std::atomic<bool>& stop) {
    while (!stop) {
      int fd = Accept(control_, 20);
      if (fd < 0) continue;
      Serve(fd, next_ == 0);
      ::close(fd);
    }
  }

  std::string listingData_;   // everything sent on data connections of listings
  std::string retrData_;      // the data of the last RETR, when one was sent
  bool retrDone_ = false;
  std::string closingAfterRetr_;

 private:
  bool NextItem(std::string* item) {
    if (next_ >= items_.size()) return false;
    *item = items_[next_++];
    return true;
  }

  void Greet(int fd, std::string greeting) {
    if (greeting.empty() || (greeting[0] != '\x01' && greeting[0] != '\x02')) {
      Send(fd, greeting);
      return;
    }
    const bool drip = greeting[0] == '\x01';
    greeting.erase(0, 1);
    if (greeting.empty()) return;
    const auto until = Clock::now() + kTalkLimit;
    for (size_t i = 0; Clock::now() < until && !ClientSpoke(fd, 50); ++i) {
      if (drip && i >= greeting.size()) break;
      if (!Send(fd, drip ? greeting.substr(i, 1) : greeting)) break;
    }
  }

  void Serve(int fd, bool first) {
    std::string item;
    if (first) {
      if (!NextItem(&item)) return;
      Greet(fd, item);
    } else if (!NextItem(&item) || !Send(fd, item)) {
      return;
    }
    std::string buffer;
    for (;;) {
      std::string command;
      if (!ReadLine(fd, &buffer, &command)) return;
      std::string verb = command.substr(0, command.find(' '));
      if (verb == "QUIT") {
        Send(fd, "221 Bye\r\n");
        return;
      }
      if (!NextItem(&item)) return;
      Substitute(&item);
      if (!Send(fd, item)) return;
      bool data = verb == "LIST" || verb == "MLSD" || verb == "RETR";
      if (!data || item.empty() || item[0] != '1') continue;
      std::string payload;
      NextItem(&payload);
      int channel = Accept(data_, kServerIdleMs);
      if (channel >= 0) {
        bool sent = Send(channel, payload);
        ::close(channel);
        if (verb == "RETR") {
          retrData_ = sent ? payload : std::string();
          retrDone_ = sent;
        } else {
          listingData_ += payload + "\n";
        }
      }
      if (!NextItem(&item)) return;
      if (verb == "RETR") closingAfterRetr_ = item;
      if (!Send(fd, item)) return;
    }
  }

  void Substitute(std::string* item) {
    const uint16_t port = PortOf(data_);
    const std::string pasv = "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 255);
    for (size_t at; (at = item->find("%P")) != std::string::npos;) item->replace(at, 2, pasv);
    for (size_t at; (at = item->find("%E")) != std::string::npos;) item->replace(at, 2, std::to_string(port));
  }

  static bool Send(int fd, const std::string& bytes) {
    return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  static bool ReadLine(int fd, std::string* buffer, std::string* line) {
    for (;;) {
      size_t eol = buffer->find("\r\n");
      if (eol != std::string::npos) {
        *line = buffer->substr(0, eol);
        buffer->erase(0, eol + 2);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kServerIdleMs) != 1) return false;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer->append(chunk, static_cast<size_t>(n));
    }
  }

  int control_;
  int data_;
  std::vector<std::string> items_;
  size_t next_ = 0;
};

// Runs one client call and checks that it came back in time.
template <typename F>
auto Timed(const char* what, F call) {
  const auto start = Clock::now();
  auto result = call();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  FUZZ_REQUIRE(took < kCallLimit, std::string(what) + " held its caller " + std::to_string(took.count()) + " ms");
  return result;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t') return true;
  return false;
}

bool PositiveReply(const std::string& text) {
  for (size_t start = 0; start < text.size();) {
    if (text[start] == '2' && start + 2 < text.size() && std::isdigit(static_cast<unsigned char>(text[start + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[start + 2])))
      return true;
    size_t eol = text.find('\n', start);
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return false;
}

// Brings the loopback interface of a fresh network namespace up.
void LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags |= IFF_UP;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) LoopbackUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  std::vector<std::string> items;
  std::string all(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0;;) {
    size_t zero = all.find('\0', start);
    items.push_back(all.substr(start, zero == std::string::npos ? std::string::npos : zero - start));
    if (zero == std::string::npos || items.size() >= 64) break;
    start = zero + 1;
  }
  std::atomic<bool> stop{false};
  server.Reset(std::move(items));
  std::thread serving([&] { server.Run(stop); });

  inet::UniqueHandle session(inet::Open("fuzz", inet::kOpenTypeDirect, nullptr, nullptr, 0));
  for (uint32_t option : {inet::kOptionConnectTimeout, inet::kOptionReceiveTimeout, inet::kOptionSendTimeout})
    inet::SetOption(session.get(), option, kClientTimeoutMs);
  inet::UniqueHandle connection(Timed("Connect", [&] {
    return inet::Connect(session.get(), "127.0.0.1", server.port(), "user", "secret",
                         inet::kServiceFtp, inet::kFlagPassive, 0);
  }));
  std::vector<std::string> names;
  bool complete = false;
  std::string got;
  if (connection) {
    inet::FtpFindData entry;
    inet::UniqueHandle find(Timed("FtpFindFirstFile", [&] {
      return inet::FtpFindFirstFile(connection.get(), "*", &entry, 0, 0);
    }));
    if (find) {
      names.push_back(entry.name);
      while (names.size() < 10000 && inet::FindNextFile(find.get(), &entry)) names.push_back(entry.name);
    }
    find.reset();
    inet::UniqueHandle file(Timed("FtpOpenFile", [&] {
      return inet::FtpOpenFile(connection.get(), "file.bin", inet::kGenericRead, inet::kTransferBinary, 0);
    }));
    if (file) {
      bool ok = Timed("ReadFile", [&] {
        char chunk[4096];
        uint32_t n = 0;
        bool read = true;
        while ((read = inet::ReadFile(file.get(), chunk, sizeof chunk, &n)) && n > 0) got.append(chunk, n);
        return read;
      });
      complete = Timed("FtpEndTransfer", [&] { return inet::FtpEndTransfer(file.get()); }) && ok;
    }
    Timed("CloseHandle", [&] { file.reset(); return 0; });
  }
  Timed("CloseHandle", [&] { connection.reset(); return 0; });
  session.reset();
  stop = true;
  serving.join();

  for (const std::string& name : names) {
    FUZZ_REQUIRE(!name.empty() && name != "." && name != "..", name);
    FUZZ_REQUIRE(HasLine(server.listingData_, name), "listed name '" + name + "' was never sent");
  }
  if (complete) {
    FUZZ_REQUIRE(got == (server.retrDone_ ? server.retrData_ : std::string()),
                 "download of " + std::to_string(got.size()) + " bytes taken for complete");
    FUZZ_REQUIRE(!server.retrDone_ || PositiveReply(server.closingAfterRetr_),
                 "complete without a positive closing reply: " + server.closingAfterRetr_);
  }
  return 0;
}
