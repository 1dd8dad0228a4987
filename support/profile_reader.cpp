// ProfileReader on the platform's INI reading: reads in steps of 512 characters until the
// value fits, then hands out whole values or copies cut to the caller's buffer.

#include "support/profile_reader.h"

#include <vector>

#include "platform/profile/profile.h"
#include "support/string_utils.h"

namespace palum {

namespace {
constexpr uint32_t kReadStep = 512;
// A read is cut before a character that does not fit whole, so a cut value may end up to this
// many bytes short of the read's end (UTF-8's longest character; 949's is two bytes).
constexpr uint32_t kLongestCharacter = 4;
}

void ProfileReader::SetFileName(const char* name) {
  if (name) {
    fileName_ = name;
  } else if (fileName_) {
    fileName_->clear();
  }
}

std::string ProfileReader::ReadString(const char* section, const char* key, const char* defaultValue) const {
  if (!section || !key) return defaultValue ? defaultValue : "";
  const char* path = fileName_ ? fileName_->c_str() : nullptr;
  uint32_t requested = kReadStep;
  std::vector<char> buffer(requested + 1);
  for (;;) {
    uint32_t length = plat::profile::ReadProfileString(section, key, defaultValue ? defaultValue : "", buffer.data(),
                                                       requested, path);
    // Only a value ending farther than one character from the read's end was surely not cut.
    if (length + kLongestCharacter < requested) return std::string(buffer.data(), length);
    buffer.resize(requested + kReadStep + 1);
    requested += kReadStep;
  }
}

uint32_t ProfileReader::Read(const char* section, const char* key, char* out, uint32_t outSize,
                             const char* defaultValue) const {
  if (out && outSize > 0) out[0] = '\0';
  std::string value = ReadString(section, key, defaultValue);
  CopyCut(value, out, outSize);
  return value.size() < outSize ? static_cast<uint32_t>(value.size()) : outSize;
}

}  // namespace palum
