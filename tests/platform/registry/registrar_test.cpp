// Registry scripts: what registration builds and rebuilds, what unregistration removes and keeps,
// replacements that hold the script's own punctuation, and malformed scripts refused whole.
#include "platform/registry/registrar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat::registry {
namespace {

const char kScript[] = R"(HKCR
{
  App.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{0A0B0C0D-1111-2222-3333-444455556666}'
  }
  NoRemove CLSID
  {
    ForceRemove {0A0B0C0D-1111-2222-3333-444455556666} = s 'Thing Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      val AppID = s '%APPID%'
      ForceRemove 'Control'
      'ToolboxBitmap32' = s '%MODULE%, 102'
      MiscStatus = s '0'
      {
        '1' = s '%OLEMISC%'
      }
      'Percent' = s '100%%'
    }
  }
}
)";

const std::string kClass = "CLSID\\{0A0B0C0D-1111-2222-3333-444455556666}";

Replacements Values(const std::string& module) {
  return {{"MODULE", module}, {"OLEMISC", "131473"}, {"APPID", ""}};
}

// Registration writes every key and value the script names, with each replacement substituted:
// MODULE gives the library path, OLEMISC gives 131473, and APPID gives an empty text.
TEST(Registrar, RegistrationWritesEveryKeyAndValue) {
  Tree tree;
  ASSERT_TRUE(ApplyScript(kScript, Values("/opt/palum/Thing.so"), ScriptMode::Register, tree).Ok());
  EXPECT_EQ(tree.GetValue("App.Thing.1"), "Thing Class");
  EXPECT_EQ(tree.GetValue("App.Thing.1\\CLSID"), "{0A0B0C0D-1111-2222-3333-444455556666}");
  EXPECT_EQ(tree.GetValue(kClass), "Thing Class");
  // The empty APPID replacement still writes the AppID value, so it reads back as an empty string
  // rather than as absent.
  EXPECT_EQ(tree.GetValue(kClass, "AppID"), "");
  EXPECT_EQ(tree.GetValue(kClass + "\\InprocServer32"), "/opt/palum/Thing.so");
  EXPECT_EQ(tree.GetValue(kClass + "\\InprocServer32", "ThreadingModel"), "Apartment");
  // 'Control' is a key with no value, so only its existence can be checked.
  EXPECT_TRUE(tree.KeyExists(kClass + "\\Control"));
  EXPECT_EQ(tree.GetValue(kClass + "\\ToolboxBitmap32"), "/opt/palum/Thing.so, 102");
  EXPECT_EQ(tree.GetValue(kClass + "\\MiscStatus"), "0");
  EXPECT_EQ(tree.GetValue(kClass + "\\MiscStatus\\1"), "131473");
  // The doubled percent sign in '100%%' stands for one literal percent sign, not for a
  // replacement.
  EXPECT_EQ(tree.GetValue(kClass + "\\Percent"), "100%");
}

// A library path may hold quotes, braces and percent signs: it lands as it is, and never changes
// the shape of the script.
TEST(Registrar, ReplacementsAreTakenLiterally) {
  // Each path holds text the script syntax would read as structure if it were scanned again: a
  // quote, braces, a %APPID% token and non-ASCII characters.
  for (const std::string module : {"/tmp/it's {odd}/Thing.so", "/tmp/%APPID%/a'b'}{.so", "/tmp/ü 형식/x.so"}) {
    Tree tree;
    ASSERT_TRUE(ApplyScript(kScript, Values(module), ScriptMode::Register, tree).Ok()) << module;
    EXPECT_EQ(tree.GetValue(kClass + "\\InprocServer32"), module);
    // The class key has five subkeys: InprocServer32, Control, ToolboxBitmap32, MiscStatus and
    // Percent. AppID is a named value, not a key. A module text that closed a quote or a block
    // would change this count.
    EXPECT_EQ(tree.SubKeys(kClass).size(), 5u) << module;
  }
}

