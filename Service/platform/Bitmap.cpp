/*
 * Packs and unpacks WM_PRINT replies, which are a header of four 32-bit fields followed by the raw
 * pixels. newBitmapFromWindow sends WM_PRINT and unpacks the reply into a Bitmap. Bitmap::ToImage
 * then turns the bottom-up BGRA pixels into a top-down RGBA image.
 */
#include "Service/platform/Bitmap.h"

#include <cstring>

#include "Service/platform/SystemError.h"
#include "Service/platform/WindowClient.h"

namespace orva::platform {

namespace {

// The header in front of the pixels of a WM_PRINT reply.
struct PackedHeader {
  std::int32_t width;
  std::int32_t height;
  std::int32_t bitCount;
  std::int32_t dpi;
};

}  // namespace

// The header always states 32 bits per pixel. The struct is copied byte for byte in host order,
// and the pixels follow unchanged.
std::string PackBitmap(int width, int height, int dpi, std::string_view bgraBottomUp) {
  PackedHeader h{width, height, 32, dpi};
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(bgraBottomUp);
  return out;
}

common::Result<Bitmap> UnpackBitmap(std::string_view data) {
  PackedHeader h;
  // Data shorter than the header fails. Everything after the header becomes the pixels; their
  // length is checked only in ToImage.
  if (data.size() < sizeof h) return common::Fail(common::Errorf("GetObject failed"));
  std::memcpy(&h, data.data(), sizeof h);
  Bitmap b;
  b.size = Size{h.width, h.height};
  b.bitCount = h.bitCount;
  b.dpi = h.dpi;
  b.pixels.assign(data.substr(sizeof h));
  return b;
}

common::Result<RgbaImage> Bitmap::ToImage() const {
  // Only 32-bit pixels with a positive width and height are accepted.
  if (size.Width <= 0 || size.Height <= 0 || bitCount != 32) {
    return common::Fail(common::Errorf("GetDIBits get bitmapinfo failed"));
  }
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bitCount) / 8;
  const auto w = static_cast<std::size_t>(size.Width), h = static_cast<std::size_t>(size.Height);
  // Too few bytes fail and extra bytes are ignored. For example, a 2x3 image needs 2*3*4 = 24
  // bytes.
  if (pixels.size() < w * h * bytesPerPixel) return common::Fail(common::Errorf("GetDIBits failed"));
  RgbaImage img{size.Width, size.Height, std::vector<std::uint8_t>(w * h * 4)};
  std::size_t offset = 0;
  for (std::size_t y = 0; y < h; ++y) {
    // Source row y goes to destination row h-1-y. With h = 3, the first source row becomes row 2.
    std::uint8_t* row = img.pix.data() + (h - 1 - y) * w * 4;  // the buffer holds the bottom row first
    for (std::size_t x = 0; x < w; ++x, offset += bytesPerPixel) {
      auto* px = reinterpret_cast<const std::uint8_t*>(pixels.data()) + offset;
      // Blue and red swap places; green and alpha keep theirs.
      row[x * 4 + 0] = px[2];
      row[x * 4 + 1] = px[1];
      row[x * 4 + 2] = px[0];
      row[x * 4 + 3] = px[3];
    }
  }
  return img;
}

// Resetting to a default record empties the pixels and size and sets bitCount back to 32.
void Bitmap::Dispose() { *this = Bitmap{}; }

common::Result<Bitmap> newBitmapFromWindow(const common::Context& ctx, Hwnd hwnd) {
  auto reply = SendWindowMessage(ctx, WindowMessage{hwnd, WM_PRINT, 0, kPrintFlags, 0, {}});
  if (!reply) {
    // Only an invalid-handle failure is renamed to "GetWindowRect failed"; other errors pass
    // through unchanged.
    if (SystemErrorCode(reply.error()) == ERROR_INVALID_WINDOW_HANDLE) {
      return common::Fail(common::Errorf("GetWindowRect failed"));
    }
    return common::Fail(reply.error());
  }
  return UnpackBitmap(reply->data);
}

}  // namespace orva::platform
