// The registry tree, its text form, and the file store: round trips of awkward names and texts,
// damaged files refused and left alone, and two processes writing at the same moment.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registrar.h"
#include "tests/fixtures/scratch_dir.h"

namespace plat::registry {
namespace {

using palum::testing::ScratchDir;

// The text holds a quote, backslashes, a newline, a carriage return, '=', brackets and non-ASCII
// characters. These are the characters the text form has to escape or that could end a key or
// value line.
TEST(RegistryTree, KeysAndValuesSurviveTheTextForm) {
  Tree tree;
  const std::string awkward = "a \"quoted\" \\ back\\slash\nsecond line\r= [x] 형식";
  ASSERT_TRUE(tree.SetValue("CLSID\\{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}", "", "PalumCtl Class").Ok());
  // The key and value names themselves hold ']', '=' and quotes, which sit next to the text form's
  // own delimiters.
  ASSERT_TRUE(tree.SetValue("Odd]Name\\=sub", "name \"with\" = quotes", awkward).Ok());
  ASSERT_TRUE(tree.SetValue("Odd]Name", "", "").Ok());
  ASSERT_TRUE(tree.CreateKey("Empty\\Nested").Ok());

  Tree back;
  ASSERT_TRUE(Tree::Parse(tree.Serialize(), back).Ok()) << tree.Serialize();
  // Serializing the parsed tree must give the same text again, so the round trip is stable.
  EXPECT_EQ(back.Serialize(), tree.Serialize());
  // Key lookups ignore letter case: the lower-case path finds the key stored in upper case.
  EXPECT_EQ(back.GetValue("clsid\\{5e2a7c14-93b1-4f6d-8a02-c7d41e9b3f60}"), "PalumCtl Class");
  // Value names also ignore letter case.
  EXPECT_EQ(back.GetValue("Odd]Name\\=sub", "NAME \"WITH\" = QUOTES"), awkward);
  EXPECT_EQ(back.GetValue("Odd]Name"), "");
  EXPECT_TRUE(back.KeyExists("Empty\\Nested"));
  // A key made by CreateKey has no default value, so GetValue gives nullopt. "Odd]Name" instead
  // holds an explicit empty default value, which reads back as "".
  EXPECT_EQ(back.GetValue("Empty\\Nested"), std::nullopt);
}

TEST(RegistryTree, DeleteTreeTakesTheSubtreeAndNothingElse) {
  Tree tree;
  ASSERT_TRUE(tree.SetValue("CLSID\\{A}\\InprocServer32", "", "/lib/a.so").Ok());
  ASSERT_TRUE(tree.SetValue("CLSID\\{A}\\MiscStatus\\1", "", "131473").Ok());
  ASSERT_TRUE(tree.SetValue("CLSID\\{B}", "", "other").Ok());
  // The lower-case path still matches, and the nested InprocServer32 and MiscStatus\1 keys go with
  // {A}.
  ASSERT_TRUE(tree.DeleteTree("clsid\\{a}").Ok());
  EXPECT_FALSE(tree.KeyExists("CLSID\\{A}"));
  EXPECT_EQ(tree.SubKeys("CLSID"), std::vector<std::string>{"{B}"});
  // Deleting a subtree that is already gone is reported as kFileNotFound, not as success.
  EXPECT_EQ(tree.DeleteTree("CLSID\\{A}").code, kFileNotFound);
  // The empty path is the root, and the root cannot be deleted.
  EXPECT_EQ(tree.DeleteTree("").code, kInvalidParameter);
}

TEST(RegistryTree, NamesTheFormatCannotHoldAreRefused) {
  Tree tree;
  // Refused paths: an empty segment between two backslashes, a leading or trailing backslash, and
  // a CR or LF, which the line-based text form cannot hold.
  for (const char* path : {"A\\\\B", "A\nB", "\\A", "A\\", "A\rB"}) {
    EXPECT_EQ(tree.CreateKey(path).code, kInvalidParameter) << path;
  }
  EXPECT_EQ(tree.SetValue("A", "two\nlines", "x").code, kInvalidParameter);
  // The refused calls left nothing behind at the root.
  EXPECT_TRUE(tree.SubKeys("").empty());
}

TEST(RegistryStore, DamagedFilesAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string header = "; Palum registry 1\n";
  // Every case must make Read fail with kBadDatabase and a message naming the file. Update must
  // then refuse without calling the edit at all, and the file's bytes must stay as they were.
  const std::vector<Case> cases = {
      {"no header", "[CLSID]\n@=\"x\"\n"},
      {"foreign header", "REGEDIT4\n[CLSID]\n"},
      {"unclosed key", header + "[CLSID\n"},
      {"value before any key", header + "@=\"x\"\n"},
      {"unknown escape", header + "[A]\n@=\"a\\qb\"\n"},
      {"unterminated text", header + "[A]\n@=\"abc\n"},
      {"text after the value", header + "[A]\n@=\"abc\"junk\n"},
      {"cut in the middle of a line", header + "[A]\n@=\"ab"},
      {"binary junk", std::string("\x7f" "ELF\0\0\1", 7)},
  };
  for (const Case& c : cases) {
    ScratchDir dir("palum-registry");
    std::string path = dir.Write("registry", c.text);
    Store store(path);
    Tree tree;
    Status read = store.Read(tree);
    EXPECT_EQ(read.code, kBadDatabase) << c.what;
    EXPECT_NE(read.message.find(path), std::string::npos) << read.message;
    bool edited = false;
    Status update = store.Update([&](Tree& t) {
      edited = true;
      return t.SetValue("New", "", "value");
    });
    EXPECT_EQ(update.code, kBadDatabase) << c.what;
    EXPECT_NE(update.message.find("damaged"), std::string::npos) << update.message;
    EXPECT_FALSE(edited) << c.what;
    EXPECT_EQ(ScratchDir::Slurp(path), c.text) << c.what;
  }
}

TEST(RegistryStore, MissingOrEmptyFileIsAnEmptyRegistry) {
  ScratchDir dir("palum-registry");
  // A file under directories that do not exist yet and an empty file both read as an empty
  // registry. Update then writes the file at that path, so the later Read finds K.
  for (const char* name : {"missing/deeper/registry", "empty"}) {
    std::string path = dir.Path(name);
    if (std::string(name) == "empty") dir.Write(name, "");
    Store store(path);
    Tree tree;
    ASSERT_TRUE(store.Read(tree).Ok()) << name;
    ASSERT_TRUE(store.Update([](Tree& t) { return t.SetValue("K", "v", "1"); }).Ok()) << name;
    ASSERT_TRUE(store.Read(tree).Ok());
    EXPECT_EQ(tree.GetValue("K", "v"), "1") << name;
  }
}

// The edit changes the tree and then returns an error. None of its changes may reach the file, so
// the file stays identical to its earlier bytes.
TEST(RegistryStore, AFailedEditWritesNothing) {
  ScratchDir dir("palum-registry");
  Store store(dir.Path("registry"));
  ASSERT_TRUE(store.Update([](Tree& t) { return t.SetValue("Keep", "", "1"); }).Ok());
  std::string before = ScratchDir::Slurp(store.Path());
  Status s = store.Update([](Tree& t) {
    t.SetValue("Half", "", "done");
    return Status{kWriteFault, "stopped"};
  });
  EXPECT_EQ(s.code, kWriteFault);
  EXPECT_EQ(ScratchDir::Slurp(store.Path()), before);
}

TEST(RegistryStore, DefaultPathFollowsTheEnvironment) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // The precedence is PALUM_REGISTRY used as it is, then XDG_DATA_HOME/palum/registry, then
  // HOME/.local/share/palum/registry. The third case shows that an empty variable counts as unset
  // and falls through.
  const std::vector<Case> cases = {
      {"/r/reg", "/x", "/h", "/r/reg"},
      {nullptr, "/x", "/h", "/x/palum/registry"},
      {"", "", "/h", "/h/.local/share/palum/registry"},
  };
  auto keep = [](const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1); else unsetenv(name);
  };
  // The environment is saved here and restored below, so tests that run after this one see the
  // variables they started with.
  auto savedReg = keep("PALUM_REGISTRY"), savedXdg = keep("XDG_DATA_HOME"), savedHome = keep("HOME");
  for (const Case& c : cases) {
    put("PALUM_REGISTRY", c.registry ? std::optional<std::string>(c.registry) : std::nullopt);
    put("XDG_DATA_HOME", std::string(c.xdg));
    put("HOME", std::string(c.home));
    EXPECT_EQ(DefaultPath(), c.expected);
  }
  put("PALUM_REGISTRY", savedReg);
  put("XDG_DATA_HOME", savedXdg);
  put("HOME", savedHome);
}

