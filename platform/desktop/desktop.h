// The desktop: a Qt 6 Widgets backend for the window layer and the shell services. Once started,
// windows made by the window layer show as real widgets on the calling thread (the UI thread),
// whose message loop pumps Qt's events; dialogs, message boxes and the open-file dialog are real
// ones. Without it the layer stays headless. Only this folder knows Qt.
#pragma once

#include <string>

#include "platform/window/window.h"

class QWidget;

namespace plat::desktop {

// True when the environment asks for the desktop (PALUM_UI=qt).
bool Requested();
// Starts the desktop on the calling thread, which becomes the UI thread: the only one that may
// create windows while it runs. False with a reason when there is no display to show on.
bool Start(const std::string& applicationName, std::string* error);
// Takes the widgets down and gives the window layer and the shell back to headless. UI thread.
void Stop();
bool Running();
// Brings every widget up to date with its window's data now (normally done while the UI thread
// is idle). UI thread.
void Sync();
// The widget that shows the window, null when it has none (yet). UI thread.
QWidget* WidgetOf(Hwnd window);
// Saves a picture of the window as it shows on screen (PNG). UI thread.
bool SaveScreenshot(Hwnd window, const std::string& path);

}  // namespace plat::desktop
