// The column's metrics: a fixed character width and line height stand in for fonts.
#include "host/page_layout.h"

#include <algorithm>

namespace palum::host {

namespace {

// The gap around the column and between parts; the constructor drops it to 0 for a page of objects
// only.
constexpr int32_t kMargin = 8;
constexpr int32_t kLineHeight = 24;
constexpr int32_t kMaxTextLines = 10;
constexpr int32_t kButtonHeight = 28;
constexpr int32_t kCharWidth = 8;
constexpr int32_t kMinButtonWidth = 80;
constexpr int kDefaultInputSize = 20;  // characters, as a browser's
constexpr int32_t kDefaultObjectWidth = 300;
constexpr int32_t kDefaultObjectHeight = 150;

// Keeps a coordinate or extent within 0..plat::kMaxWindowExtent, so a huge declared width or a
// negative sum never reaches the window layer.
int32_t Clamp(int value) {
  return value < 0 ? 0 : value > plat::kMaxWindowExtent ? plat::kMaxWindowExtent : value;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" in two bytes counts
// as one. Counted in 64 bits and capped, so the multiplications in Next stay in range for any text
// length.
int32_t Characters(const std::string& utf8) {
  int64_t count = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count > plat::kMaxWindowExtent ? plat::kMaxWindowExtent : static_cast<int32_t>(count);
}

// The rect of a part at (left, top) of the column, its extents clamped to the window layer's.
plat::Rect Place(int32_t left, int32_t top, int32_t width, int32_t height) {
  return plat::Rect{left, top, Clamp(left + width), Clamp(top + height)};
}

}  // namespace

// Only a page with no text, button or input gets margin 0, and an empty page counts as one, since
// the loop never clears the flag. Otherwise the column is inset on both sides: 800 - 2*8 = 784
// wide.
ColumnLayout::ColumnLayout(const PageDocument& page) {
  bool objectsOnly = true;
  for (const PageElement& e : page.elements)
    if (e.kind != PageElement::Kind::Object) objectsOnly = false;
  margin_ = objectsOnly ? 0 : kMargin;
  columnWidth_ = kPageWidth - 2 * margin_;
  top_ = margin_;
}

// Only computes the place; the column moves down when the caller passes the rect to Take.
plat::Rect ColumnLayout::Next(const PageElement& e, const PageDocument& page) const {
  switch (e.kind) {
    case PageElement::Kind::Object: {
      const PageObject& decl = page.objects[e.object];
      // A percentage is taken of the page size, and text with no leading digits falls back:
      // width="50%" gives 400, width="" gives 300.
      return Place(margin_, top_, Clamp(ParseExtent(decl.width, kPageWidth, kDefaultObjectWidth)),
                   Clamp(ParseExtent(decl.height, kPageHeight, kDefaultObjectHeight)));
    }
    case PageElement::Kind::Text: {
      // Headings are drawn larger: wider characters, taller lines.
      static constexpr int32_t kHeadingScale[] = {100, 200, 150, 117, 100, 83, 67};  // percent
      // Level 0 is body text at 100% and h1 is 200%; the clamp keeps any other level inside the
      // table.
      const int32_t scale = kHeadingScale[std::clamp(e.heading, 0, 6)];
      const int32_t charWidth = std::max<int32_t>(kCharWidth * scale / 100, 1);
      // Lines never get shorter than body text, so h5 and h6 keep 24-pixel lines while their
      // characters narrow: h5 gives 8*83/100 = 6 pixels.
      const int32_t lineHeight = std::max<int32_t>(kLineHeight * scale / 100, kLineHeight);
      int32_t perLine = std::max<int32_t>(columnWidth_ / charWidth, 1);
      // Rounds up, at least one line and at most ten: with 784 pixels and 8-pixel characters 98
      // fit per line, so 99 characters take 2 lines.
      int32_t lines = std::clamp((Characters(e.text) + perLine - 1) / perLine, 1, kMaxTextLines);
      return Place(margin_, top_, columnWidth_, lines * lineHeight);
    }
    case PageElement::Kind::Button: {
      // The label plus three characters of padding, kept between 80 and the column width: a
      // 4-character label gives 32+24 = 56, raised to 80.
      int32_t width = std::clamp(Characters(e.text) * kCharWidth + 3 * kCharWidth, kMinButtonWidth,
                                 columnWidth_);
      return Place(margin_, top_, width, kButtonHeight);
    }
    case PageElement::Kind::Input: {
      // A size of 0 (absent, unparsable or a percentage) means 20 characters: 20*8+8 = 168 pixels.
      int size = e.size > 0 ? e.size : kDefaultInputSize;
      return Place(margin_, top_, std::min(size * kCharWidth + kCharWidth, columnWidth_), kLineHeight);
    }
  }
  // Reached only for a kind the switch does not name: an empty rect at the current top.
  return Place(margin_, top_, 0, 0);
}

// The next part starts one margin below this one; with margin 0 the parts touch.
void ColumnLayout::Take(const plat::Rect& rect) { top_ = Clamp(rect.bottom + margin_); }

}  // namespace palum::host
