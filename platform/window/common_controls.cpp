// The common controls as data: a report-style list's columns and rows, and a progress bar's
// range and position, kept in the window table and announced to the backend on each change.
#include <algorithm>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace plat {

using namespace internal;

// The index is clamped, so with 3 columns an index of 7 inserts at 3 and returns 3. An unknown
// handle gives -1, and only then is Changed skipped; Changed runs after WithWindow returns.
int ListInsertColumn(Hwnd list, int index, const ListColumn& column) {
  int at = WithWindow(list, [&](Window& w) {
    int i = std::clamp(index, 0, static_cast<int>(w.columns.size()));
    w.columns.insert(w.columns.begin() + i, column);
    return i;
  }, -1);
  if (at >= 0) Changed(list);
  return at;
}

std::vector<ListColumn> ListColumns(Hwnd list) {
  // Returns a copy taken inside WithWindow, not a view into the table.
  return WithWindow(list, [](Window& w) { return w.columns; }, std::vector<ListColumn>());
}

// The new row holds only its column 0 text; later columns come from ListSetText.
int ListInsertRow(Hwnd list, int index, const std::string& text, int image) {
  int at = WithWindow(list, [&](Window& w) {
    int i = std::clamp(index, 0, static_cast<int>(w.rows.size()));
    w.rows.insert(w.rows.begin() + i, ListRow{{text}, image, false});
    return i;
  }, -1);
  if (at >= 0) Changed(list);
  return at;
}

bool ListSetText(Hwnd list, int row, int column, const std::string& text) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size()) || column < 0) return false;
    auto& texts = w.rows[row].texts;
    // A short row grows: setting column 3 on a one-text row resizes it to 4 texts, leaving 1 and 2
    // empty.
    if (static_cast<int>(texts.size()) <= column) texts.resize(column + 1);
    texts[column] = text;
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

// A column past the row's texts reads as "", the same as an unset cell.
std::string ListGetText(Hwnd list, int row, int column) {
  return WithWindow(list, [&](Window& w) -> std::string {
    if (row < 0 || row >= static_cast<int>(w.rows.size()) || column < 0) return "";
    const auto& texts = w.rows[row].texts;
    return column < static_cast<int>(texts.size()) ? texts[column] : "";
  }, std::string());
}

int ListRowCount(Hwnd list) {
  // -1 tells an unknown handle from an empty list, which gives 0.
  return WithWindow(list, [](Window& w) { return static_cast<int>(w.rows.size()); }, -1);
}

// Later rows move up one, so stored row indexes past this one shift down.
bool ListDeleteRow(Hwnd list, int row) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return false;
    w.rows.erase(w.rows.begin() + row);
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

// Removes rows only; the columns stay.
bool ListDeleteAll(Hwnd list) {
  bool ok = WithWindow(list, [](Window& w) {
    w.rows.clear();
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

bool ListSetSelected(Hwnd list, int row, bool selected) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return false;
    w.rows[row].selected = selected;
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

// Starts just past after, so -1 (or any lower value, through max) scans from row 0. Pass each
// result back in to walk the selected rows; -1 ends the walk.
int ListNextSelected(Hwnd list, int after) {
  return WithWindow(list, [&](Window& w) {
    for (int i = std::max(after + 1, 0); i < static_cast<int>(w.rows.size()); ++i)
      if (w.rows[i].selected) return i;
    return -1;
  }, -1);
}

ListRow ListGetRow(Hwnd list, int row) {
  return WithWindow(list, [&](Window& w) {
    // A row out of range, or an unknown handle, gives an empty default ListRow.
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return ListRow{};
    return w.rows[row];
  }, ListRow{});
}

// Only stores the value; unlike the row and column setters it does not call Changed.
bool ListSetImageList(Hwnd list, uintptr_t imageList) {
  return WithWindow(list, [&](Window& w) {
    w.imageList = imageList;
    return true;
  }, false);
}

uintptr_t ListGetImageList(Hwnd list) {
  return WithWindow(list, [](Window& w) { return w.imageList; }, uintptr_t{0});
}

// Stored as given without calling Changed, like the image list.
bool ListSetExtendedStyle(Hwnd list, uint32_t style) {
  return WithWindow(list, [&](Window& w) {
    w.extendedStyle = style;
    return true;
  }, false);
}

uint32_t ListGetExtendedStyle(Hwnd list) {
  return WithWindow(list, [](Window& w) { return w.extendedStyle; }, 0u);
}

// low and high are stored as given, with no check that low is below high.
bool ProgressSetRange(Hwnd bar, int32_t low, int32_t high) {
  bool ok = WithWindow(bar, [&](Window& w) {
    w.rangeLow = low;
    w.rangeHigh = high;
    return true;
  }, false);
  if (ok) Changed(bar);
  return ok;
}

// The position is not clamped to the range set by ProgressSetRange.
bool ProgressSetPos(Hwnd bar, int32_t pos) {
  bool ok = WithWindow(bar, [&](Window& w) {
    w.position = pos;
    return true;
  }, false);
  if (ok) Changed(bar);
  return ok;
}

int32_t ProgressGetPos(Hwnd bar) {
  // An unknown handle gives 0, which reads the same as a position of 0.
  return WithWindow(bar, [](Window& w) { return w.position; }, 0);
}

std::pair<int32_t, int32_t> ProgressGetRange(Hwnd bar) {
  // An unknown handle gives {0, 0}.
  return WithWindow(bar, [](Window& w) { return std::pair{w.rangeLow, w.rangeHigh}; },
                    std::pair<int32_t, int32_t>{0, 0});
}

}  // namespace plat
