// The page reader: walks gumbo's document tree (gumbo lower-cases tag and attribute names and
// unquotes values, so a page written in any case and quoting reads the same).
#include "host/page_reader.h"

#include <gumbo.h>

#include <cctype>
#include <cstdlib>

namespace palum::host {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string Attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute ? std::string(attribute->value) : std::string();
}

bool HasAttribute(const GumboElement& element, const char* name) {
  return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

std::optional<plat::com::GUID> ClassIdOf(std::string_view classid) {
  std::string_view text = Trim(classid);
  if (text.size() < 6 || Lower(text.substr(0, 6)) != "clsid:") return std::nullopt;
  return plat::com::ParseGuid(Trim(text.substr(6)));
}

// The parameter tags of an object, not those of an object nested inside it.
void CollectParams(const GumboNode* node, PageObject* object) {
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
  if (!IsJavaScript(Attribute(element, "type"), Attribute(element, "language"))) return;
  PageScript script;
  script.src = std::string(Trim(Attribute(element, "src")));
  script.forId = std::string(Trim(Attribute(element, "for")));
  script.event = std::string(Trim(Attribute(element, "event")));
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

void Walk(const GumboNode* node, PageDocument* page) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  switch (element.tag) {
    case GUMBO_TAG_OBJECT:
      ReadObject(node, page);
      break;  // an object's fallback content may hold more objects
    case GUMBO_TAG_SCRIPT:
      ReadScript(node, page);
      return;
    case GUMBO_TAG_BODY:
      if (HasAttribute(element, "onload")) {
        page->onload = Attribute(element, "onload");
        page->onloadLine = static_cast<int>(element.start_pos.line);
      }
      break;
    default:
      break;
  }
  const GumboVector& children = element.children;
  for (unsigned i = 0; i < children.length; ++i)
    Walk(static_cast<const GumboNode*>(children.data[i]), page);
}

}  // namespace

PageDocument ReadPage(std::string_view html) {
  PageDocument page;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return page;
  Walk(output->root, &page);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return page;
}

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
    std::string_view version = std::string_view(l).substr(10);
    return version.empty() || version.find_first_not_of("0123456789.") == std::string_view::npos;
  }
  for (std::string_view known : kTypes)
    if (t == known) return true;
  return false;
}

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
