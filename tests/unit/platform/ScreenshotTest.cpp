/*
 * Checks Screenshot, which asks a window for its picture through the WM_PRINT message and writes
 * it as a PNG file in a new folder per call; window 0 stands for the desktop, built from the
 * top-level windows side by side. Windows are hosted by WindowHost, whose message loop runs on a
 * fixture thread, each with a handler answering with a packed Bitmap or an empty reply. readPng
 * decodes the written file back to top-down RGBA for comparison with kTopDown, and Bitmap's
 * conversion errors and Dispose are tested directly.
 */
#include "Service/platform/Screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "Service/platform/WindowHost.h"
#include "tests/unit/platform/TestSupport.h"

using namespace orva;
using namespace orva::platform;
using namespace std::chrono_literals;

namespace {

// BGRA, bottom row first: the bottom row is red then green, the top row blue
// then half-transparent white.
const std::string kBottomUp(
    "\x00\x00\xff\xff"
    "\x00\xff\x00\xff"
    "\xff\x00\x00\xff"
    "\xff\xff\xff\x80",
    16);
// The same picture as RGBA, top row first.
const std::vector<std::uint8_t> kTopDown = {0,   0, 255, 255, 255, 255, 255, 128,
                                            255, 0, 0,   255, 0,   255, 0,   255};

// Uses libpng's simplified API: an unreadable file gives an empty image, and a failed decode keeps
// the size but empties pix. Setting format after begin_read asks finish_read for RGBA, so
// PNG_IMAGE_SIZE is width * height * 4, 16 bytes for a 2 by 2 picture.
RgbaImage readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbaImage out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pix.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pix.data(), 0, nullptr)) out.pix.clear();
  return out;
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // ORVA_WINDOWS is pointed into the fixture's temp folder before any window is made, and unset
    // again in TearDown.
    setenv("ORVA_WINDOWS", (dir_.Path() / "w").c_str(), 1);
    auto [ctx, cancel] = common::WithCancel(common::Context::Background());
    cancel_ = cancel;
    main_ = host_
                .CreateWindow("TMain", 0,
                              [](const WindowMessage& m) {
                                // Only a WM_PRINT with kPrintFlags gets the 2 by 2 picture; every
                                // other message gets an empty reply.
                                if (m.msg == WM_PRINT && m.lParam == kPrintFlags)
                                  return WindowReply{0, PackBitmap(2, 2, 96, kBottomUp)};
                                return WindowReply{};
                              })
                .value();
    // The loop runs under ctx, which TearDown cancels before joining the thread.
    loop_ = std::thread([this, ctx] { host_.RunMessageLoop(ctx); });
  }
  void TearDown() override {
    cancel_();
    loop_.join();
    // Each shot sits in its own folder, so the folder around each file is removed, not just the
    // file.
    for (auto& f : files_) std::filesystem::remove_all(std::filesystem::path(f).parent_path());
    unsetenv("ORVA_WINDOWS");
  }

  std::string shoot(Hwnd h) {
    auto path = Screenshot(common::Context::Background(), h);
    EXPECT_TRUE(path) << path.error().Message();
    // On failure the path is empty and is not kept for cleanup.
    if (!path) return {};
    files_.push_back(*path);
    return *path;
  }

  test::TempDir dir_;
  WindowHost host_;
  Hwnd main_ = 0;
  std::thread loop_;
  common::CancelFunc cancel_;
  std::vector<std::string> files_;
};

}  // namespace

TEST_F(Screenshots, AWindowBecomesAPngInANewFolderEachTime) {
  auto first = shoot(main_), second = shoot(main_);
  std::regex name(R"(.*/Screenshots[0-9]+/screenshot[0-9]+\.png)");
  EXPECT_TRUE(std::regex_match(first, name)) << first;
  // Two shots of one window go to different folders.
  EXPECT_NE(std::filesystem::path(first).parent_path(), std::filesystem::path(second).parent_path());
  auto img = readPng(first);
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.pix, kTopDown);
}

