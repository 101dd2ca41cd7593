// POST "/api/v1/:database/screenshot" (and v2): a PNG picture of the main
// window of the caller's runner.
#include <chrono>
#include <filesystem>

#include "Service/api/MimeTypes.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/api/files/ServeFile.h"
#include "Service/runners/Runner.h"

namespace orva::api::dashboard {

namespace {

// The window paints itself on request; a hung one must not hold the request.
constexpr auto kCaptureTimeout = std::chrono::seconds(15);

}  // namespace

HandlerFunc apiV1ScreenShot(RunnerForRequest runnerFor, WindowCapture capture) {
  return [runnerFor = std::move(runnerFor), capture = std::move(capture)](HttpContext& c) {
    auto r = runnerFor(c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    RunnerPtr runner = *r;
    if (!runner->IsRunning()) return c.AbortWithError(400, "Zelvan is not running");

    // Without its window the capture would show the whole desktop, that is
    // the windows of other callers' runners: look the window up, and refuse
    // when the application has none yet.
    if (runner->HWND() == 0) {
      if (auto err = runner->checkHWND()) return c.AbortWithError(400, err.Message());
    }
    platform::Hwnd hwnd = runner->HWND();
    if (hwnd == 0) return c.AbortWithError(400, "Zelvan window not found");

    auto [ctx, cancel] = common::WithTimeout(c.Ctx(), kCaptureTimeout);
    auto file = capture(ctx, hwnd);
    cancel();
    if (!file) return c.AbortWithError(400, file.error().Message());

    auto info = files::statFile(*file);
    if (!info) return c.AbortWithError(400, "screenshot file not found");
    std::string type = ContentTypeByExtension(std::filesystem::path(*file).extension().string());
    // Served like a static file: length, modification time, ranges and conditions.
    files::serveFile(c, *file, type.empty() ? "image/png" : type, *info);
  };
}

}  // namespace orva::api::dashboard
