// The page's buttons and text inputs as script sees them (document.getElementById): an object
// whose value reads and writes the window's text; a button's innerText and textContent are its
// label too. The object holds the window's handle only, so it outlives the window harmlessly.
#pragma once

#include <cstddef>
#include <string>

#include "host/script_engine.h"
#include "platform/window/window.h"

namespace palum::host {

// The longest text script may put into an input or a button.
inline constexpr size_t kMaxControlText = 32 * 1024;

// Pushes the element object of a page window ("Button" or "Edit").
void PushControlElement(ScriptEngine& engine, plat::Hwnd window, const std::string& id, bool button);

}  // namespace palum::host
