// A tiny 3x5 pixel font: enough to write names, numbers and states into the
// window's picture.
#pragma once

namespace zelvan {

constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

// The glyph of c (letters in upper case) as 15 characters '0'/'1', rows top
// first; an unknown character gets a question mark.
const char* Glyph(char c);

}  // namespace zelvan
