// The page reader: walks gumbo's document tree (gumbo lower-cases tag and attribute names and
// unquotes values, so a page written in any case and quoting reads the same).
#include "host/page_reader.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/text/codepage.h"

namespace palum::host {

namespace {

// Lowers ASCII letters byte by byte; bytes of multi-byte UTF-8 sequences are passed through
// unsigned char, so they are not sign-extended.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, so its result must not outlive that string; callers here
// copy it into a std::string at once.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A missing attribute and an empty one both read as ""; HasAttribute tells them apart.
std::string Attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute ? std::string(attribute->value) : std::string();
}

bool HasAttribute(const GumboElement& element, const char* name) {
  return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

// Accepts "clsid:" in any case, then a GUID, with spaces allowed around both parts. Any other
// prefix yields no class id, and the raw text stays in PageObject::classid.
std::optional<plat::com::GUID> ClassIdOf(std::string_view classid) {
  std::string_view text = Trim(classid);
  if (text.size() < 6 || Lower(text.substr(0, 6)) != "clsid:") return std::nullopt;
  return plat::com::ParseGuid(Trim(text.substr(6)));
}

// The parameter tags of an object, not those of an object nested inside it.
void CollectParams(const GumboNode* node, PageObject* object) {
  // Descends through other elements, such as a div of fallback content, but skips a nested object,
  // whose params ReadObject collects for it. A param without a name is dropped, and a missing
  // value reads as "".
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = child->v.element;
    if (element.tag == GUMBO_TAG_OBJECT) continue;
    if (element.tag == GUMBO_TAG_PARAM) {
      if (HasAttribute(element, "name"))
        object->params.emplace_back(Attribute(element, "name"), Attribute(element, "value"));
      continue;
    }
    CollectParams(child, object);
  }
}

void ReadObject(const GumboNode* node, PageDocument* page) {
  const GumboElement& element = node->v.element;
  PageObject object;
  object.id = Attribute(element, "id");
  // The name attribute stands in only when id is absent or empty.
  if (object.id.empty()) object.id = Attribute(element, "name");
  object.classid = Attribute(element, "classid");
  object.clsid = ClassIdOf(object.classid);
  object.width = Attribute(element, "width");
  object.height = Attribute(element, "height");
  object.line = static_cast<int>(element.start_pos.line);
  CollectParams(node, &object);
  page->objects.push_back(std::move(object));
}

void ReadScript(const GumboNode* node, PageDocument* page) {
  const GumboElement& element = node->v.element;
  // A script in another language is skipped whole, its for and event attributes included.
  if (!IsJavaScript(Attribute(element, "type"), Attribute(element, "language"))) return;
  PageScript script;
  script.src = std::string(Trim(Attribute(element, "src")));
  script.forId = std::string(Trim(Attribute(element, "for")));
  script.event = std::string(Trim(Attribute(element, "event")));
  // Starts at the closing tag's line and takes the first text child's line if there is one, so an
  // empty script reports where it ends.
  script.line = static_cast<int>(element.end_pos.line);
  bool first = true;
  const GumboVector& children = element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE &&
        child->type != GUMBO_NODE_CDATA)
      continue;
    if (first) script.line = static_cast<int>(child->v.text.start_pos.line);
    first = false;
    script.code += child->v.text.text;
  }
  page->scripts.push_back(std::move(script));
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// At most kMaxElementText bytes, cut at the start of a UTF-8 sequence.
std::string Cut(std::string text) {
  text.resize(plat::text::FitLength(text, kMaxElementText, plat::text::kCodePageUtf8));
  return text;
}

