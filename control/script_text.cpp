// Scripting texts to system code page texts. Leans on the object model's strings and support's
// conversions and cut.
#include "control/script_text.h"

#include "platform/com/com.h"
#include "support/string_utils.h"

namespace palum {

std::string CutText(std::string_view text, size_t cap) {
  std::string out(cap, '\0');
  out.resize(CopyCut(text, out.data(), cap));
  return out;
}

std::string NarrowWhole(const char16_t* text) {
  std::u16string_view wide = plat::com::BstrView(text);
  return ToNarrow(wide.substr(0, wide.find(u'\0')));
}

std::string Narrow(const char16_t* text, size_t cap) { return CutText(NarrowWhole(text), cap); }

}  // namespace palum
