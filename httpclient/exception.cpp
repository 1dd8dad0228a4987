// Message storage of the library's exceptions.
#include "httpclient/exception.h"

#include <new>

namespace Dovik {

// Falls back to "NULL", so what() never returns a null pointer.
const char* errmsg_exceptionA::ErrorMessage() const noexcept {
  return message_ ? message_->c_str() : "NULL";
}

// A failed copy (for example, out of memory) leaves no text instead of throwing, which keeps the
// function noexcept.
void errmsg_exceptionA::SetMessageText(const char* text) noexcept {
  message_.reset();
  if (!text) return;
  try {
    message_ = std::string(text);
  } catch (...) {
    message_.reset();
  }
}

const char16_t* errmsg_exceptionW::ErrorMessage() const noexcept {
  return message_ ? message_->c_str() : u"NULL";
}

void errmsg_exceptionW::SetMessageText(const char16_t* text) noexcept {
  message_.reset();
  if (!text) return;
  try {
    message_ = std::u16string(text);
  } catch (...) {
    message_.reset();
  }
}

}  // namespace Dovik
