// ProfileReader: reads values of one INI file, growing its buffer until a value fits.
// Leans on platform/profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace palum {

class ProfileReader {
 public:
  ProfileReader() = default;
  virtual ~ProfileReader() = default;

  // A name replaces the stored one; nullptr empties the stored name when there is one.
  void SetFileName(const char* name);
  const std::optional<std::string>& FileName() const { return fileName_; }

  // The whole value of key in section, or defaultValue ("" when nullptr) when either is missing.
  std::string ReadString(const char* section, const char* key, const char* defaultValue) const;

  // out (when given) := the value cut to outSize bytes with its terminator; returns the value's
  // length, but at most outSize.
  uint32_t Read(const char* section, const char* key, char* out, uint32_t outSize,
                const char* defaultValue) const;

 private:
  std::optional<std::string> fileName_;
};

}  // namespace palum
