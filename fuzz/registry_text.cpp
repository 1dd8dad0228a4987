// The registry file's text form and registry scripts. Rules: a registry text that parses gives
// back, after one write, a text that parses to the same registry again; a script that registers
// gives the same registry when it registers twice, and unregisters without failing.
// Input: byte 0 picks the reader (even: registry file, odd: registry script); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/rules.h"
#include "platform/registry/registrar.h"
#include "platform/registry/registry.h"

using plat::registry::ApplyScript;
using plat::registry::ScriptMode;
using plat::registry::Tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    Tree tree;
    if (!Tree::Parse(text, tree).Ok()) return 0;
    const std::string once = tree.Serialize();
    Tree again;
    FUZZ_REQUIRE(Tree::Parse(once, again).Ok(), once);
    FUZZ_REQUIRE(again.Serialize() == once, once);
    return 0;
  }
  const plat::registry::Replacements values = {
      {"MODULE", "/tmp/it's {odd} %MODULE%\\x.so"}, {"OLEMISC", "131473"}, {"APPID", ""}};
  Tree tree;
  if (!ApplyScript(text, values, ScriptMode::Register, tree).Ok()) return 0;
  const std::string first = tree.Serialize();
  FUZZ_REQUIRE(ApplyScript(text, values, ScriptMode::Register, tree).Ok(), first);
  FUZZ_REQUIRE(tree.Serialize() == first, first);
  FUZZ_REQUIRE(ApplyScript(text, values, ScriptMode::Unregister, tree).Ok(), first);
  Tree back;
  FUZZ_REQUIRE(Tree::Parse(tree.Serialize(), back).Ok(), tree.Serialize());
  return 0;
}
