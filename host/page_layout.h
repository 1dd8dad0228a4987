// Where the page's shown parts stand: one column, top to bottom in document order, each part as
// wide as its content or the page, with fixed metrics and no style sheets. A page of objects only
// keeps them from the page's top left corner, one under the other.
#pragma once

#include <cstdint>

#include "host/page_reader.h"
#include "platform/window/window.h"

namespace palum::host {

inline constexpr int32_t kPageWidth = 800;
inline constexpr int32_t kPageHeight = 600;

class ColumnLayout {
 public:
  explicit ColumnLayout(const PageDocument& page);

  // The place of the element, below everything placed so far.
  plat::Rect Next(const PageElement& element, const PageDocument& page) const;
  // The element at rect takes its place: the next one stands below it.
  void Take(const plat::Rect& rect);
  // How far down the column reaches.
  int32_t Bottom() const { return top_; }

 private:
  int32_t margin_ = 0;
  int32_t columnWidth_ = kPageWidth;
  int32_t top_ = 0;
};

}  // namespace palum::host
