// palum-regsvr run as a program against a temporary registry: it registers and unregisters the
// built library, and every failure is one clear line and a non-zero status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tests/com/com_fixture.h"
#include "tests/fixtures/child_process.h"

namespace palum::testing {
namespace {

// status stays -1 unless the run sets it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RegsvrTest : public RegistryFixture {
 protected:
  // Runs palum-regsvr with the test's PALUM_REGISTRY, output caught in files.
  Outcome Run(std::vector<std::string> args) {
    // The program path goes first as argv[0]; args is a copy, so the caller's vector is untouched.
    args.insert(args.begin(), PALUM_REGSVR_BIN);
    const std::string out = scratch_.Path("out"), err = scratch_.Path("err");
    Outcome result;
    // Both files are read back only after RunToEnd has returned.
    result.status = ChildProcess().RunToEnd(args, out, err, 60000);
    result.out = ScratchDir::Slurp(out);
    result.err = ScratchDir::Slurp(err);
    return result;
  }
};

// Without -s the tool reports the DllRegisterServer call on stdout; with -u -s a success prints
// nothing.
TEST_F(RegsvrTest, RegistersAndUnregisters) {
  Outcome reg = Run({SoPath()});
  EXPECT_EQ(reg.status, 0) << reg.err;
  EXPECT_NE(reg.out.find("DllRegisterServer"), std::string::npos) << reg.out;
  EXPECT_EQ(ReadRegistry().GetValue(kClassKey + "\\InprocServer32"), SoPath());

  Outcome unreg = Run({"-u", "-s", SoPath()});
  EXPECT_EQ(unreg.status, 0) << unreg.err;
  EXPECT_EQ(unreg.out, "");
  EXPECT_FALSE(ReadRegistry().KeyExists(kClassKey));
  // Unregistering removes only the class key, not the CLSID parent.
  EXPECT_TRUE(ReadRegistry().KeyExists("CLSID"));
}

// A relative path is registered as the library's full path, whatever characters its folder holds.
TEST_F(RegsvrTest, RelativePathIsRegisteredInFull) {
  // The folder name holds wildcard, quote, backslash, brace, space and percent characters, and the
  // registered value must still equal the resolved path character for character.
  const std::string folder = scratch_.Path("we*ird?\\'{x} %MODULE%");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(SoPath(), folder + "/Palum.so");
  // The working directory changes only around the run, so the child resolves "Palum.so" inside
  // folder, and it is restored before anything else happens.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  Outcome reg = Run({"-s", "Palum.so"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(reg.status, 0) << reg.err;
  const std::string full = RealPath(folder + "/Palum.so");
  plat::registry::Tree tree = ReadRegistry();
  EXPECT_EQ(tree.GetValue(kClassKey + "\\InprocServer32"), full);
  EXPECT_EQ(tree.GetValue(kClassKey + "\\ToolboxBitmap32"), full + ", 102");
}

TEST_F(RegsvrTest, FailuresAreOneLineAndNonZero) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string registryText;  // written first when not empty
    std::string named;         // the line names this
  };
  const std::string missing = scratch_.Path("missing.so");
  const std::string damaged = "; Palum registry 1\n[CLSID]\n@=\"cut";
  // The damaged case reuses the cut-off registry text of the registration tests and also checks
  // below that the file is left unchanged.
  const std::vector<Case> cases = {
      {"missing file", {missing}, "", missing},
      {"missing file, unregistering", {"-u", missing}, "", missing},
      {"no exports", {PALUM_NO_EXPORTS_SO}, "", "DllRegisterServer"},
      {"no exports, unregistering", {"-u", PALUM_NO_EXPORTS_SO}, "", "DllUnregisterServer"},
      {"damaged registry", {SoPath()}, damaged, Registry()},
      {"no path", {"-s"}, "", "usage"},
      {"unknown option", {"-x", SoPath()}, "", "usage"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Registry());
    if (!c.registryText.empty()) scratch_.Write("registry", c.registryText);
    Outcome r = Run(c.args);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    ASSERT_FALSE(r.err.empty()) << c.what;
    // The first newline has to be the last character, so the error is exactly one line; "a\n"
    // gives 1, which equals size 2 minus 1.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
    if (!c.registryText.empty()) {
      EXPECT_EQ(ScratchDir::Slurp(Registry()), c.registryText) << c.what;
    }
  }
}

// --help exits with 0, writes nothing to stderr and prints the usage text on stdout.
TEST_F(RegsvrTest, HelpIsAnAnswerNotAFailure) {
  Outcome r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind starting at position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(r.out.rfind("usage: palum-regsvr", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("PALUM_REGISTRY"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace palum::testing
