// URL-encoded form bodies (name=value&name=value), decoded in the order they arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palum::server {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX (and '+' as a blank when plusIsSpace); a '%' not followed by two hex digits stays.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// Decodes %XX and '+' of every field; a field without '=' has an empty value. A '%' not followed
// by two hex digits is kept as it is.
FormFields ParseForm(std::string_view body);

// The value of the first field called name.
std::optional<std::string> FindField(const FormFields& fields, std::string_view name);

}  // namespace palum::server
