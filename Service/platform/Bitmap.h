// A window's picture as the window paints it for WM_PRINT: 32-bit BGRA
// pixels, bottom row first, rows without padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/WindowMessages.h"

namespace orva::platform {

struct Size {
  int Width = 0;
  int Height = 0;
};

// 8 bits per channel, not premultiplied, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pix;
};

struct Bitmap {
  std::string pixels;  // BGRA, bottom row first; owned by the record
  int bitCount = 32;
  Size size;
  int dpi = 0;
  std::uint8_t transparencyStatus = 0;  // never set

  common::Result<RgbaImage> ToImage() const;
  // Releases the pixels; a second call does nothing.
  void Dispose();
};

// The WM_PRINT flags the server sends: frame, client area, background,
// children and owned windows.
constexpr std::uint32_t kPrintFlags = PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN | PRF_OWNED;

// The reply data of WM_PRINT, written by the painting window.
std::string PackBitmap(int width, int height, int dpi, std::string_view bgraBottomUp);
common::Result<Bitmap> UnpackBitmap(std::string_view data);

// Asks the window to paint itself (WM_PRINT) and returns the picture; waits
// until ctx ends at most.
common::Result<Bitmap> newBitmapFromWindow(const common::Context& ctx, Hwnd hwnd);

}  // namespace orva::platform