TEST_F(Screenshots, TheDesktopShowsTheTopLevelWindowsSideBySide) {
  // A child window is not on the desktop of its own; a window that does not
  // paint is left out.
  ASSERT_TRUE(host_.CreateWindow("TChild", main_, [](const WindowMessage&) {
    return WindowReply{0, PackBitmap(50, 50, 96, std::string(50 * 50 * 4, '\0'))};
  }));
  ASSERT_TRUE(host_.CreateWindow("TMainORVA", 0, [](const WindowMessage&) { return WindowReply{}; }));
  ASSERT_TRUE(host_.CreateWindow("TOther", 0, [](const WindowMessage&) {
    return WindowReply{0, PackBitmap(1, 1, 96, std::string("\x01\x02\x03\xff", 4))};
  }));
  // Width 3 is main_'s 2 columns plus TOther's 1; TChild is not top-level and TMainORVA paints
  // nothing, so neither adds width, and height is the taller window's 2. At 4 bytes a pixel, bytes
  // 8 to 11 are the top row's third pixel, TOther's, and bytes 20 to 23 the bottom row's last
  // pixel, below TOther's single row, which stays zero.
  auto img = readPng(shoot(0));
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(img.pix.begin() + 8, img.pix.begin() + 12),
            (std::vector<std::uint8_t>{3, 2, 1, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(img.pix.begin() + 20, img.pix.end()), std::vector<std::uint8_t>(4, 0));
}

TEST_F(Screenshots, FailuresNameTheStep) {
  // main_ + 99 is a handle the host did not make.
  EXPECT_EQ(Screenshot(common::Context::Background(), main_ + 99).error().Message(), "GetWindowRect failed");
  Hwnd silent = host_.CreateWindow("TSilent", 0, [](const WindowMessage&) { return WindowReply{}; }).value();
  // A window that answers with an empty reply yields "GetObject failed".
  EXPECT_EQ(Screenshot(common::Context::Background(), silent).error().Message(), "GetObject failed");

  struct Case {
    Bitmap bitmap;
    std::string want;
  } cases[] = {
      {Bitmap{kBottomUp.substr(0, 15), 32, {2, 2}, 96, 0}, "GetDIBits failed"},
      {Bitmap{kBottomUp, 24, {2, 2}, 96, 0}, "GetDIBits get bitmapinfo failed"},
      {Bitmap{"", 32, {0, 0}, 96, 0}, "GetDIBits get bitmapinfo failed"},
  };
  // 15 bytes are one short of the 16 that a 2 by 2 picture at 32 bits needs; 24 bits per pixel and
  // a 0 by 0 size both fail at the bitmap-info step.
  for (auto& c : cases) EXPECT_EQ(c.bitmap.ToImage().error().Message(), c.want);

  Bitmap b{kBottomUp, 32, {2, 2}, 96, 0};
  // Dispose may be called twice; it empties the pixels and zeroes the size.
  b.Dispose();
  b.Dispose();
  EXPECT_TRUE(b.pixels.empty());
  EXPECT_EQ(b.size.Width, 0);
}

TEST_F(Screenshots, AHungWindowEndsWithTheContext) {
  Hwnd hung = host_
                  .CreateWindow("THung", 0,
                                [](const WindowMessage&) {
                                  // Each message makes the hung window sleep 300 ms, six times the
                                  // 50 ms the shot is given.
                                  std::this_thread::sleep_for(300ms);
                                  return WindowReply{};
                                })
                  .value();
  auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 50ms);
  auto shot = Screenshot(ctx, hung);
  ASSERT_FALSE(shot);
  // Screenshot gives up with the context's deadline error instead of waiting for the window.
  EXPECT_TRUE(common::Is(shot.error(), common::ErrDeadlineExceeded)) << shot.error().Message();
}
