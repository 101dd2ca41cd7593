/*
 * Renders the main window's picture into a 32-bit pixel buffer: a light background, a coloured
 * title bar with the title, then one text line per entry. Text is drawn with the 3x5 font scaled
 * by two, and the buffer is returned bottom row first.
 */
#include "standin/Picture.h"

#include <cstdint>

#include "standin/Font.h"

namespace zelvan {

namespace {

constexpr int kScale = 2;
constexpr int kAdvance = (kGlyphWidth + 1) * kScale;
constexpr int kLineHeight = (kGlyphHeight + 3) * kScale;
constexpr int kTitleHeight = 22;

struct Color {
  // Fields in blue, green, red order match the byte order set writes, which is followed by an
  // opaque alpha.
  std::uint8_t b, g, r;
};

class Canvas {
 public:
  Canvas() : pix_(static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 4) {}

  void fill(int x0, int y0, int w, int h, Color c) {
    for (int y = y0; y < y0 + h && y < kPictureHeight; ++y) {
      for (int x = x0; x < x0 + w && x < kPictureWidth; ++x) set(x, y, c);
    }
  }

  void text(int x, int y, const std::string& s, Color c) {
    for (char ch : s) {
      // A character that would cross the right edge ends the line, so long text is cut rather than
      // wrapped.
      if (x + kAdvance > kPictureWidth) break;
      const char* g = Glyph(ch);
      for (int gy = 0; gy < kGlyphHeight; ++gy) {
        for (int gx = 0; gx < kGlyphWidth; ++gx) {
          if (g[gy * kGlyphWidth + gx] == '1') fill(x + gx * kScale, y + gy * kScale, kScale, kScale, c);
        }
      }
      x += kAdvance;
    }
  }

  // Rows were drawn top first; the picture goes bottom row first.
  std::string bottomUp() const {
    std::string out;
    out.reserve(pix_.size());
    const std::size_t row = static_cast<std::size_t>(kPictureWidth) * 4;
    for (int y = kPictureHeight - 1; y >= 0; --y) {
      out.append(reinterpret_cast<const char*>(pix_.data()) + y * row, row);
    }
    return out;
  }

 private:
  void set(int x, int y, Color c) {
    auto* p = &pix_[(static_cast<std::size_t>(y) * kPictureWidth + x) * 4];
    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0xFF;
  }
  std::vector<std::uint8_t> pix_;
};

}  // namespace

std::string PaintMainWindow(const std::string& title, const std::vector<std::string>& lines) {
  Canvas c;
  c.fill(0, 0, kPictureWidth, kPictureHeight, {0xEE, 0xEE, 0xEE});
  c.fill(0, 0, kPictureWidth, kTitleHeight, {0x99, 0x55, 0x22});
  // Vertically centred: (22 - 10) / 2 puts the title text 6 pixels down.
  c.text(6, (kTitleHeight - kGlyphHeight * kScale) / 2, title, {0xFF, 0xFF, 0xFF});
  int y = kTitleHeight + 8;
  for (const auto& line : lines) {
    // Lines start at y 30 and stop once one would not fit completely.
    if (y + kLineHeight > kPictureHeight) break;
    c.text(8, y, line, {0x20, 0x20, 0x20});
    y += kLineHeight;
  }
  return c.bottomUp();
}

}  // namespace zelvan
