// Connections of the HTTP layer. Each connection is a coroutine on a strand of its own, with a
// watchdog on the same strand that closes the socket when the current deadline passes, so a slow
// or silent client costs a few kilobytes and never a thread. Heads are parsed by Beast with
// bounded size; the answer's framing is written here (always HTTP/1.1 with a Content-Length).

#include "server/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <optional>
#include <vector>

namespace palum::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kUseTask = asio::use_awaitable;
// How long a closing connection keeps reading what a client still sends, so that the answer
// already written reaches it instead of being lost to a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// The largest piece a TLS connection reads from disk and encrypts at a time.
constexpr size_t kFileChunk = 256 * 1024;
// The room the parse buffer gets while a body is read.
constexpr size_t kBodyReadSize = 64 * 1024;

// Splits a request target into its decoded path and query. An absolute target (as proxies
// send) loses its scheme and authority first.
void SplitTarget(std::string_view target, RequestHead& head) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && beast::iequals(target.substr(0, scheme.size()), scheme)) {
      const size_t slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  const size_t question = target.find('?');
  // The path keeps '+' as sent. Only the query, through ParseForm, reads '+' as a blank.
  head.path = PercentDecode(target.substr(0, question), false);
  if (question != std::string_view::npos) head.query = ParseForm(target.substr(question + 1));
}

std::string StatusLine(int status) {
  // Beast gives an empty reason for a code it does not know, such as 299, so "Unknown" stands in.
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(reason.empty() ? "Unknown" : std::string_view(reason.data(), reason.size())) +
         "\r\n";
}

}  // namespace

// Lets the server keep plain and TLS connections in one list and stop them without knowing their
// stream type. shared_from_this lets each coroutine hold its connection alive.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  // Called from any thread when the server stops.
  virtual void BeginStop(Clock::time_point drainEnd) = 0;
};

// One object per accepted socket: it runs the request loop and is also the Exchange handed to the
// handler. Stream is tcp::socket or an ssl::stream over one. All its state is touched only on the
// socket's strand, which the timer shares.
template <typename Stream>
class Connection final : public ConnectionBase, public Exchange {
 public:
  // The flat_buffer's limit leaves room for a whole head plus one body read.
  template <typename... StreamArgs>
  Connection(HttpServer& server, std::string client, StreamArgs&&... args)
      : server_(server),
        stream_(std::forward<StreamArgs>(args)...),
        timer_(Socket().get_executor()),
        buffer_(64 * 1024 + server.Limits().maxHeaderBytes),
        client_(std::move(client)) {}

  // Must be called after make_shared, since it uses shared_from_this. The head deadline is set
  // before the watchdog starts, so the watchdog's first wait is bounded.
  void Begin() {
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    deadline_ = Clock::now() + server_.Limits().headTimeout;
    asio::co_spawn(timer_.get_executor(), Watch(self), asio::detached);
    asio::co_spawn(timer_.get_executor(), Run(self), asio::detached);
  }

  // Runs its work on the connection's strand because Stop calls it from another thread. A
  // connection waiting for a head closes at once. One in the middle of a request keeps its
  // deadline but never past drainEnd, and its later idle deadlines are capped the same way.
  void BeginStop(Clock::time_point drainEnd) override {
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    asio::post(timer_.get_executor(), [self, drainEnd] {
      self->stopping_ = true;
      if (self->waitingForHead_) {
        self->CloseSocket();
      } else {
        self->SetDeadline(std::min(self->deadline_, drainEnd));
        self->drainEnd_ = drainEnd;
      }
    });
  }

  // Exchange
  const RequestHead& Head() const override { return head_; }
  BodyState State() const override { return bodyState_; }
  uint64_t BodyBytes() const override { return bodyBytes_; }

