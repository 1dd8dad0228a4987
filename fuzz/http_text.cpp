// The HTTP library's text work. Rules: the URL analyzer's parts lie end to end and rebuild the
// URL ([scheme "://"] host [":" port] path ["?" query] ["#" fragment]), each starting on a
// character; URL-encoding and UTF-8 encoding fill exactly the length they announce and decode
// back to the input; the parameter map keeps names in order with equal names in the order added.
// Input: byte 0 picks the code page (even 949, odd 1252) and the rest is the text; the map is
// fed the text's lines as "name=value".
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/rules.h"
#include "httpclient/client_map.h"
#include "httpclient/encoder.h"
#include "httpclient/url_analyzer.h"
#include "platform/text/codepage.h"

using Dovik::CHttpClientMapT;
using Dovik::CHttpEncoderA;

namespace {

void CheckUrl(const std::string& url, uint32_t cp) {
  Dovik::CHttpUrlAnalyzerT a;
  a.Analyze(url.c_str(), cp);
  auto part = [&](Dovik::CHttpUrlAnalyzerT::Part p) {
    FUZZ_REQUIRE(p.offset <= url.size() && p.length <= url.size() - p.offset, url);
    return url.substr(p.offset, p.length);
  };
  std::string rebuilt;
  // A scheme (possibly empty, as in "://host") is followed by "://".
  if (a.Host().offset > 0) rebuilt = part(a.Scheme()) + "://";
  FUZZ_REQUIRE(a.Host().offset == rebuilt.size(), url);
  rebuilt += part(a.Host());
  if (a.Port().offset > a.Host().offset + a.Host().length) {
    FUZZ_REQUIRE(a.Port().offset == rebuilt.size() + 1 && url[rebuilt.size()] == ':', url);
    rebuilt += ":" + part(a.Port());
  }
  FUZZ_REQUIRE(a.Path().offset == rebuilt.size(), url);
  rebuilt += part(a.Path());
  FUZZ_REQUIRE(a.Query().offset == rebuilt.size(), url);
  std::string query = part(a.Query());
  FUZZ_REQUIRE(query.empty() || query[0] == '?', url);
  rebuilt += query;
  FUZZ_REQUIRE(a.Fragment().offset == rebuilt.size(), url);
  std::string fragment = part(a.Fragment());
  FUZZ_REQUIRE(fragment.empty() || fragment[0] == '#', url);
  rebuilt += fragment;
  FUZZ_REQUIRE(rebuilt == url, url);
  // Parts start where characters start (949 trail bytes can look like '/', ':', '?', '#').
  if (cp == plat::text::kCodePageKorean) {
    std::vector<size_t> starts = fuzz::CharStarts(url, true);
    for (auto p : {a.Host(), a.Port(), a.Path(), a.Query(), a.Fragment()})
      FUZZ_REQUIRE(std::binary_search(starts.begin(), starts.end(), p.offset), url);
  }
}

std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      FUZZ_REQUIRE(i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(s[i + 2])), s);
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      FUZZ_REQUIRE(std::isalnum(static_cast<unsigned char>(c)), "unencoded byte in " + s);
      out += c;
    }
  }
  return out;
}

void CheckEncoders(const std::string& text, uint32_t cp) {
  const char* t = text.c_str();
  uint32_t n = CHttpEncoderA::Utf8EncodeLen(t, cp);
  auto utf8 = std::make_unique<char[]>(n + 1);  // exact size: ASan sees any write past it
  CHttpEncoderA::Utf8Encode(utf8.get(), t, cp);
  FUZZ_REQUIRE(std::strlen(utf8.get()) == n);
  std::string u(utf8.get(), n);
  if (u.find('?') == std::string::npos && text.find('?') == std::string::npos)
    FUZZ_REQUIRE(plat::text::FromUtf8(u, cp) == text, "UTF-8 does not decode back");
  for (bool useUtf8 : {false, true}) {
    uint32_t m = CHttpEncoderA::UrlEncodeLenA(t, useUtf8, cp);
    auto encoded = std::make_unique<char[]>(m + 1);
    CHttpEncoderA::UrlEncodeA(encoded.get(), t, useUtf8, cp);
    std::string e(encoded.get());
    FUZZ_REQUIRE(e.size() == m, "announced length differs");
    FUZZ_REQUIRE(UrlDecode(e) == (useUtf8 ? u : text), "URL encoding does not decode back");
  }
}

// Names from a small alphabet so that equal and case-folded names meet often.
void CheckMap(const std::string& text) {
  struct Added {
    std::string name, value;
    size_t seq;
  };
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  CHttpClientMapT map;
  std::vector<Added> added;
  size_t start = 0;
  while (start < text.size() && added.size() < 64) {
    size_t eol = text.find('\n', start);
    std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    start = eol == std::string::npos ? text.size() : eol + 1;
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    map.Add(name.c_str(), value.c_str());
    added.push_back({name, value, added.size()});
  }
  std::stable_sort(added.begin(), added.end(), [&](const Added& x, const Added& y) {
    std::string a = fold(x.name), b = fold(y.name);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char p, char q) {
                                          return static_cast<unsigned char>(p) <
                                                 static_cast<unsigned char>(q);
                                        });
  });
  FUZZ_REQUIRE(map.Count() == added.size());
  for (size_t i = 0; i < added.size(); ++i) {
    FUZZ_REQUIRE(map.At(static_cast<uint32_t>(i)).name == added[i].name, "order");
    FUZZ_REQUIRE(*map.At(static_cast<uint32_t>(i)).value == added[i].value, "order of equal names");
  }
  for (const Added& a : added) {
    uint32_t index = 0;
    for (const Added& b : added)
      if (&b != &a && fold(b.name) == fold(a.name) && b.seq < a.seq) ++index;
    const char* got = map.Get(a.name.c_str(), index);
    FUZZ_REQUIRE(got && a.value == got, "Get by name and index");
  }
  if (!added.empty()) {
    std::string victim = fold(added[0].name);
    size_t same = std::count_if(added.begin(), added.end(),
                                [&](const Added& a) { return fold(a.name) == victim; });
    FUZZ_REQUIRE(map.Count(victim.c_str()) == same);
    map.RemoveAll(victim.c_str());
    FUZZ_REQUIRE(map.Count() == added.size() - same && map.Count(victim.c_str()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t cp = (data[0] & 1) == 0 ? plat::text::kCodePageKorean : 1252;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));
  CheckUrl(text, cp);
  CheckEncoders(text, cp);
  CheckMap(text);
  return 0;
}
