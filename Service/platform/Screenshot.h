// Pictures of windows as PNG files.
#pragma once

#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/Bitmap.h"

namespace orva::platform {

// Captures the window (0: the desktop, that is every top-level window side
// by side, each given at most kDesktopWindowTimeout) into a new PNG file
// "screenshot<n>.png" in a new folder "Screenshots<n>" under the temporary
// folder, and returns the file's path. Waits until ctx ends at most.
common::Result<std::string> Screenshot(const common::Context& ctx, Hwnd hwnd);

// The desktop: every top-level window that answers, left to right.
common::Result<RgbaImage> DesktopImage(const common::Context& ctx);

inline constexpr auto kDesktopWindowTimeout = std::chrono::seconds(2);

}  // namespace orva::platform
