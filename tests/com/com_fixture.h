// The built Palum.so as a container meets it: loaded with dlopen, its exports called directly,
// against a registry file of the test's own (PALUM_REGISTRY).
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::testing {

using namespace plat::com;

// These identifiers are compared verbatim with what the library writes into the registry, and
// kClassKey spells kClsid in key form, so the two must change together.
inline constexpr CLSID kClsid = GuidLiteral("{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}");
inline constexpr GUID kLibId = GuidLiteral("{A3F19D08-7B4E-4C25-9E61-2D8C05B7F4A9}");
inline constexpr IID kIidIPalumCtl = GuidLiteral("{C81E4B72-0D5A-46F3-B9C7-5A2E13F08D64}");
inline constexpr IID kIidEvents = GuidLiteral("{7D094E31-E2C8-4B1F-A5D3-96F02B7C18E5}");
inline const std::string kClassKey = "CLSID\\{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}";

// realpath resolves symlinks and relative parts into buf, which is PATH_MAX long as the call
// requires. When it fails, for example on a file that does not exist, the path comes back
// unchanged so messages can still name it.
inline std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Registry entries are compared against this resolved path, so the tests expect registration to
// write the canonical full path of the loaded file.
inline std::string SoPath() { return RealPath(PALUM_SO_PATH); }

// A loaded copy of a component library with its exports.
struct Component {
  LoadedLibrary library;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllUnregisterServerFn unregisterServer = nullptr;

  // Load failures are recorded with EXPECT rather than ASSERT, so construction goes on: every
  // export is still looked up, and a missing one shows in the combined check below.
  explicit Component(const std::string& path) {
    std::string message;
    EXPECT_EQ(LoadedLibrary::Load(path, library, &message), S_OK) << message;
    canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(library.Find("DllCanUnloadNow"));
    getClassObject = reinterpret_cast<DllGetClassObjectFn>(library.Find("DllGetClassObject"));
    registerServer = reinterpret_cast<DllRegisterServerFn>(library.Find("DllRegisterServer"));
    unregisterServer = reinterpret_cast<DllUnregisterServerFn>(library.Find("DllUnregisterServer"));
    EXPECT_TRUE(canUnloadNow && getClassObject && registerServer && unregisterServer);
  }

  // On failure the expectation is recorded and an empty pointer is returned, which callers test
  // with ASSERT_TRUE before using it.
  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(&kClsid, &IClassFactory::kIid, factory.PutVoid()), S_OK);
    return factory;
  }
};

// Points PALUM_REGISTRY at a fresh file for the test and puts the old value back afterwards.
class RegistryFixture : public ::testing::Test {
 protected:
  // The old value is kept before being overwritten so TearDown can put it back; the final 1 makes
  // setenv replace any existing value.
  void SetUp() override {
    if (const char* old = getenv("PALUM_REGISTRY")) saved_ = old;
    setenv("PALUM_REGISTRY", Registry().c_str(), 1);
  }
  // A variable that was unset before is unset again rather than left empty, so later tests see the
  // environment they started with.
  void TearDown() override {
    if (saved_) setenv("PALUM_REGISTRY", saved_->c_str(), 1); else unsetenv("PALUM_REGISTRY");
  }

  // The file lives in this test's scratch directory and need not exist yet; a missing file is how
  // cases start from an empty registry.
  std::string Registry() const { return scratch_.Path("registry"); }
  plat::registry::Tree ReadRegistry() const {
    plat::registry::Tree tree;
    plat::registry::Status s = plat::registry::Store(Registry()).Read(tree);
    EXPECT_TRUE(s.Ok()) << s.message;
    return tree;
  }

  // Shared with subclasses, which write registry text and captured output into the same directory.
  ScratchDir scratch_{"palum-com"};

 private:
  std::optional<std::string> saved_;
};

}  // namespace palum::testing
