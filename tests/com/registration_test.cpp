// Self-registration of the built Palum.so: the class, ProgID and type library entries it writes
// and removes, the path length the type library accepts, a damaged registry left alone, and the
// version record read from the file.
#include <gtest/gtest.h>

#include "platform/com/version_info.h"
#include "tests/com/com_fixture.h"

namespace palum::testing {
namespace {

using RegistrationTest = RegistryFixture;

// A foreign class key written first has to survive both registering and unregistering, which shows
// that only the library's own keys are touched.
TEST_F(RegistrationTest, RegisterThenUnregister) {
  Component so(SoPath());
  const std::string other = "CLSID\\{99999999-0000-0000-0000-000000000000}";
  ASSERT_TRUE(plat::registry::Store(Registry())
                  .Update([&](plat::registry::Tree& t) { return t.SetValue(other, "", "Other"); })
                  .Ok());
  ASSERT_EQ(so.registerServer(), S_OK);
  plat::registry::Tree tree = ReadRegistry();
  EXPECT_EQ(tree.GetValue(kClassKey), "PalumCtl Class");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\MiscStatus\\1"), "131473");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\MiscStatus"), "0");
  // The default value of InprocServer32 is the same resolved full path that SoPath returns.
  EXPECT_EQ(tree.GetValue(kClassKey + "\\InprocServer32"), SoPath());
  EXPECT_EQ(tree.GetValue(kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\ToolboxBitmap32"), SoPath() + ", 102");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\ProgID"), "Palum.PalumCtl.1");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\VersionIndependentProgID"), "Palum.PalumCtl");
  EXPECT_EQ(tree.GetValue(kClassKey + "\\TypeLib"), FormatGuid(kLibId));
  EXPECT_EQ(tree.GetValue(kClassKey + "\\Version"), "1.0");
  EXPECT_EQ(tree.GetValue(kClassKey, "AppID"), "");
  EXPECT_TRUE(tree.KeyExists(kClassKey + "\\Programmable"));
  EXPECT_TRUE(tree.KeyExists(kClassKey + "\\Control"));
  // The version-independent ProgID points at the versioned one through CurVer, and both map back
  // to kClsid.
  EXPECT_EQ(tree.GetValue("Palum.PalumCtl\\CurVer"), "Palum.PalumCtl.1");
  EXPECT_EQ(tree.GetValue("Palum.PalumCtl.1\\CLSID"), FormatGuid(kClsid));
  EXPECT_EQ(tree.GetValue("Palum.PalumCtl\\CLSID"), FormatGuid(kClsid));
  const std::string lib = "TypeLib\\" + FormatGuid(kLibId) + "\\1.0";
  EXPECT_EQ(tree.GetValue(lib), "Palum 1.0 형식 라이브러리");
  // Under locale 0 the linux64 entry holds the library path, and HELPDIR holds the folder it sits
  // in.
  EXPECT_EQ(tree.GetValue(lib + "\\0\\linux64"), SoPath());
  EXPECT_EQ(tree.GetValue(lib + "\\HELPDIR"), std::filesystem::path(SoPath()).parent_path().string());
  EXPECT_EQ(tree.GetValue("Interface\\" + FormatGuid(kIidIPalumCtl)), "IPalumCtl");
  EXPECT_EQ(tree.GetValue("Interface\\" + FormatGuid(kIidEvents) + "\\TypeLib"), FormatGuid(kLibId));

  // Registering again rebuilds the class key: nothing is doubled, stale subkeys go.
  ASSERT_TRUE(plat::registry::Store(Registry())
                  .Update([](plat::registry::Tree& t) { return t.CreateKey(kClassKey + "\\Stale"); })
                  .Ok());
  // This second registration runs over the Stale key added just above.
  ASSERT_EQ(so.registerServer(), S_OK);
  EXPECT_FALSE(ReadRegistry().KeyExists(kClassKey + "\\Stale"));

  ASSERT_EQ(so.unregisterServer(), S_OK);
  tree = ReadRegistry();
  EXPECT_FALSE(tree.KeyExists("Palum.PalumCtl"));
  EXPECT_FALSE(tree.KeyExists("Palum.PalumCtl.1"));
  EXPECT_FALSE(tree.KeyExists(kClassKey));
  // The CLSID parent key stays in place because the foreign class still lives under it.
  EXPECT_TRUE(tree.KeyExists("CLSID"));
  EXPECT_EQ(tree.GetValue(other), "Other");
  EXPECT_FALSE(tree.KeyExists("TypeLib\\" + FormatGuid(kLibId)));
  EXPECT_FALSE(tree.KeyExists("Interface\\" + FormatGuid(kIidIPalumCtl)));
  EXPECT_FALSE(tree.KeyExists("Interface\\" + FormatGuid(kIidEvents)));
}