  Task<size_t> ReadBody(char* data, size_t capacity) override {
    // Once the state leaves Reading, every further call returns 0 at once.
    if (bodyState_ != BodyState::Reading || capacity == 0) co_return 0;
    if (!continueSent_) {
      continueSent_ = true;
      const auto expect = head_.Field("Expect");
      // Checked once per request, on the first read, so a handler that never reads the body sends
      // no 100 Continue. Only HTTP/1.1 clients get it.
      if (expect && beast::iequals(*expect, "100-continue") && head_.version == 11) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        SetIdleDeadline();
        beast::error_code ec;
        co_await asio::async_write(stream_, asio::buffer(kContinue),
                                   asio::redirect_error(kUseTask, ec));
        if (ec) {
          bodyState_ = BodyState::Cut;
          co_return 0;
        }
      }
    }
    // Beast reads as much as the buffer has room for: a body gets a large one for the request's
    // time (an idle connection keeps a small one).
    if (buffer_.capacity() < kBodyReadSize) buffer_.reserve(kBodyReadSize);
    // With a buffer_body the parser writes body bytes straight into data and lowers body.size by
    // the count it wrote.
    auto& body = parser_->get().body();
    size_t got = 0;
    // A read may parse only chunk framing and yield no bytes, so the loop goes on until bytes
    // arrive, the parser is done, or an error occurs.
    while (got == 0 && !parser_->is_done()) {
      body.data = data;
      body.size = capacity;
      body.more = true;
      SetIdleDeadline();
      beast::error_code ec;
      co_await http::async_read_some(stream_, buffer_, *parser_,
                                     asio::redirect_error(kUseTask, ec));
      // need_buffer only means the caller's buffer is full.
      if (ec == http::error::need_buffer) ec = {};
      // For example, capacity 16384 with body.size left at 10000 gives 6384 bytes.
      got = capacity - body.size;
      if (ec) {
        // Broken chunking becomes Malformed, which ReadSmallBody answers with 400. Any other
        // error, such as a socket closed by the watchdog or a reset, counts as Cut.
        bodyState_ = (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
                         ? BodyState::Malformed
                         : BodyState::Cut;
        break;
      }
    }
    // The piece that crosses the limit is counted but not returned. For example, with maxUpload
    // 100 and 90 bytes read, a further 20 make 110, so the state becomes TooLarge and the call
    // returns 0.
    bodyBytes_ += got;
    const uint64_t max = server_.Limits().maxUpload;
    if (max != 0 && bodyBytes_ > max) {
      bodyState_ = BodyState::TooLarge;
      co_return 0;
    }
    // Complete is set only from Reading, so an error state stays.
    if (bodyState_ == BodyState::Reading && parser_->is_done()) bodyState_ = BodyState::Complete;
    co_return got;
  }

  Task<void> Send(Answer answer) override {
    // A HEAD answer still carries the Content-Length of the body it leaves out.
    std::string head = Prepare(answer, answer.body.size());
    const bool withBody = head_.method != "HEAD";
    std::vector<asio::const_buffer> buffers{asio::buffer(head)};
    if (withBody && !answer.body.empty()) buffers.push_back(asio::buffer(answer.body));
    SetIdleDeadline();
    beast::error_code ec;
    co_await asio::async_write(stream_, buffers, asio::redirect_error(kUseTask, ec));
    if (ec) {
      keepAlive_ = false;
      co_return;
    }
    // Only body bytes are logged. A failed write logs nothing and ends keep-alive.
    sentBytes_ = withBody ? answer.body.size() : 0;
    Logged();
  }

  Task<void> SendFile(Answer answer, int fd, uint64_t offset, uint64_t length) override {
    // The head promises length bytes before any byte of the file is read.
    std::string head = Prepare(answer, length);
    SetIdleDeadline();
    beast::error_code ec;
    co_await asio::async_write(stream_, asio::buffer(head), asio::redirect_error(kUseTask, ec));
    // A HEAD request gets the head alone and is logged with 0 bytes.
    if (ec || head_.method == "HEAD") {
      if (ec)
        keepAlive_ = false;
      else
        Logged();
      co_return;
    }
    const bool whole = co_await SendFileBody(fd, offset, length);
    // A file that delivers fewer bytes than the head promised closes the socket, so the client
    // sees a cut body. The log still records the bytes actually sent.
    if (!whole) {
      keepAlive_ = false;
      CloseSocket();
    }
    Logged();
  }