// Runs of whitespace become one space, the ends are trimmed, and the text is cut to
// kMaxElementText bytes without splitting a UTF-8 sequence.
std::string Collapse(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (IsHtmlSpace(c)) {
      // A space is owed only once some text is kept, and it is written only before the next
      // character. This drops leading and trailing whitespace and folds each run into one space: "
      // a \n b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
    // Stops once past the limit, so a huge text is not copied whole. Cut then trims the extra
    // bytes, which can leave a space at the end for the loop below to drop.
    if (out.size() > kMaxElementText) break;
  }
  out = Cut(std::move(out));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsTextNode(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// The text inside an element (a title, a button's label), scripts and styles left out. Stops
// once there is more than a label can hold.
void AppendText(const GumboNode* node, std::string* out) {
  // The bound is four times the limit because collapsing comes later, and raw text beyond
  // kMaxElementText may still collapse below it. It is checked only on entry, so one node can
  // carry the text past it.
  if (out->size() > 4 * kMaxElementText) return;
  if (IsTextNode(node)) {
    *out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    AppendText(static_cast<const GumboNode*>(children.data[i]), out);
}

// Elements that flow inside a line of text: they neither start nor end a text block.
bool IsInline(GumboTag tag) {
  // A run of text continues through these, so "a <b>bold</b> word" stays one block.
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_B: case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO: case GUMBO_TAG_BIG: case GUMBO_TAG_CITE: case GUMBO_TAG_CODE:
    case GUMBO_TAG_DATA: case GUMBO_TAG_DFN: case GUMBO_TAG_EM: case GUMBO_TAG_FONT:
    case GUMBO_TAG_I: case GUMBO_TAG_IMG: case GUMBO_TAG_KBD: case GUMBO_TAG_MARK:
    case GUMBO_TAG_NOBR: case GUMBO_TAG_Q: case GUMBO_TAG_S: case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TIME: case GUMBO_TAG_TT:
    case GUMBO_TAG_U: case GUMBO_TAG_VAR: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Elements whose content a page does not show as text.
int HeadingLevel(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

// Their children are still walked, with quiet_ raised. HEAD is here so that stray head text does
// not show, while its title and scripts are still read.
bool IsHidden(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_SELECT:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_HEAD: case GUMBO_TAG_PARAM:
      return true;
    default:
      return false;
  }
}

class Reader {
 public:
  explicit Reader(PageDocument* page) : page_(page) {}

  // Text gathers into run_ until a block boundary flushes it. Text inside a quiet part, or past
  // four times the limit, is dropped.
  void Walk(const GumboNode* node) {
    if (IsTextNode(node)) {
      if (quiet_ == 0 && run_.size() <= 4 * kMaxElementText) {
        // The block's line is the line of its first text node, even if that node is whitespace
        // only.
        if (run_.empty()) runLine_ = static_cast<int>(node->v.text.start_pos.line);
        run_ += node->v.text.text;
      }
      return;
    }
    // A template node carries an element like any other; comments and other node kinds end here.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& element = node->v.element;
    switch (element.tag) {
      case GUMBO_TAG_OBJECT:
        // Text before the object becomes its own block first, so elements stay in document order.
        Flush();
        ReadObject(node, page_);
        // The element refers to its object by index into page->objects, the object just pushed.
        page_->elements.push_back(PageElement{PageElement::Kind::Object, {}, {}, {}, 0,
                                              page_->objects.size() - 1, page_->objects.back().line});
        // An object's fallback content may hold more objects; its text and controls do not show.
        ++quiet_;
        WalkChildren(element);
        --quiet_;
        return;
      case GUMBO_TAG_SCRIPT:
        ReadScript(node, page_);
        return;
      // Only the first title counts. Its text never joins run_, because the case returns before
      // walking the children.
      case GUMBO_TAG_TITLE:
        if (page_->title.empty()) {
          std::string text;
          AppendText(node, &text);
          page_->title = Collapse(text);
        }
        return;
      // Returns without walking the children in both branches, so a button's label never joins the
      // surrounding block, and an object inside a button is not read.
      case GUMBO_TAG_BUTTON:
        if (quiet_ == 0) {
          Flush();
          std::string label;
          AppendText(node, &label);
          AddControl(element, PageElement::Kind::Button, Collapse(label));
        }
        return;
      case GUMBO_TAG_INPUT:
        if (quiet_ == 0) ReadInput(element);
        return;
      case GUMBO_TAG_BODY:
        if (HasAttribute(element, "onload")) {
          page_->onload = Attribute(element, "onload");
          page_->onloadLine = static_cast<int>(element.start_pos.line);
        }
        break;
      default:
        break;
    }
    if (IsHidden(element.tag)) {
      // Still walked for the title, scripts and objects; nothing else in it shows.
      ++quiet_;
      WalkChildren(element);
      --quiet_;
      return;
    }
    // Block elements flush before and after their content, so text on either side becomes separate
    // elements.
    bool block = !IsInline(element.tag);
    if (block) Flush();
    const int outerHeading = heading_;
    // The level is restored only after the closing Flush, so text inside the heading is tagged
    // with it. A nested heading overrides it until that heading ends.
    if (int level = HeadingLevel(element.tag)) heading_ = level;
    WalkChildren(element);
    if (block) Flush();
    heading_ = outerHeading;
  }

  void Flush() {
    if (quiet_ > 0) return;  // the block around the quiet part goes on after it
    std::string text = Collapse(run_);
    run_.clear();
    // A run of whitespace gives no element. Past kMaxPageElements, text and controls are dropped,
    // but objects still get elements, because the object case never checks Room.
    if (text.empty() || !Room()) return;
    ++shown_;
    PageElement e;
    e.kind = PageElement::Kind::Text;
    e.text = std::move(text);
    e.line = runLine_;
    e.heading = heading_;
    page_->elements.push_back(std::move(e));
  }

 private:
  void WalkChildren(const GumboElement& element) {
    for (unsigned i = 0; i < element.children.length; ++i)
      Walk(static_cast<const GumboNode*>(element.children.data[i]));
  }

  bool Room() const { return shown_ < kMaxPageElements; }

  void AddControl(const GumboElement& element, PageElement::Kind kind, std::string text) {
    if (!Room()) return;
    ++shown_;
    PageElement e;
    e.kind = kind;
    e.text = std::move(text);
    e.id = std::string(Trim(Attribute(element, "id")));
    e.line = static_cast<int>(element.start_pos.line);
    if (kind == PageElement::Kind::Button) {
      e.onclick = Attribute(element, "onclick");
    } else {
      std::string size(Trim(Attribute(element, "size")));
      // Percentages count against 0, so size="50%" gives 0, which the layout reads as the default;
      // a size is capped at 500 characters.
      e.size = std::min(ParseExtent(size, 0, 0), 500);
    }
    page_->elements.push_back(std::move(e));
  }

  void ReadInput(const GumboElement& element) {
    std::string type = Lower(Trim(Attribute(element, "type")));
    std::string value = Collapse(Attribute(element, "value"));
    if (type == "button" || type == "submit" || type == "reset") {
      // Only an absent value gets a default label, so value="" keeps an empty label; type=button
      // without a value is also empty.
      if (!HasAttribute(element, "value")) value = type == "submit" ? "Submit" : type == "reset" ? "Reset" : "";
      Flush();
      AddControl(element, PageElement::Kind::Button, std::move(value));
    } else if (type.empty() || type == "text") {
      Flush();
      // A value is one line: its line ends are dropped, its spaces kept.
      std::string line;
      // The value is not collapsed: only CR and LF are removed, so "a\r\n  b" becomes "a  b"
      // before Cut.
      for (char c : Attribute(element, "value"))
        if (c != '\n' && c != '\r') line += c;
      AddControl(element, PageElement::Kind::Input, Cut(std::move(line)));
    }
  }

  PageDocument* page_;
  std::string run_;  // text of the current block, not collapsed yet
  int runLine_ = 0;
  int quiet_ = 0;  // inside an object or a hidden element: its text and controls do not show
  int heading_ = 0;  // the level of the heading the walk is in
  // Counts text blocks and controls, not objects, against kMaxPageElements.
  size_t shown_ = 0;
};

}  // namespace

// If gumbo gives no output the page is empty. The final Flush emits any text still in the run
// after the walk.
PageDocument ReadPage(std::string_view html) {
  PageDocument page;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return page;
  Reader reader(&page);
  reader.Walk(output->root);
  reader.Flush();
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return page;
}

// A non-empty type decides alone, so type="text/vbscript" with language="javascript" is rejected.
// Parameters after ';' are ignored, as in "text/javascript; charset=utf-8". With no type, an empty
// language counts as JavaScript.
bool IsJavaScript(std::string_view type, std::string_view language) {
  static constexpr std::string_view kTypes[] = {
      "text/javascript",        "application/javascript", "text/jscript",
      "application/x-javascript", "text/ecmascript",       "application/ecmascript",
      "text/x-javascript",      "text/livescript"};
  std::string t = Lower(Trim(type));
  if (size_t semicolon = t.find(';'); semicolon != std::string::npos)
    t = std::string(Trim(std::string_view(t).substr(0, semicolon)));
  if (t.empty()) {
    std::string l = Lower(Trim(language));
    if (l.empty() || l == "jscript" || l == "ecmascript" || l == "livescript") return true;
    if (l.rfind("javascript", 0) != 0) return false;
    // Skips the 10 letters of "javascript": "javascript1.5" is accepted, "javascript-x" is not.
    std::string_view version = std::string_view(l).substr(10);
    return version.empty() || version.find_first_not_of("0123456789.") == std::string_view::npos;
  }
  for (std::string_view known : kTypes)
    if (t == known) return true;
  return false;
}

// "Click" gives name "Click" with no params, and "Error(code, text)" gives name "Error" and params
// "code, text". A '(' requires ')' as the last character. Outputs are written only on success.
bool SplitEventSignature(std::string_view signature, std::string* name, std::string* params) {
  signature = Trim(signature);
  size_t open = signature.find('(');
  std::string_view head = Trim(signature.substr(0, open));
  if (head.empty()) return false;
  for (char c : head)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  std::string_view inner;
  if (open != std::string_view::npos) {
    if (signature.back() != ')') return false;
    // The length drops both the '(' and the final ')'.
    inner = Trim(signature.substr(open + 1, signature.size() - open - 2));
    for (char c : inner)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != ',' &&
          !std::isspace(static_cast<unsigned char>(c)))
        return false;
  }
  *name = std::string(head);
  *params = std::string(inner);
  return true;
}

// At most six leading digits count, so "1234567" gives 123456 and "12px" gives 12. No leading
// digit, as in "-5" or "", gives fallback. A percentage multiplies in 64 bits: "150%" of 800 is
// 1200.
int ParseExtent(std::string_view text, int whole, int fallback) {
  text = Trim(text);
  size_t digits = 0;
  while (digits < text.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(text[digits])))
    ++digits;
  if (digits == 0) return fallback;
  int value = std::atoi(std::string(text.substr(0, digits)).c_str());
  std::string_view rest = Trim(text.substr(digits));
  if (!rest.empty() && rest.front() == '%') return static_cast<int>(int64_t{whole} * value / 100);
  return value;
}

}  // namespace palum::host
