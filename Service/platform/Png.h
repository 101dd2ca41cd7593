#pragma once

#include <string>

#include "Service/common/Error.h"
#include "Service/platform/Bitmap.h"

namespace orva::platform {

// The image as PNG file bytes (default compression).
common::Result<std::string> EncodePng(const RgbaImage& img);

}  // namespace orva::platform
