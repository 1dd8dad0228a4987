// Counted UTF-16 texts that cross the scripting interface. The pointer addresses the first
// character; the 32-bit byte length sits just before it and a terminating zero just after the
// text, so a text may hold zeros. A null text is the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plat::com {

using BSTR = char16_t*;

// A new text with a copy of `text`; null when memory runs out.
BSTR BstrAlloc(std::u16string_view text);
// Accepts null.
void BstrFree(BSTR text);
// Characters, not counting the terminating zero; 0 for null.
uint32_t BstrLen(const char16_t* text);
std::u16string_view BstrView(const char16_t* text);

// Owns one text.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : p_(BstrAlloc(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      BstrFree(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Bstr() { BstrFree(p_); }

  static Bstr Adopt(BSTR p) {
    Bstr b;
    b.p_ = p;
    return b;
  }
  BSTR Get() const { return p_; }
  BSTR Detach() { return std::exchange(p_, nullptr); }
  // Frees what is held and gives the slot to a call that fills an out argument.
  BSTR* Put() {
    BstrFree(std::exchange(p_, nullptr));
    return &p_;
  }
  std::u16string_view View() const { return BstrView(p_); }
  uint32_t Length() const { return BstrLen(p_); }

 private:
  BSTR p_ = nullptr;
};

// Names and keywords compare without regard to ASCII case, as script hosts look them up.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

}  // namespace plat::com
