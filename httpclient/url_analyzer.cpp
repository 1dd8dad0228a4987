// One left-to-right pass over a URL; double-byte characters are never split, so a trail byte
// that looks like "/" or ":" does not end a part.
#include "httpclient/url_analyzer.h"

#include <cstring>
#include <string_view>

#include "httpclient/http_tool.h"
#include "platform/text/codepage.h"

namespace Dovik {

void CHttpUrlAnalyzerT::Analyze(const char* url, uint32_t codePage) {
  if (codePage == kCodePageUtf8 || codePage == kCodePageUtf7)
    CHttpToolA::ThrowException(
        "CHttpUrlAnalyzerT::Analyze: CP_UTF8 and CP_UTF7 can not be used for the CodePage "
        "parameter.");
  *this = CHttpUrlAnalyzerT();
  // The reset comes before this check, so a null or empty URL leaves every part at offset 0 and
  // length 0.
  if (!url || !*url) return;
  const uint32_t cp = codePage == 0 ? plat::text::SystemCodePage() : codePage;
  const std::string_view text(url);
  const uint32_t end = static_cast<uint32_t>(text.size());
  // CharLength gives the byte length of the character at a position in the code page, so positions
  // never land on a trail byte.
  auto step = [&](uint32_t at) {
    return static_cast<uint32_t>(plat::text::CharLength(text, at, cp));
  };

  uint32_t pos = 0;
  // Without "://", pos stays 0 and the scheme is empty, so the host starts at the first byte.
  for (uint32_t at = 0; at < end; at += step(at)) {
    if (text.compare(at, 3, "://") == 0) {
      scheme_ = {0, at};
      pos = at + 3;
      break;
    }
  }

  host_.offset = pos;
  // A "/" right after the scheme gives an empty host and an empty port at that slash.
  if (pos < end && text[pos] == '/') {
    port_.offset = pos;
  } else {
    bool inPort = false;
    while (pos < end && text[pos] != '/' && text[pos] != '?' && text[pos] != '#') {
      const uint32_t n = step(pos);
      if (!inPort && text[pos] == ':') {
        inPort = true;
        port_.offset = pos + 1;
      } else if (inPort) {
        port_.length += n;
      } else {
        host_.length += n;
      }
      pos += n;
    }
    // With no colon, the port is empty and placed where the host ends.
    if (!inPort) port_.offset = pos;
  }

  path_.offset = pos;
  if (pos < end && text[pos] == '#') {
    query_.offset = pos;
  } else {
    bool inQuery = false;
    while (pos < end && text[pos] != '#') {
      const uint32_t n = step(pos);
      if (!inQuery && text[pos] == '?') {
        inQuery = true;
        query_ = {pos, 1};
      } else if (inQuery) {
        query_.length += n;
      } else {
        path_.length += n;
      }
      pos += n;
    }
    // With no "?", the query is empty and sits at the start of the fragment or at the end.
    if (!inQuery) query_.offset = pos;
  }

  fragment_ = {pos, end - pos};
}

}  // namespace Dovik