// Each writer is its own process, each change a locked read-modify-write of its own.
TEST(RegistryStore, TwoProcessesWritingAtOnceKeepAllTheirKeys) {
  ScratchDir dir("palum-registry");
  const std::string path = dir.Path("registry");
  constexpr int kKeys = 150;
  const std::string script =
      "HKCR\n{\n  NoRemove CLSID\n  {\n    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'C'\n"
      "    {\n      InprocServer32 = s '%MODULE%'\n    }\n  }\n}\n";
  // The pipe is a start gate. A child's read returns 0 only once every write end is closed, which
  // lets both writers start together.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go;
      // The child closes its own copy of the write end. Without this, its read would never see end
      // of file and it would wait forever.
      close(ready[1]);
      if (read(ready[0], &go, 1) != 0) _exit(3);  // both start when the pipe closes
      Store store(path);
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "Writer" + std::to_string(writer) + "\\Key" + std::to_string(i);
        if (!store.Update([&](Tree& t) { return t.SetValue(key, "", std::to_string(i)); }).Ok()) _exit(1);
        // Halfway through, writer 1 runs a whole registration script against the store. A script
        // run is then interleaved with the other writer's single updates, and its result must
        // survive them too.
        if (writer == 1 && i == kKeys / 2 &&
            !ApplyScript(script, {{"MODULE", "/lib/x.so"}}, ScriptMode::Register, store).Ok()) {
          _exit(2);
        }
      }
      // _exit leaves the child without running the test framework's or the process's exit
      // handlers, which belong to the parent.
      _exit(0);
    }
    children.push_back(pid);
  }
  // Closing both ends in the parent drops the last write end and releases both children at once.
  close(ready[0]);
  close(ready[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Tree tree;
  // After both children finish, all 300 keys (150 per writer) and the script's key must be
  // present, so no update overwrote another's read-modify-write.
  ASSERT_TRUE(Store(path).Read(tree).Ok());
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "Writer" + std::to_string(writer) + "\\Key" + std::to_string(i);
      EXPECT_EQ(tree.GetValue(key), std::to_string(i)) << key;
    }
  }
  EXPECT_EQ(tree.GetValue("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"), "/lib/x.so");
  // No temporary file is left beside the registry and its lock.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  // Only the registry and its lock file remain in the directory.
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

}  // namespace
}  // namespace plat::registry