 private:
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_); }

  // The timer is cancelled only for an earlier deadline, which wakes the watchdog to rearm. A
  // later deadline is picked up when the timer fires, since Watch compares the clock with
  // deadline_ before closing.
  void SetDeadline(Clock::time_point when) {
    deadline_ = when;
    if (when < timer_.expiry()) timer_.cancel();
  }
  void SetIdleDeadline() {
    auto when = Clock::now() + server_.Limits().idleTimeout;
    // While stopping, idle deadlines never pass the drain end.
    if (stopping_) when = std::min(when, drainEnd_);
    SetDeadline(when);
  }
  // Called by the watchdog, by Run and by BeginStop. Errors, as on a socket already closed, are
  // dropped.
  void CloseSocket() {
    beast::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
  }

  // Sleeps until deadline_ and wakes early when SetDeadline or Run cancels the timer. Closing the
  // socket makes Serve's pending operation fail, which ends Serve.
  Task<void> Watch(
      [[maybe_unused]] std::shared_ptr<Connection> self) {  // held for the frame's life
    while (!finished_) {
      timer_.expires_at(deadline_);
      beast::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(kUseTask, ec));
      // Run sets finished_ before cancelling the timer, so the watchdog ends here instead of
      // rearming.
      if (finished_) break;
      if (Clock::now() >= deadline_) {
        CloseSocket();
        // Nothing more can move; the connection's coroutine ends at its next step.
        SetDeadline(Clock::time_point::max());
      }
    }
  }

  // An exception out of Serve, such as one thrown by the handler, is written to stderr. Either
  // way, the watchdog is woken to end, the socket is closed, and the server drops the connection
  // from its list.
  Task<void> Run([[maybe_unused]] std::shared_ptr<Connection> self) {
    try {
      co_await Serve();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "palum-server: connection from %s ended: %s\n", client_.c_str(),
                   e.what());
    }
    finished_ = true;
    timer_.cancel();
    CloseSocket();
    server_.Forget(this);
  }

  // One pass of the loop serves each request on a kept-alive connection. A failed TLS handshake
  // ends the connection without an answer.
  Task<void> Serve() {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      beast::error_code ec;
      co_await stream_.async_handshake(asio::ssl::stream_base::server,
                                       asio::redirect_error(kUseTask, ec));
      if (ec) co_return;
    }
    for (;;) {
      // waitingForHead_ is set before stopping_ is checked. A BeginStop that lands during the head
      // read then closes the socket instead of waiting for the drain.
      waitingForHead_ = true;
      if (stopping_) co_return;
      SetDeadline(Clock::now() + server_.Limits().headTimeout);
      // A Beast parser handles one message, so each request gets a new one, with the header limit
      // set again.
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(server_.Limits().maxHeaderBytes));
      // Bodies are bounded by --max-upload, counted in ReadBody. (Beast 1.74 compares an empty
      // optional limit wrongly, so the largest value stands for none.)
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::error_code ec;
      co_await http::async_read_header(stream_, buffer_, *parser_,
                                       asio::redirect_error(kUseTask, ec));
      waitingForHead_ = false;
      started_ = Clock::now();
      // The per-request state is reset only once a head, or an error, has arrived.
      head_ = RequestHead();
      keepAlive_ = true;
      answered_ = false;
      sentBytes_ = 0;
      bodyBytes_ = 0;
      continueSent_ = false;
      if (ec) {
        // A client that goes away or stays silent between requests gets no answer.
        if (ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
            ec == asio::error::connection_reset || ec == http::error::partial_message ||
            ec.category() == asio::error::get_ssl_category() ||
            ec == asio::ssl::error::stream_truncated)
          co_return;
        // No head was parsed, so the log gets an empty request line instead of the previous
        // request's.
        requestLine_.clear();
        keepAlive_ = false;
        // (Answers are built before co_await: GCC 12 destroys a conditional's temporaries twice
        // inside a co_await expression.)
        co_await Send(HeadRefusal(ec == http::error::header_limit ? 431 : 400, ec.message()));
        co_return;
      }
      // After a refusal the connection lingers, so a client still sending its body can read the
      // answer.
      const int refusal = ReadHead();
      if (refusal != 0) {
        keepAlive_ = false;
        co_await Send(HeadRefusal(refusal, {}));
        co_await Linger();
        co_return;
      }
      // A head with no body, or with Content-Length 0, leaves the parser done, so the body is
      // Complete from the start.
      bodyState_ = parser_->is_done() ? BodyState::Complete : BodyState::Reading;
      co_await server_.Handle()(*this);
      // A handler that returns without Send or SendFile gets a 500.
      if (!answered_) co_await Send(TextAnswer(500, "no answer\n"));
      // When no pipelined bytes wait in the buffer, the large buffer of a body read is given back.
      if (buffer_.size() == 0) buffer_.shrink_to_fit();
      // Keep-alive needs the whole body read, since unread body bytes would be parsed as the next
      // head. A body left unread also makes the connection linger before it closes.
      if (!keepAlive_ || bodyState_ != BodyState::Complete) {
        if (bodyState_ != BodyState::Complete) co_await Linger();
        co_return;
      }
    }
  }

  Answer HeadRefusal(int status, const std::string& parseError) const {
    std::string text;
    switch (status) {
      case 431:
        text = "request header fields too large\n";
        break;
      case 505:
        text = "HTTP version not supported\n";
        break;
      case 413:
        text = "body larger than " + std::to_string(server_.Limits().maxUpload) + " bytes\n";
        break;
      default:
        text = parseError.empty() ? "malformed request framing\n"
                                  : "malformed request: " + parseError + "\n";
    }
    return TextAnswer(status, std::move(text));
  }

  // Copies the parsed head; returns 0 or the status that refuses the request.
  int ReadHead() {
    const auto& req = parser_->get();
    head_.method = std::string(req.method_string());
    head_.target = std::string(req.target());
    head_.version = req.version();
    requestLine_ = head_.method + " " + head_.target + " HTTP/" +
                   std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
    size_t count = 0;
    for (const auto& field : req) {
      head_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
      ++count;
    }
    // For example, 101 fields against the default limit of 100 gives 431.
    if (count > server_.Limits().maxHeaderFields) return 431;
    if (req.version() != 10 && req.version() != 11) return 505;
    head_.chunked = parser_->chunked();
    if (head_.Field("Transfer-Encoding") && !head_.chunked)
      return 400;  // a coding other than chunked last
    // A head without Content-Length gets 0 here. A chunked one keeps no value.
    if (!head_.chunked) head_.contentLength = parser_->content_length().value_or(0);
    SplitTarget(head_.target, head_);
    const uint64_t max = server_.Limits().maxUpload;
    // A declared length is refused before any body byte is read. Chunked bodies are counted in
    // ReadBody instead.
    if (max != 0 && head_.contentLength && *head_.contentLength > max) return 413;
    return 0;
  }

  // The head of an answer; decides whether the connection stays open after it.
  std::string Prepare(const Answer& answer, uint64_t length) {
    answered_ = true;
    status_ = answer.status;
    // Keep-alive ends when the body was not read whole, the server or this connection is stopping,
    // or the client asked to close, which an HTTP/1.0 head without keep-alive also does. answered_
    // keeps Serve from adding a 500.
    if (bodyState_ != BodyState::Complete || server_.Stopping() || stopping_ || !parser_ ||
        !parser_->get().keep_alive())
      keepAlive_ = false;
    std::string head = StatusLine(answer.status);
    if (!answer.contentType.empty()) head += "Content-Type: " + answer.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    for (const auto& [name, value] : answer.fields) head += name + ": " + value + "\r\n";
    // HTTP/1.1 stays open by default, so only a close is written. An HTTP/1.0 client is told
    // keep-alive explicitly.
    if (!keepAlive_)
      head += "Connection: close\r\n";
    else if (head_.version == 10)
      head += "Connection: keep-alive\r\n";
    return head + "\r\n";
  }

  void Logged() {
    // Without a request log, nothing is written.
    if (RequestLog* log = server_.Log())
      log->Write(client_, requestLine_, status_, sentBytes_, Clock::now() - started_);
  }

  // Returns true only when all length bytes were written.
  Task<bool> SendFileBody(int fd, uint64_t offset, uint64_t length) {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      // Plain connections hand the file to the kernel: no copy through this process.
      Socket().native_non_blocking(true);
      while (length > 0) {
        // sendfile moves at, so offset is advanced by hand from n. Each call is capped at 1 MiB.
        off_t at = static_cast<off_t>(offset);
        const ssize_t n = ::sendfile(Socket().native_handle(), fd, &at,
                                     static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
        if (n > 0) {
          offset += static_cast<uint64_t>(n);
          length -= static_cast<uint64_t>(n);
          sentBytes_ += static_cast<uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          SetIdleDeadline();
          beast::error_code ec;
          co_await Socket().async_wait(tcp::socket::wait_write, asio::redirect_error(kUseTask, ec));
          if (ec) co_return false;
          continue;
        }
        // A return of 0 means the file has no bytes left at offset.
        co_return false;  // the file ended early, or the socket failed
      }
      co_return true;
    } else {
      // TLS must encrypt in this process, so the file is read with pread into a buffer of
      // min(length, 256 KiB) and written through the stream.
      std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(length, kFileChunk)));
      while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        ssize_t n;
        do {
          n = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        // A return of 0 means the file ended before length bytes.
        if (n <= 0) co_return false;
        SetIdleDeadline();
        beast::error_code ec;
        co_await asio::async_write(stream_, asio::buffer(chunk.data(), static_cast<size_t>(n)),
                                   asio::redirect_error(kUseTask, ec));
        if (ec) co_return false;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
        sentBytes_ += static_cast<uint64_t>(n);
      }
      co_return true;
    }
  }

  // After an answer to a request whose body was not read whole: stop sending, then read and drop
  // what the client still sends for a short while, so it can read the answer.
  Task<void> Linger() {
    // shutdown_send sends the client an end of stream. Reading then goes on until an error, or
    // until the watchdog closes the socket at most kLingerTime later.
    beast::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    // min keeps an earlier deadline, such as the drain end.
    SetDeadline(std::min(deadline_, Clock::now() + kLingerTime));
    char sink[16384];
    for (;;) {
      co_await Socket().async_read_some(asio::buffer(sink), asio::redirect_error(kUseTask, ec));
      if (ec) co_return;
    }
  }

  HttpServer& server_;
  Stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::string client_;
  // The time the watchdog closes the socket at.
  Clock::time_point deadline_;
  // The end of the drain once a stop began, or max before that.
  Clock::time_point drainEnd_ = Clock::time_point::max();
  bool finished_ = false;
  bool stopping_ = false;
  // True while the connection waits for a head, so a stop can close it at once.
  bool waitingForHead_ = true;

  // Emplaced anew for each request. It stays empty until the first head read begins.
  std::optional<http::request_parser<http::buffer_body>> parser_;
  RequestHead head_;
  std::string requestLine_;
  // Starts as Complete, so a refusal sent before any head is read drops keep-alive only for other
  // reasons.
  BodyState bodyState_ = BodyState::Complete;
  uint64_t bodyBytes_ = 0;
  bool continueSent_ = false;
  bool keepAlive_ = true;
  bool answered_ = false;
  int status_ = 0;
  uint64_t sentBytes_ = 0;
  Clock::time_point started_;
};

