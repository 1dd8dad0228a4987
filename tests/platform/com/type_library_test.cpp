// Type library entries: what registration writes for a library and its interfaces, that
// unregistration leaves what another library has taken over, and the path checks.
#include "platform/com/type_library.h"

#include <gtest/gtest.h>

#include "platform/com/module.h"
#include "tests/fixtures/scratch_dir.h"

namespace plat::com {
namespace {

// The GUID text is dereferenced after parsing, so callers must pass a well-formed GUID.
std::shared_ptr<const TypeDesc> Interface(const char* name, const char* guid, TypeKind kind) {
  auto t = std::make_shared<TypeDesc>();
  t->kind = kind;
  t->name = name;
  t->guid = *ParseGuid(std::string_view(guid));
  return t;
}

// Describes a library version 1.0 with two interfaces, one Dual and one Dispinterface, so that
// both kinds of interface entry get written.
TypeLibraryInfo Library() {
  TypeLibraryInfo info;
  info.libid = GuidLiteral("{10101010-2020-3030-4040-505050505050}");
  info.helpText = "Test 1.0 형식 라이브러리";
  info.interfaces = {Interface("ITest", "{11111111-0000-0000-0000-000000000001}", TypeKind::Dual),
                     Interface("_ITestEvents", "{11111111-0000-0000-0000-000000000002}",
                               TypeKind::Dispinterface)};
  return info;
}

// Backslashes and colons are ordinary characters of a Linux file name.
TEST(TypeLibrary, HelpFolderIsTheTextBeforeTheLastSlash) {
  // A file directly under "/" gives "/" as its folder. A name containing no '/' gives "", even
  // when it has backslashes.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/palum/Palum.so", "/opt/palum"}, {"/opt/a\\b/c:d\\Palum.so", "/opt/a\\b"},
      {"C:\\dir\\Palum.so", ""}, {"Palum.so", ""}, {"/Palum.so", "/"}};
  // The path is streamed on failure so the failing case can be identified.
  for (const auto& [path, folder] : cases) EXPECT_EQ(HelpFolderOf(path), folder) << path;
}

TEST(TypeLibrary, RegisterAndUnregister) {
  // A real file is written because registration checks that the path names a loadable file, as the
  // last test shows.
  palum::testing::ScratchDir dir("palum-typelib");
  const std::string path = dir.Write("Test.so", "library");
  registry::Tree tree;
  std::string message;
  ASSERT_EQ(RegisterTypeLibrary(Library(), path, tree, &message), S_OK) << message;
  const std::string lib = "TypeLib\\{10101010-2020-3030-4040-505050505050}";
  // The version key holds the help text. Under it, "0\linux64" holds the path, FLAGS holds "0",
  // and HELPDIR holds the folder HelpFolderOf gives for the path.
  EXPECT_EQ(tree.GetValue(lib + "\\1.0"), "Test 1.0 형식 라이브러리");
  EXPECT_EQ(tree.GetValue(lib + "\\1.0\\0\\linux64"), path);
  EXPECT_EQ(tree.GetValue(lib + "\\1.0\\FLAGS"), "0");
  EXPECT_EQ(tree.GetValue(lib + "\\1.0\\HELPDIR"), dir.Dir());
  const std::string dual = "Interface\\{11111111-0000-0000-0000-000000000001}";
  const std::string events = "Interface\\{11111111-0000-0000-0000-000000000002}";
  EXPECT_EQ(tree.GetValue(dual), "ITest");
  // The dual interface and the dispinterface get different ProxyStubClsid32 values, so the kind
  // field decides which one is written.
  EXPECT_EQ(tree.GetValue(dual + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(tree.GetValue(events + "\\ProxyStubClsid32"), "{00020420-0000-0000-C000-000000000046}");
  // The interface's TypeLib subkey carries the library version in a value named "Version".
  EXPECT_EQ(tree.GetValue(events + "\\TypeLib", "Version"), "1.0");

  // Another version stays, and so does an interface another library registered since.
  ASSERT_TRUE(tree.SetValue(lib + "\\2.0", "", "newer").Ok());
  ASSERT_TRUE(tree.SetValue(events + "\\TypeLib", "", "{99999999-0000-0000-0000-000000000000}").Ok());
  // Unregistering removes only what still belongs to this library. Version 1.0 and the dual
  // interface go; version 2.0 and the rebound events interface stay.
  ASSERT_EQ(UnregisterTypeLibrary(Library(), path, tree, &message), S_OK) << message;
  EXPECT_FALSE(tree.KeyExists(lib + "\\1.0"));
  EXPECT_EQ(tree.GetValue(lib + "\\2.0"), "newer");
  EXPECT_FALSE(tree.KeyExists(dual));
  EXPECT_TRUE(tree.KeyExists(events));

  // With no other version left, registering and unregistering again must remove the whole libid
  // key, leaving no empty parent.
  ASSERT_TRUE(tree.DeleteTree(lib + "\\2.0").Ok());
  ASSERT_EQ(RegisterTypeLibrary(Library(), path, tree, &message), S_OK);
  ASSERT_EQ(UnregisterTypeLibrary(Library(), path, tree, &message), S_OK);
  EXPECT_FALSE(tree.KeyExists(lib));
}

TEST(TypeLibrary, PathsThatCannotBeLoadedAreRefused) {
  palum::testing::ScratchDir dir("palum-typelib");
  // The filler makes the path exactly kMaxTypeLibraryPath long. For example, with a 20-character
  // folder and a limit of 260, the filler is 239 characters, and 20 + 1 + 239 = 260.
  std::string longPath = dir.Dir() + "/" + std::string(kMaxTypeLibraryPath - dir.Dir().size() - 1, 'x');
  ASSERT_EQ(longPath.size(), kMaxTypeLibraryPath);
  // The over-long file really exists, so its refusal comes from the length alone.
  dir.Write(longPath.substr(dir.Dir().size() + 1), "library");
  // A path at the limit is refused with HRESULT_INSUFFICIENT_BUFFER. A missing file, and a folder,
  // are both refused with HRESULT_MOD_NOT_FOUND.
  const std::pair<std::string, HRESULT> cases[] = {
      {longPath, HRESULT_INSUFFICIENT_BUFFER},
      {dir.Path("missing.so"), HRESULT_MOD_NOT_FOUND},
      {dir.Dir(), HRESULT_MOD_NOT_FOUND},
  };
  for (const auto& [path, expected] : cases) {
    registry::Tree tree;
    std::string message;
    EXPECT_EQ(RegisterTypeLibrary(Library(), path, tree, &message), expected) << path;
    // Each refusal names the path in its message and writes nothing to the tree. Unregistering the
    // same path is refused the same way.
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_TRUE(tree.SubKeys("").empty()) << path;
    EXPECT_EQ(UnregisterTypeLibrary(Library(), path, tree, &message), expected) << path;
  }
}

}  // namespace
}  // namespace plat::com
