// The drive loop of an HTTP request on libcurl's multi interface. No helper thread: each blocking
// call drives the transfer itself until its goal or its deadline; the body goes out through a
// read callback that pauses whenever the caller has no bytes pending.
#include <chrono>
#include <cstring>

#include "platform/inet/http_request.h"

namespace plat::inet::http_detail {
namespace {

// curl's own wake-ups can come late; a short poll slice keeps every step prompt.
constexpr int kPollSliceMs = 10;
// Body bytes held for the reader before the receive side is paused.
constexpr size_t kReceiveHighWater = 256 * 1024;

using Clock = std::chrono::steady_clock;

uint32_t ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return kErrorSuccess;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kErrorTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return kErrorSecureFailure;
    case CURLE_OUT_OF_MEMORY: return kErrorNotEnoughMemory;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return kErrorInvalidServerResponse;
    case CURLE_RECV_ERROR: return kErrorConnectionReset;
    case CURLE_ABORTED_BY_CALLBACK: return kErrorOperationCancelled;
    default: return kErrorConnectionAborted;  // send errors, a body cut short, ...
  }
}

// Marks every finished transfer of a connection (one multi may carry several requests).
void CollectFinished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    auto* req = reinterpret_cast<HttpRequestObject*>(priv);
    if (req) {
      req->done = true;
      req->result = msg->data.result;
    }
  }
}

}  // namespace

bool HttpRequestObject::Drive(uint32_t timeoutMs, const std::function<bool()>& goal) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The whole request's deadline, set on this handle or one above it, bounds every call.
  for (const HandleObject* h = this; h; h = h->parent)
    deadline = std::min(deadline, h->settings.deadline);
  for (;;) {
    int running = 0;
    curl_multi_perform(conn->multi, &running);
    CollectFinished(conn->multi);
    if (goal()) return true;
    // Looked at every poll slice, so a cancel ends any wait within a few milliseconds.
    if (Cancelled()) {
      SetLastError(kErrorOperationCancelled);
      return false;
    }
    if (done) {
      SetLastError(FailureError());
      NoteConnectFailure();
      return false;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      SetLastError(kErrorTimeout);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    curl_multi_poll(conn->multi, nullptr, 0,
                    static_cast<int>(std::min<long long>(kPollSliceMs, left + 1)), nullptr);
  }
}

uint32_t HttpRequestObject::FailureError() const {
  if (badAnswer) return kErrorInvalidServerResponse;
  if (result == CURLE_OK) return kErrorConnectionAborted;
  // Our URLs are always http or https: after the head went out, curl's "unsupported protocol" is
  // its verdict on a status line it cannot read.
  long headBytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headBytes);
  if (result == CURLE_UNSUPPORTED_PROTOCOL && headBytes > 0) return kErrorInvalidServerResponse;
  return ErrorFromCurl(result);
}

void HttpRequestObject::NoteConnectFailure() const {
  switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      break;
    default:
      return;
  }
  long osError = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
  // The system's reason where there is one (a refused or unreachable address), else curl's words.
  std::string reason = result == CURLE_COULDNT_CONNECT && osError != 0
                           ? std::strerror(static_cast<int>(osError))
                           : errorText[0] ? std::string(errorText)
                                          : std::string(curl_easy_strerror(result));
  plat::inet::NoteConnectFailure((secure ? "https://" : "http://") + conn->host + " port " +
                                     std::to_string(conn->port),
                                 reason);
}

bool HttpRequestObject::Cancelled() const {
  // A flag set on the session after the connection was opened is seen as well.
  for (const HandleObject* h = this; h; h = h->parent)
    if (h->settings.cancel && h->settings.cancel->load()) return true;
  return false;
}

void HttpRequestObject::Resume() {
  if (!sendPaused && !recvPaused) return;
  // Flags first: un-pausing may call the callbacks at once, and they may pause again.
  sendPaused = false;
  recvPaused = false;
  curl_easy_pause(easy, CURLPAUSE_CONT);
}

size_t HttpRequestObject::OnRead(char* dest, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  r->bodyWanted = true;
  const size_t room = size * count;
  const size_t left = r->pendingLength - r->pendingTaken;
  if (left > 0) {
    const size_t n = std::min(room, left);
    std::memcpy(dest, r->pending + r->pendingTaken, n);
    r->pendingTaken += n;
    return n;
  }
  if (r->bodyEnded) return 0;
  r->sendPaused = true;
  return CURL_READFUNC_PAUSE;
}

size_t HttpRequestObject::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  const size_t n = size * count;
  if (r->received.size() - r->receivedPos >= kReceiveHighWater) {
    // Refused bytes are handed again after the reader has made room.
    r->recvPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->receivedPos > 0) {
    r->received.erase(0, r->receivedPos);
    r->receivedPos = 0;
  }
  r->received.append(data, n);
  return n;
}

