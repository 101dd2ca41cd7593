// The picture of the main window that WM_PRINT asks for: a title bar and a
// few lines of text saying who is logged in and what the application does.
#pragma once

#include <string>
#include <vector>

namespace zelvan {

constexpr int kPictureWidth = 360;
constexpr int kPictureHeight = 140;

// 32-bit BGRA pixels, bottom row first.
std::string PaintMainWindow(const std::string& title, const std::vector<std::string>& lines);

}  // namespace zelvan
