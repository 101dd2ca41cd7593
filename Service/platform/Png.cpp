#include "Service/platform/Png.h"

#include <png.h>

namespace orva::platform {

// Uses the libpng simplified API in two passes. The first call with no buffer only measures the
// size, and the second writes into a buffer of that size.
common::Result<std::string> EncodePng(const RgbaImage& img) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A row stride of 0 lets libpng take tightly packed rows, width times 4 bytes, which matches
  // RgbaImage.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.pix.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return common::Fail(common::Errorf("png: {}", why));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pix.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return common::Fail(common::Errorf("png: {}", why));
  }
  // The second call reports the bytes it actually wrote, so the string is trimmed to that length.
  out.resize(size);
  return out;
}

}  // namespace orva::platform