// The library copied to a path of exactly the given length, then loaded from there.
TEST_F(RegistrationTest, TypeLibraryPathLimit) {
  struct Case {
    size_t length;
    HRESULT expected;
  };
  // The limit lies between 259 and 260 characters: 259 registers, while 260 and 300 are refused by
  // registration and unregistration alike.
  for (const Case& c : {Case{259, S_OK}, Case{260, HRESULT_INSUFFICIENT_BUFFER}, Case{300, HRESULT_INSUFFICIENT_BUFFER}}) {
    std::string dir = scratch_.Path("lib" + std::to_string(c.length));
    const std::string name = "/Palum.so";
    // The directory grows in segments of at most 100 'd's, each leaving room for its slash and the
    // file name. With a 50-character base and length 300, segments of 100, 100 and 38 bring dir to
    // 291, and adding the 9 of "/Palum.so" gives 300.
    while (dir.size() + name.size() < c.length) {
      size_t part = std::min<size_t>(100, c.length - name.size() - dir.size() - 1);
      // With exactly one character left, part would be 0 and only a slash would be added; forcing
      // 1 keeps the loop moving, and resize trims the one-character overshoot.
      if (part == 0) part = 1;
      dir += "/" + std::string(part, 'd');
    }
    dir.resize(c.length - name.size());
    // Trimming can leave a trailing slash, which would give "//" before the file name; an 'e'
    // keeps the length and makes the last segment a real name.
    if (dir.back() == '/') dir.back() = 'e';
    std::filesystem::create_directories(dir);
    const std::string path = dir + name;
    // The whole string has to match c.length exactly, or the boundary would not be tested where it
    // lies.
    ASSERT_EQ(path.size(), c.length);
    std::filesystem::copy_file(SoPath(), path);
    {
      Component so(path);
      EXPECT_EQ(so.registerServer(), c.expected) << c.length;
      plat::registry::Tree tree = ReadRegistry();
      if (c.expected == S_OK) {
        EXPECT_EQ(tree.GetValue(kClassKey + "\\InprocServer32"), path);
      } else {
        // Registration is one change: the class was not entered either.
        EXPECT_FALSE(tree.KeyExists(kClassKey)) << c.length;
      }
      // Unregistration from the same path returns the same code as registration did, and
      // afterwards no class key remains in either case.
      EXPECT_EQ(so.unregisterServer(), c.expected) << c.length;
      EXPECT_FALSE(ReadRegistry().KeyExists(kClassKey)) << c.length;
    }
    // The deep copy is removed before the next, longer case builds its own.
    std::filesystem::remove_all(scratch_.Path("lib" + std::to_string(c.length)));
  }
}

// The text stops inside an open quoted value, so the store reads it as a bad database; both calls
// must fail with that code and leave the file byte for byte as written.
TEST_F(RegistrationTest, DamagedRegistryIsRefusedAndLeftAsItWas) {
  const std::string damaged = "; Palum registry 1\n[CLSID]\n@=\"cut";
  scratch_.Write("registry", damaged);
  Component so(SoPath());
  EXPECT_EQ(so.registerServer(), plat::registry::HresultFromStatus(plat::registry::kBadDatabase));
  EXPECT_EQ(so.unregisterServer(), plat::registry::HresultFromStatus(plat::registry::kBadDatabase));
  EXPECT_EQ(ScratchDir::Slurp(Registry()), damaged);
}

// The table name is the language and the code page as four hex digits each: 0x0412 and 949, which
// is 0x03B5, give "041203b5".
TEST(VersionRecord, ReadFromTheLibraryFile) {
  std::string message;
  std::optional<VersionRecord> record = ReadVersionRecord(SoPath(), &message);
  ASSERT_TRUE(record) << message;
  EXPECT_EQ(record->fileVersion, "1.0.1.30");
  EXPECT_EQ(record->productVersion, "1.0.1.30");
  EXPECT_EQ(record->language, 0x0412);
  EXPECT_EQ(record->codePage, 949);
  EXPECT_EQ(record->tableName, "041203b5");
  EXPECT_EQ(record->strings["OriginalFilename"], "Palum.so");
  EXPECT_EQ(record->strings["InternalName"], "Palum.so");
  for (const char* name : {"CompanyName", "FileDescription", "LegalCopyright", "ProductName"}) {
    EXPECT_FALSE(record->strings[name].empty()) << name;
  }

  ScratchDir dir("palum-com");
  // A plain text file, a missing path and a library that loads but is not this component all give
  // no record, and each message names its path.
  for (const std::string& path : {dir.Write("text", "not a library"), dir.Path("missing"),
                                  std::string(PALUM_NO_EXPORTS_SO)}) {
    EXPECT_FALSE(ReadVersionRecord(path, &message)) << path;
    EXPECT_NE(message.find(path), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace palum::testing