bool HttpRequestObject::SendHead(uint64_t bodyLength) {
  if (phase != Phase::Opened) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (!Configure(bodyLength)) {
    phase = Phase::Failed;
    return false;
  }
  announced = bodyLength;
  if (curl_multi_add_handle(conn->multi, easy) != CURLM_OK) {
    phase = Phase::Failed;
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  attached = true;
  phase = Phase::Sending;
  // Summed wide: two long limits must not wrap around into a short one.
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{settings.connectTimeoutMs} + settings.sendTimeoutMs, 0xFFFFFFFFu));
  const bool ok = Drive(limit, [this] {
    long headBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headBytes);
    return bodyWanted || headBytes > 0 || headDone || (done && result == CURLE_OK);
  });
  if (!ok) {
    phase = Phase::Failed;
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Write(const void* buffer, uint32_t length, uint32_t* written) {
  if (written) *written = 0;
  if (phase != Phase::Sending) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (length == 0) {
    SetLastError(kErrorSuccess);
    return true;
  }
  // curl would send bytes beyond the announced length; they are not taken.
  const uint64_t room = announced - taken - stage.size();
  if (room == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const size_t accept = static_cast<size_t>(std::min<uint64_t>(length, room));
  size_t done = 0;
  while (done < accept) {
    const size_t n = std::min(accept - done, kSendStage - stage.size());
    stage.insert(stage.end(), bytes + done, bytes + done + n);
    done += n;
    if ((stage.size() == kSendStage || taken + stage.size() == announced) && !Flush()) {
      // Bytes still staged were not taken.
      const size_t lost = stage.size();
      stage.clear();
      // The server answered before it took the whole body: its answer is what the caller reports.
      if (headDone) phase = Phase::Receiving;
      if (written) *written = static_cast<uint32_t>(done > lost ? done - lost : 0);
      return false;
    }
  }
  if (written) *written = static_cast<uint32_t>(done);
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Flush() {
  if (phase != Phase::Sending) return phase != Phase::Failed;
  if (!stage.empty()) {
    pending = stage.data();
    pendingLength = stage.size();
    pendingTaken = 0;
    Resume();
    // An answer that comes before the body is taken ends the wait: the server will not read on.
    bool ok = Drive(settings.sendTimeoutMs,
                    [this] { return pendingTaken == pendingLength || headDone; });
    if (ok && pendingTaken < pendingLength) {
      SetLastError(kErrorConnectionAborted);
      ok = false;
    }
    taken += pendingTaken;
    stage.erase(stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(pendingTaken));
    pending = nullptr;
    pendingLength = pendingTaken = 0;
    if (!ok) return false;
  }
  if (taken < announced) return true;
  // A caller may close the request right after its last write without ending it.
  return Drive(settings.sendTimeoutMs, [this] {
    curl_off_t sent = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    return static_cast<uint64_t>(sent) >= announced || headDone;
  });
}

bool HttpRequestObject::End() {
  if (phase != Phase::Sending) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (!Flush()) {
    phase = Phase::Failed;
    return false;
  }
  if (taken < announced) {
    // curl would wait for the missing bytes until the time-out; the request is given up at once.
    phase = Phase::Failed;
    if (attached) curl_multi_remove_handle(conn->multi, easy);
    attached = false;
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  bodyEnded = true;
  Resume();
  if (!Drive(settings.receiveTimeoutMs, [this] { return headDone; })) {
    phase = Phase::Failed;
    return false;
  }
  phase = Phase::Receiving;
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Read(void* buffer, uint32_t length, uint32_t* read) {
  if (read) *read = 0;
  if (phase != Phase::Receiving) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  for (;;) {
    const size_t available = received.size() - receivedPos;
    if (available > 0) {
      const size_t n = std::min<size_t>(available, length);
      std::memcpy(buffer, received.data() + receivedPos, n);
      receivedPos += n;
      if (receivedPos == received.size()) {
        received.clear();
        receivedPos = 0;
      }
      if (read) *read = static_cast<uint32_t>(n);
      SetLastError(kErrorSuccess);
      return true;
    }
    if (length == 0 || (done && result == CURLE_OK)) {
      SetLastError(kErrorSuccess);
      return true;  // the end of the body, and again on every later call
    }
    if (done) {
      SetLastError(FailureError());
      return false;
    }
    Resume();
    if (!Drive(settings.receiveTimeoutMs, [this] { return received.size() > receivedPos; }) &&
        !done)
      return false;
  }
}

}  // namespace plat::inet::http_detail
