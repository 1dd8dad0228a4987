// The registry script reader and its two modes of application.
#include "platform/registry/registrar.h"

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace plat::registry {

namespace {

// ForceRemove makes Register and Unregister delete the whole existing subtree, and NoRemove keeps
// Unregister from deleting the key itself.
enum class Flag { None, NoRemove, ForceRemove };

struct ScriptValue {
  std::string name;
  std::string text;
};

// One key line of the script. defaultValue is set only when the line has "= s '...'", and values
// holds the "val" lines of its block.
struct ScriptKey {
  Flag flag = Flag::None;
  std::string name;
  std::optional<std::string> defaultValue;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> subkeys;
};

// line is the line where the token begins, so a quoted text that spans lines reports its first
// line.
struct Token {
  enum Kind { Word, Quoted, Open, Close, Equals, End } kind = End;
  std::string text;
  size_t line = 0;
};

class Reader {
 public:
  Reader(std::string_view text, const Replacements& replacements)
      : text_(text), replacements_(replacements) {}

  // The keys under the HKCR root block.
  bool ReadScript(std::vector<ScriptKey>& keys) {
    // The first word must be HKCR or HKEY_CLASSES_ROOT, followed by exactly one block and then the
    // end of the text.
    Token t = Next();
    if (t.kind != Token::Word || (t.text != "HKCR" && t.text != "HKEY_CLASSES_ROOT")) {
      return Fail(t.line, "the script must start with HKCR");
    }
    if (Next().kind != Token::Open) return Fail(t.line, "'{' expected after HKCR");
    // The root block has no owning key, so a "val" directly under HKCR fails.
    if (!ReadBlock(keys, nullptr)) return false;
    Token end = Next();
    if (end.kind != Token::End) return Fail(end.line, "text after the HKCR block");
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  // Reads keys (and values into `owner`, when given) up to the closing brace.
  bool ReadBlock(std::vector<ScriptKey>& keys, ScriptKey* owner) {
    while (true) {
      Token t = Next();
      if (t.kind == Token::Close) return true;
      if (t.kind == Token::End) return Fail(t.line, "'}' missing");
      // Only a bare word starts a value, so a key literally named val must be quoted; the same
      // holds for NoRemove and ForceRemove below.
      if (t.kind == Token::Word && t.text == "val") {
        if (!owner) return Fail(t.line, "a value needs a key");
        ScriptValue v;
        if (!ReadName(v.name) || !ReadAssignment(v.text)) return false;
        owner->values.push_back(std::move(v));
        continue;
      }
      ScriptKey key;
      if (t.kind == Token::Word && (t.text == "NoRemove" || t.text == "ForceRemove")) {
        key.flag = t.text == "NoRemove" ? Flag::NoRemove : Flag::ForceRemove;
        t = Next();
      }
      if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail(t.line, "key name expected");
      if (!Expand(t.text, t.line, key.name)) return false;
      // The check runs after expansion, so a replacement that holds a backslash or expands to
      // nothing is rejected; nesting comes only from braces.
      if (key.name.empty() || key.name.find('\\') != std::string::npos) {
        return Fail(t.line, "bad key name \"" + key.name + '"');
      }
      // Peek lets a key line end without a default or a block. The "=" must come before "{",
      // because after a block an "=" is read as the next key name and fails.
      Token after = Peek();
      if (after.kind == Token::Equals) {
        std::string text;
        if (!ReadAssignment(text)) return false;
        key.defaultValue = std::move(text);
        after = Peek();
      }
      if (after.kind == Token::Open) {
        Next();
        if (!ReadBlock(key.subkeys, &key)) return false;
      }
      keys.push_back(std::move(key));
    }
  }

  bool ReadName(std::string& name) {
    Token t = Next();
    if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail(t.line, "value name expected");
    return Expand(t.text, t.line, name);
  }

  // "= s 'text'".
  bool ReadAssignment(std::string& text) {
    Token eq = Next();
    if (eq.kind != Token::Equals) return Fail(eq.line, "'=' expected");
    Token type = Next();
    if (type.kind != Token::Word || type.text != "s") return Fail(type.line, "only string values (s) are known");
    Token value = Next();
    if (value.kind != Token::Quoted) return Fail(value.line, "quoted text expected");
    return Expand(value.text, value.line, text);
  }

  bool Expand(const std::string& in, size_t line, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '%') {
        out += in[i];
        continue;
      }
      // Percent signs pair from left to right; e.g. "%A%%%" gives the replacement for A followed
      // by one '%'.
      size_t close = in.find('%', i + 1);
      if (close == std::string::npos) return Fail(line, "unclosed %NAME%");
      std::string name = in.substr(i + 1, close - i - 1);
      if (name.empty()) {
        out += '%';
      } else {
        auto it = replacements_.find(name);
        if (it == replacements_.end()) return Fail(line, "no replacement for %" + name + "%");
        // Replacement text is appended as it is and never scanned again, so it may hold '%' or
        // quotes.
        out += it->second;
      }
      i = close;
    }
    return true;
  }

  // Reads ahead and then restores the position and the line count; Next changes nothing else, so
  // the following Next returns the same token.
  Token Peek() {
    size_t pos = pos_, line = line_;
    Token t = Next();
    pos_ = pos;
    line_ = line;
    return t;
  }

  Token Next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    Token t;
    t.line = line_;
    if (pos_ >= text_.size()) return t;
    char c = text_[pos_];
    // A bare key name in braces ("{5E2A...}") is a word, not a block: a block's brace is never
    // followed directly by a hex digit.
    if (c == '{' && pos_ + 1 < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
      size_t close = text_.find('}', pos_);
      size_t stop = text_.find_first_of(" \t\r\n'=", pos_);
      // "{5E2A}" is a word when its '}' comes before any whitespace, quote or '='. Otherwise the
      // '{' falls through and becomes Open.
      if (close != std::string_view::npos && (stop == std::string_view::npos || close < stop)) {
        t.kind = Token::Word;
        t.text = std::string(text_.substr(pos_, close + 1 - pos_));
        pos_ = close + 1;
        return t;
      }
    }
    if (c == '{' || c == '}' || c == '=') {
      ++pos_;
      t.kind = c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Equals;
      return t;
    }
    if (c == '\'') {
      t.kind = Token::Quoted;
      for (++pos_; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] == '\n') ++line_;
        if (text_[pos_] != '\'') {
          t.text += text_[pos_];
        } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          t.text += '\'';
          ++pos_;
        } else {
          ++pos_;
          return t;
        }
      }
      t.kind = Token::End;  // unclosed quote: reported as a missing brace or name
      return t;
    }
    t.kind = Token::Word;
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(d)) || d == '{' || d == '}' || d == '=' || d == '\'') break;
      t.text += d;
      ++pos_;
    }
    return t;
  }

  bool Fail(size_t line, const std::string& what) {
    // Only the first message is kept, so the error names the line where reading stopped and not a
    // later unwinding step.
    if (error_.empty()) error_ = "registry script line " + std::to_string(line) + ": " + what;
    return false;
  }

  std::string_view text_;
  const Replacements& replacements_;
  size_t pos_ = 0;
  size_t line_ = 1;
  std::string error_;
};

