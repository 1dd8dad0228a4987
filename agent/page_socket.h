// One page's WebSocket once the handshake is done: messages read whole on the reader thread
// (pings answered, the close handshake completed), messages sent from any thread. Every wait is
// bounded: a read waits in slices and gives up when asked to stop, a frame that has begun must end
// within its deadline, and a message sent must be gone within its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/websocket.h"

namespace palum::agent {

// The largest message a page may send: a call, or a piece of a dropped file with its head.
inline constexpr size_t kMaxPageMessage = 1024 * 1024 + 64;

class PageSocket {
 public:
  explicit PageSocket(int fd, size_t maxMessage = kMaxPageMessage);  // takes the descriptor
  ~PageSocket();
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;

  struct Message {
    Opcode kind = Opcode::Text;  // Text or Binary
    std::string data;
  };
  enum class ReadResult { Message, Closed, Failed };
  // The next message (reader thread only). Closed: the page closed, or Shutdown was called;
  // Failed: the page broke the protocol or the connection (a close frame with the reason has been
  // sent where one could be).
  ReadResult Read(Message* out);

  // Thread-safe. False once the connection has failed; the socket is then shut down.
  bool SendText(std::string_view text);
  // Sends a close frame (once) and shuts the connection down.
  void Close(uint16_t code, std::string_view reason);
  // Makes a blocked Read return Closed soon, and every later send fail.
  void Shutdown();
  bool Alive() const { return !down_.load(); }
  // Why the connection ended, for the log.
  std::string Ending() const;

 private:
  bool Fill(size_t want, std::chrono::steady_clock::time_point deadline, bool* idleTimeout);
  bool SendFrame(const std::string& frame);
  ReadResult Unfinished(bool idle);
  void Fail(uint16_t code, const std::string& why);

  int fd_;
  MessageAssembler assembler_;
  std::string in_;  // bytes read and not yet used
  std::mutex sendMutex_;
  std::atomic<bool> down_{false};
  std::atomic<bool> closeSent_{false};
  mutable std::mutex endingMutex_;
  std::string ending_;
};

}  // namespace palum::agent
