// The host's page reader and its text conversions. Rules: any bytes read as a page without a
// crash; every object and script found has a line within the page; an event signature that
// splits gives a name of identifier characters; the title and the shown elements stay within their
// caps, their texts cut on whole characters, each object with one place in the order; UTF-16
// survives the trip through the script engine's form, and the log's form is valid UTF-8.
// Input: the page itself; the same bytes, read as UTF-16 units, feed the conversions.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/rules.h"
#include "host/page_reader.h"
#include "host/script_text.h"

namespace {

bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html(reinterpret_cast<const char*>(data), size);
  int lines = 1 + static_cast<int>(std::count(html.begin(), html.end(), '\n')) +
              static_cast<int>(std::count(html.begin(), html.end(), '\r'));
  palum::host::PageDocument page = palum::host::ReadPage(html);
  for (const auto& object : page.objects) FUZZ_REQUIRE(object.line >= 1 && object.line <= lines, html);
  for (const auto& script : page.scripts) {
    FUZZ_REQUIRE(script.line >= 1 && script.line <= lines, html);
    std::string name, params;
    if (palum::host::SplitEventSignature(script.event, &name, &params))
      FUZZ_REQUIRE(!name.empty() && name.find_first_of("(){};") == std::string::npos, script.event);
  }
  FUZZ_REQUIRE(page.title.size() <= palum::host::kMaxElementText, html);
  if (ValidUtf8(html)) FUZZ_REQUIRE(ValidUtf8(page.title), page.title);
  size_t shown = 0, objects = 0;
  for (const auto& element : page.elements) {
    FUZZ_REQUIRE(element.text.size() <= palum::host::kMaxElementText, html);
    // A cut never splits a character: text from valid UTF-8 stays valid.
    if (ValidUtf8(html)) FUZZ_REQUIRE(ValidUtf8(element.text), element.text);
    if (element.kind == palum::host::PageElement::Kind::Object) {
      FUZZ_REQUIRE(element.object == objects++, html);
    } else {
      ++shown;
    }
  }
  FUZZ_REQUIRE(objects == page.objects.size() && shown <= palum::host::kMaxPageElements, html);

  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
  FUZZ_REQUIRE(palum::host::Cesu8ToUtf16(palum::host::Utf16ToCesu8(wide)) == wide, html);
  FUZZ_REQUIRE(ValidUtf8(palum::host::Utf16ToUtf8(wide)), html);
  FUZZ_REQUIRE(ValidUtf8(palum::host::Utf16ToUtf8(palum::host::Cesu8ToUtf16(html))), html);
  return 0;
}
