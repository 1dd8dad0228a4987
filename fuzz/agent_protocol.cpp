// What a page or anyone on loopback can send the agent: a request head, frames, a page's message,
// and the config file the agent reads back. The first byte picks which; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/origin_policy.h"
#include "agent/page_message.h"
#include "agent/websocket.h"
#include "fuzz/rules.h"

using namespace palum::agent;

namespace {

// Only the bytes up to where RequestHeadEnd puts the head's end are parsed; input that does not
// parse ends the case.
void Head(std::string_view bytes) {
  const auto request = ParseRequestHead(bytes.substr(0, RequestHeadEnd(bytes)));
  if (!request) return;
  FUZZ_REQUIRE(request->headers.size() <= kMaxRequestHeaders);
  // Any request the judge does not refuse must carry a Host that IsLoopbackHost accepts for the
  // same port that was given to JudgeRequest.
  const RequestVerdict verdict = JudgeRequest(*request, 27014);
  if (verdict.kind == RequestKind::Refused) return;
  const auto host = request->Single("host");
  FUZZ_REQUIRE(host && IsLoopbackHost(*host, 27014), std::string(bytes));
  if (verdict.kind == RequestKind::WebSocket) {
    // A WebSocket upgrade's origin must already be in canonical form and use the http or https
    // scheme.
    FUZZ_REQUIRE(CanonicalOrigin(verdict.origin) == verdict.origin, verdict.origin);
    FUZZ_REQUIRE(verdict.origin.rfind("http://", 0) == 0 || verdict.origin.rfind("https://", 0) == 0);
  }
}

void Frames(std::string_view bytes) {
  constexpr size_t kCap = 4096;
  // The assembler is built with this cap, and every message it completes is required to stay
  // within it.
  MessageAssembler assembler(kCap);
  while (!bytes.empty()) {
    FrameHead head;
    const HeadStatus status = ReadFrameHead(bytes, &head);
    if (status != HeadStatus::Complete) return;
    // A WebSocket frame head is at most 14 bytes: 2 base, 8 of extended length and 4 of mask.
    FUZZ_REQUIRE(head.headSize <= 14 && head.headSize <= bytes.size());
    // Opcodes 8 and up are control frames, which must be final and carry at most 125 bytes.
    const bool control = static_cast<uint8_t>(head.opcode) >= 8;
    if (control) FUZZ_REQUIRE(head.fin && head.length <= 125);
    if (!control && !assembler.Fits(head)) return;
    // The subtraction cannot wrap because headSize <= bytes.size() was just required; a payload
    // that runs past the input ends the case.
    if (head.length > bytes.size() - head.headSize) return;
    std::string payload(bytes.substr(head.headSize, head.length));
    bytes.remove_prefix(head.headSize + head.length);
    Unmask(head.mask, 0, payload.data(), payload.size());
    // Control payloads are unmasked but never fed to the assembler.
    if (control) continue;
    const auto result = assembler.Add(head, payload);
    if (result == MessageAssembler::Result::Error) return;
    if (result == MessageAssembler::Result::Message) {
      const Opcode kind = assembler.Kind();
      const std::string message = assembler.Take();
      FUZZ_REQUIRE(message.size() <= kCap);
      if (kind == Opcode::Text) FUZZ_REQUIRE(IsUtf8(message));
    }
  }
}

void Message(std::string_view bytes) {
  if (const auto message = ParsePageMessage(bytes)) FUZZ_REQUIRE(message->is_object());
  // A data piece's bytes plus kDataHead must account for the whole input.
  if (const auto piece = ParseDataPiece(bytes)) FUZZ_REQUIRE(piece->bytes.size() + kDataHead == bytes.size());
}

void Config(std::string_view bytes) {
  std::string error;
  const auto config = AgentConfig::Parse(bytes, &error);
  if (!config) return;
  // A config that parses must serialize to text that parses again and serializes to the same text.
  const std::string text = config->Serialize();
  const auto again = AgentConfig::Parse(text, &error);
  FUZZ_REQUIRE(again, error);
  FUZZ_REQUIRE(again->Serialize() == text, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty input has no selector byte; for example, a first byte of 0x05 gives 5 % 4 = 1, so the
  // rest goes to Frames.
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Head(bytes); break;
    case 1: Frames(bytes); break;
    case 2: Message(bytes); break;
    case 3: Config(bytes); break;
  }
  return 0;
}
