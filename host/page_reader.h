// Reads a control page as a browser does (an HTML5 parser): the embedded objects with their class
// identifiers, sizes and parameter tags, the script blocks in document order (only those written in
// JavaScript), the blocks bound to an object's event, the body's onload code, the title, and what
// the page shows in document order: text blocks, buttons, text inputs and the objects' places.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/guid.h"

namespace palum::host {

// A page larger than this is refused: it is read whole into memory.
inline constexpr size_t kMaxPageBytes = 4 * 1024 * 1024;

struct PageObject {
  std::string id;                       // id, else name; empty when neither is given
  std::optional<plat::com::GUID> clsid;  // from classid="clsid:...", absent when malformed
  std::string classid;                  // the attribute as written
  std::string width, height;            // as written ("400", "100%", "")
  std::vector<std::pair<std::string, std::string>> params;  // <param name value>, in order
  int line = 0;
};

struct PageScript {
  std::string code;
  std::string src;    // external file named by src, relative to the page
  std::string forId;  // <script for=... event=...>: the object and the event
  std::string event;  // "NAME(a, b)" as written
  int line = 0;       // line of the code's first character
};

// Texts read from the page (a block's text, a label, a value, the title) are cut to this many
// bytes (at a character's start); a page shows at most kMaxPageElements texts, buttons and inputs.
inline constexpr size_t kMaxElementText = 2048;
inline constexpr size_t kMaxPageElements = 500;

// A visible part of the page, in document order.
struct PageElement {
  enum class Kind { Text, Button, Input, Object };
  Kind kind = Kind::Text;
  std::string text;     // Text: the block's text, whitespace collapsed; Button: its label;
                        // Input: its initial value
  std::string id;       // Button, Input
  std::string onclick;  // Button
  int size = 0;         // Input: the size attribute (characters), 0 when not given
  size_t object = 0;    // Object: its index in PageDocument::objects
  int line = 0;
  int heading = 0;      // Text: 1 to 6 inside <h1> to <h6>, else 0
};

struct PageDocument {
  std::vector<PageObject> objects;
  std::vector<PageScript> scripts;
  std::string onload;
  int onloadLine = 0;
  std::string title;  // whitespace collapsed; empty when the page has none
  std::vector<PageElement> elements;
};

// Never fails: HTML5 parsing makes a document of any text.
PageDocument ReadPage(std::string_view html);

// Whether a <script> with these attributes is JavaScript: type decides when it is given,
// otherwise language; neither means JavaScript.
bool IsJavaScript(std::string_view type, std::string_view language);

// Splits "NAME(a, b)" into the event name and its parameter list "a, b"; false when malformed.
bool SplitEventSignature(std::string_view signature, std::string* name, std::string* params);

// A size attribute in pixels: leading digits, or a percentage of `whole`; `fallback` otherwise.
int ParseExtent(std::string_view text, int whole, int fallback);

}  // namespace palum::host
