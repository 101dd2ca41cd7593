/*
 * Captures one window, or every top-level window, as an RGBA image. It encodes the image as PNG
 * and writes it to a new temporary file. DesktopImage asks each parentless window for its picture
 * under its own timeout. It places the answering windows side by side, left to right, on a zeroed
 * canvas.
 */
#include "Service/platform/Screenshot.h"

#include <algorithm>
#include <cstring>

#include "Service/platform/Png.h"
#include "Service/platform/TempFiles.h"
#include "Service/platform/WindowClient.h"

namespace orva::platform {

common::Result<RgbaImage> DesktopImage(const common::Context& ctx) {
  std::vector<Hwnd> topLevel;
  // Only windows without a parent are kept; the callback returns true so that enumeration goes on.
  EnumWindows([&](Hwnd h) {
    if (GetParent(h) == 0) topLevel.push_back(h);
    return true;
  });
  std::vector<RgbaImage> parts;
  for (Hwnd h : topLevel) {
    auto [windowCtx, cancel] = common::WithTimeout(ctx, kDesktopWindowTimeout);
    auto bitmap = newBitmapFromWindow(windowCtx, h);
    cancel();
    // The per-window timeout only skips that window. Ending the caller's ctx aborts the whole
    // capture.
    if (ctx.Done()) return common::Fail(ctx.Err());
    if (!bitmap) continue;  // gone or not answering: not on the desktop
    if (auto img = bitmap->ToImage()) parts.push_back(std::move(*img));
  }
  // Fails when no window answered.
  if (parts.empty()) return common::Fail(common::Errorf("GetWindowRect failed"));
  RgbaImage desk;
  // Widths add up and the height is the tallest window. For example, 100x50 and 200x80 give
  // 300x80, and rows below a shorter window stay zero.
  for (auto& p : parts) {
    desk.width += p.width;
    desk.height = std::max(desk.height, p.height);
  }
  desk.pix.assign(static_cast<std::size_t>(desk.width) * desk.height * 4, 0);
  int left = 0;
  for (auto& p : parts) {
    for (int y = 0; y < p.height; ++y) {
      // Row y of a part lands in the canvas at column offset left.
      std::memcpy(&desk.pix[(static_cast<std::size_t>(y) * desk.width + left) * 4],
                  &p.pix[static_cast<std::size_t>(y) * p.width * 4], static_cast<std::size_t>(p.width) * 4);
    }
    left += p.width;
  }
  return desk;
}

common::Result<std::string> Screenshot(const common::Context& ctx, Hwnd hwnd) {
  RgbaImage img;
  if (hwnd == 0) {
    auto desk = DesktopImage(ctx);
    if (!desk) return common::Fail(desk.error());
    img = std::move(*desk);
  } else {
    auto bitmap = newBitmapFromWindow(ctx, hwnd);
    if (!bitmap) return common::Fail(bitmap.error());
    auto converted = bitmap->ToImage();
    // The pixels are released right after conversion, before encoding.
    bitmap->Dispose();
    if (!converted) return common::Fail(converted.error());
    img = std::move(*converted);
  }
  auto png = EncodePng(img);
  if (!png) return common::Fail(png.error());
  // Each call makes a new folder, so screenshots never overwrite one another.
  auto dir = MakeTempDir("", "Screenshots");
  if (!dir) return common::Fail(dir.error());
  return CreateTempFile(*dir, "screenshot*.png", *png);
}

}  // namespace orva::platform
