// INI values read into buffers of every size, in 949 and UTF-8. Rule: what ReadProfileString and
// ProfileReader::Read give is the whole value when it fits, else its longest start that fits with
// the terminator and ends where a character ends; ProfileReader::ReadString gives the whole value.
// Input: byte 0 picks the code page (even 949, odd UTF-8); the rest is the file, read for key "k"
// of section "s".
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/rules.h"
#include "platform/profile/profile.h"
#include "platform/text/codepage.h"
#include "support/profile_reader.h"

namespace {

struct TempFile {
  std::string path = "/tmp/palum-fuzz-profile-" + std::to_string(::getpid()) + ".ini";
  ~TempFile() { ::unlink(path.c_str()); }
};

const std::string& FilePath() {
  static const TempFile file;
  return file.path;
}

void CheckSize(const std::string& whole, uint32_t size, bool korean) {
  const std::string& path = FilePath();
  auto out = std::make_unique<char[]>(size);  // exact size: ASan sees any write past it
  uint32_t n = plat::profile::ReadProfileString("s", "k", "", out.get(), size, path.c_str());
  size_t want = fuzz::ReferenceFit(whole, size - 1, korean);
  FUZZ_REQUIRE(n == want && out[n] == '\0' && std::memcmp(out.get(), whole.data(), n) == 0,
               "ReadProfileString into " + std::to_string(size) + " bytes gave " + std::to_string(n));
  palum::ProfileReader reader;
  reader.SetFileName(path.c_str());
  std::memset(out.get(), 'x', size);
  uint32_t got = reader.Read("s", "k", out.get(), size, "");
  FUZZ_REQUIRE(got == std::min<size_t>(whole.size(), size), "Read's length");
  FUZZ_REQUIRE(std::strlen(out.get()) == want && std::memcmp(out.get(), whole.data(), want) == 0,
               "Read into " + std::to_string(size) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || std::memchr(data, 0, size)) return 0;  // the C forms end at a 0 byte
  const bool korean = (data[0] & 1) == 0;
  plat::text::SetSystemCodePage(korean ? plat::text::kCodePageKorean : plat::text::kCodePageUtf8);
  {
    std::ofstream file(FilePath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  std::optional<std::string> value = plat::profile::FindProfileValue("s", "k", FilePath());
  std::string whole = value ? *value : "";
  palum::ProfileReader reader;
  reader.SetFileName(FilePath().c_str());
  std::string read = reader.ReadString("s", "k", "");
  FUZZ_REQUIRE(read == whole, "ReadString gave " + std::to_string(read.size()) + " of " +
                                  std::to_string(whole.size()) + " bytes");
  // Every size; for long values every size up to 600 and those near the reader's 512-byte
  // steps and the value's end.
  for (uint32_t s = 1; s <= whole.size() + 2; ++s) {
    if (s > 600 && s % 512 > 4 && s % 512 < 508 && s + 4 < whole.size()) continue;
    CheckSize(whole, s, korean);
  }
  return 0;
}