// ForceRemove on the class key deletes its whole existing subtree before the key is written again,
// so the leftover Stale child goes. The sibling class under CLSID stays, because CLSID is NoRemove
// and only the ForceRemove key is rebuilt.
TEST(Registrar, ReregistrationRebuildsForceRemoveKeys) {
  Tree tree;
  ASSERT_TRUE(tree.SetValue(kClass + "\\Stale", "", "from an old version").Ok());
  ASSERT_TRUE(tree.SetValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Other").Ok());
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Register, tree).Ok());
  EXPECT_FALSE(tree.KeyExists(kClass + "\\Stale"));
  EXPECT_EQ(tree.GetValue("CLSID\\{99999999-0000-0000-0000-000000000000}"), "Other");
}

// Unregistration deletes App.Thing.1 and the class key. It keeps the NoRemove parent CLSID and the
// foreign sibling under it.
TEST(Registrar, UnregistrationRemovesWhatTheScriptMarks) {
  Tree tree;
  ASSERT_TRUE(tree.SetValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Other").Ok());
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Register, tree).Ok());
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Unregister, tree).Ok());
  EXPECT_FALSE(tree.KeyExists("App.Thing.1"));
  EXPECT_FALSE(tree.KeyExists(kClass));
  EXPECT_TRUE(tree.KeyExists("CLSID"));
  EXPECT_EQ(tree.GetValue("CLSID\\{99999999-0000-0000-0000-000000000000}"), "Other");
  // Unregistering what is not there changes nothing and succeeds.
  std::string before = tree.Serialize();
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Unregister, tree).Ok());
  EXPECT_EQ(tree.Serialize(), before);
}

// A plain key, unlike a ForceRemove one, is kept on unregistration once it holds a subkey the
// script never wrote. Its own script-written child CLSID is still removed.
TEST(Registrar, APlainKeyThatGainedForeignSubkeysStays) {
  Tree tree;
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Register, tree).Ok());
  ASSERT_TRUE(tree.SetValue("App.Thing.1\\Added", "", "by someone else").Ok());
  ASSERT_TRUE(ApplyScript(kScript, Values("/a.so"), ScriptMode::Unregister, tree).Ok());
  EXPECT_TRUE(tree.KeyExists("App.Thing.1\\Added"));
  EXPECT_FALSE(tree.KeyExists("App.Thing.1\\CLSID"));
}

// Each case must fail with kInvalidParameter and a message naming a line, in both modes, and must
// leave the tree byte for byte as it was. In "half a script applied" the valid Good line comes
// before the failing one, so no part may be written before the whole script is accepted.
TEST(Registrar, MalformedScriptsAreRefusedWhole) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no root", "CLSID { }"},
      {"unclosed block", "HKCR\n{\n  A = s 'x'\n  {\n"},
      {"unclosed text", "HKCR\n{\n  A = s 'x\n}\n"},
      {"not a string value", "HKCR\n{\n  A = d '5'\n}\n"},
      {"value at the root", "HKCR\n{\n  val A = s 'x'\n}\n"},
      {"unknown replacement", "HKCR\n{\n  A = s '%NOPE%'\n}\n"},
      {"unclosed replacement", "HKCR\n{\n  A = s '%MODULE'\n}\n"},
      {"backslash in a name", "HKCR\n{\n  'A\\B' = s 'x'\n}\n"},
      {"text after the root", "HKCR\n{\n}\nB\n"},
      {"half a script applied", "HKCR\n{\n  Good = s 'x'\n  Bad = s '%NOPE%'\n}\n"},
  };
  for (const auto& [what, script] : cases) {
    Tree tree;
    // A key that already exists gives Serialize something to compare, so an Unregister run that
    // deleted anything by mistake would show up.
    ASSERT_TRUE(tree.SetValue("Existing", "", "1").Ok());
    std::string before = tree.Serialize();
    for (ScriptMode mode : {ScriptMode::Register, ScriptMode::Unregister}) {
      Status s = ApplyScript(script, Values("/a.so"), mode, tree);
      EXPECT_EQ(s.code, kInvalidParameter) << what;
      EXPECT_NE(s.message.find("line"), std::string::npos) << s.message;
      EXPECT_EQ(tree.Serialize(), before) << what;
    }
  }
}

}  // namespace
}  // namespace plat::registry