// The acceptor gets a strand of its own, so the accept loop and Stop's close never overlap.
HttpServer::HttpServer(asio::io_context& io, Handler handler, HttpLimits limits,
                       asio::ssl::context* tls, RequestLog* log)
    : io_(io), handler_(std::move(handler)), limits_(limits), tls_(tls), log_(log), acceptor_(asio::make_strand(io)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const std::string& host, int port, std::string& error) {
  tcp::resolver resolver(io_);
  beast::error_code ec;
  // Only the first resolved address is bound.
  const auto results = resolver.resolve(
      host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    error = "cannot resolve " + host + ": " + (ec ? ec.message() : "no address");
    return false;
  }
  const tcp::endpoint endpoint = results.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  // Address reuse only: a port that another server holds must fail to bind, not be shared.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // Read back, so that a request for port 0 reports the port the system chose.
  port_ = acceptor_.local_endpoint().port();
  return true;
}

// The accept loop and the close of Stop() both run on the acceptor's strand: io_ runs on several
// threads, and an acceptor must not be closed while another thread waits in it.
void HttpServer::Start() { asio::co_spawn(acceptor_.get_executor(), Accept(), asio::detached); }

asio::awaitable<void> HttpServer::Accept() {
  asio::steady_timer pause(io_);
  while (!stopping_) {
    beast::error_code ec;
    // Each socket gets a new strand, which its connection's timer and coroutines then share.
    tcp::socket socket(asio::make_strand(io_));
    co_await acceptor_.async_accept(socket, asio::redirect_error(kUseTask, ec));
    // Stop closes the acceptor, which ends the pending accept with operation_aborted.
    if (stopping_) break;
    if (ec) {
      // Out of descriptors or memory: wait a little instead of spinning on the same error.
      if (ec == asio::error::operation_aborted) break;
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(kUseTask, ec));
      continue;
    }
    // no_delay keeps small answer heads from waiting on the next write. Its error and a failed
    // remote_endpoint are both ignored.
    socket.set_option(tcp::no_delay(true), ec);
    std::string client = socket.remote_endpoint(ec).address().to_string();
    std::shared_ptr<ConnectionBase> connection;
    if (tls_) {
      auto c = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(
          *this, std::move(client), std::move(socket), *tls_);
      connection = c;
      c->Begin();
    } else {
      auto c =
          std::make_shared<Connection<tcp::socket>>(*this, std::move(client), std::move(socket));
      connection = c;
      c->Begin();
    }
    std::lock_guard lock(mutex_);
    // The list holds weak pointers only. A connection lives as long as its coroutines hold it.
    connections_.push_back(connection);
  }
}

void HttpServer::Forget(ConnectionBase* connection) {
  std::lock_guard lock(mutex_);
  // Expired entries are pruned along with the one named.
  connections_.remove_if([connection](const std::weak_ptr<ConnectionBase>& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == connection;
  });
}

size_t HttpServer::Connections() {
  std::lock_guard lock(mutex_);
  // Prunes ended connections before counting.
  connections_.remove_if([](const std::weak_ptr<ConnectionBase>& weak) { return weak.expired(); });
  return connections_.size();
}

void HttpServer::Stop() {
  // exchange makes a second Stop do nothing. One drain end, computed once, is shared by every
  // connection.
  if (stopping_.exchange(true)) return;
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
  const auto drainEnd = Clock::now() + limits_.drain;
  std::lock_guard lock(mutex_);
  for (const auto& weak : connections_)
    if (auto connection = weak.lock()) connection->BeginStop(drainEnd);
}

}  // namespace palum::server
