// The server's HTTP/1.1 layer on Boost.Beast and Asio: event-driven connections, each with a
// deadline for its request head and an idle deadline while a body or an answer moves, strict
// framing (a body left unread closes the connection), bounded header fields, and a bounded drain
// when the server stops. Endpoints see each request as an Exchange (server/exchange.h).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "server/exchange.h"
#include "server/request_log.h"

namespace palum::server {

struct HttpLimits {
  std::chrono::milliseconds headTimeout{10000};  // a request's head must arrive within this
  std::chrono::milliseconds idleTimeout{
      60000};                             // a body or an answer that moves nothing this long is cut
  std::chrono::milliseconds drain{3000};  // running requests get this long after a stop
  uint64_t maxUpload = 0;                 // largest request body, 0: no limit
  size_t maxHeaderBytes = 32 * 1024;      // request line and header fields together
  size_t maxHeaderFields = 100;
};

using Handler = std::function<Task<void>(Exchange&)>;

class ConnectionBase;

class HttpServer {
 public:
  // tls: null for plain HTTP. log: null for none.
  HttpServer(boost::asio::io_context& io, Handler handler, HttpLimits limits,
             boost::asio::ssl::context* tls, RequestLog* log);
  ~HttpServer();

  // Binds to host:port (port 0: a free one). On failure returns false and sets error to a reason.
  bool Listen(const std::string& host, int port, std::string& error);
  int Port() const { return port_; }
  void Start();
  // Stops accepting; idle connections close now, running requests get the drain, then are cut.
  void Stop();

  // For connections.
  const HttpLimits& Limits() const { return limits_; }
  const Handler& Handle() const { return handler_; }
  RequestLog* Log() const { return log_; }
  bool Stopping() const { return stopping_; }
  void Forget(ConnectionBase* connection);
  size_t Connections();

 private:
  boost::asio::awaitable<void> Accept();

  boost::asio::io_context& io_;
  Handler handler_;
  HttpLimits limits_;
  boost::asio::ssl::context* tls_;
  RequestLog* log_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<std::weak_ptr<ConnectionBase>> connections_;
};

}  // namespace palum::server