// At the root the name stands alone; e.g. ("", "CLSID") gives "CLSID", and ("CLSID", "{X}") gives
// "CLSID\{X}".
std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '\\' + name;
}

Status Register(const std::vector<ScriptKey>& keys, const std::string& parent, Tree& tree) {
  for (const ScriptKey& key : keys) {
    std::string path = Join(parent, key.name);
    // Deleting a ForceRemove key before it is recreated means that values and subkeys not in the
    // script do not survive.
    if (key.flag == Flag::ForceRemove && tree.KeyExists(path)) tree.DeleteTree(path);
    Status s = tree.CreateKey(path);
    // The default value is stored under the empty value name.
    if (s.Ok() && key.defaultValue) s = tree.SetValue(path, "", *key.defaultValue);
    for (const ScriptValue& v : key.values) {
      if (s.Ok()) s = tree.SetValue(path, v.name, v.text);
    }
    if (s.Ok()) s = Register(key.subkeys, path, tree);
    // After the first failed step, the rest of this key is skipped and the failure is returned at
    // once, so later sibling keys are not processed.
    if (!s.Ok()) return s;
  }
  return Status::Success();
}

void Unregister(const std::vector<ScriptKey>& keys, const std::string& parent, Tree& tree) {
  for (const ScriptKey& key : keys) {
    std::string path = Join(parent, key.name);
    // A missing key is skipped together with all of its scripted subkeys.
    if (!tree.KeyExists(path)) continue;
    if (key.flag == Flag::ForceRemove) {
      tree.DeleteTree(path);
      continue;
    }
    // NoRemove keys are still visited, so their scripted children can be removed.
    Unregister(key.subkeys, path, tree);
    // A plain key goes with its values once no subkeys remain. Any remaining subkey, scripted or
    // not, keeps it.
    if (key.flag == Flag::None && tree.SubKeys(path).empty()) tree.DeleteTree(path);
  }
}

}  // namespace

Status ApplyScript(std::string_view script, const Replacements& replacements, ScriptMode mode,
                   Tree& tree) {
  std::vector<ScriptKey> keys;
  Reader reader(script, replacements);
  // The whole script is read and expanded before anything is touched, so a malformed script leaves
  // the tree as it was in both modes.
  if (!reader.ReadScript(keys)) return {kInvalidParameter, reader.Error()};
  // Unregistration works on the tree directly, and none of its steps reports a failure.
  if (mode == ScriptMode::Unregister) {
    Unregister(keys, "", tree);
    return Status::Success();
  }
  // Applied to a copy so a failure half-way leaves the tree as it was.
  Tree copy;
  // The copy comes from a round trip through the text form. It replaces the tree only when every
  // step has succeeded.
  Status s = Tree::Parse(tree.Serialize(), copy);
  if (s.Ok()) s = Register(keys, "", copy);
  if (s.Ok()) tree = std::move(copy);
  return s;
}

Status ApplyScript(std::string_view script, const Replacements& replacements, ScriptMode mode,
                   Store& store) {
  // The lambda runs against the tree that Update loaded, and its status decides whether the file
  // is rewritten.
  return store.Update([&](Tree& tree) { return ApplyScript(script, replacements, mode, tree); });
}

}  // namespace plat::registry
