// One name/value pair that the page added with SetParam; uploads post them as form fields.
#pragma once

#include <string>

namespace palum {

struct FormParam {
  std::string name;
  std::string value;
};

}  // namespace palum
