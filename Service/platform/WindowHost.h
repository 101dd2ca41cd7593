// The application's side of its windows: it creates them, handles their
// messages in a loop, and destroys them. Each window is visible to
// EnumWindows in other processes for as long as it exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/WindowMessages.h"

namespace orva::platform {

using WindowProc = std::function<WindowReply(const WindowMessage&)>;

class WindowHost {
 public:
  WindowHost();
  ~WindowHost();  // destroys the windows still open
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // className: letters, digits and '_' only.
  common::Result<Hwnd> CreateWindow(const std::string& className, Hwnd parent, WindowProc proc);
  common::Error DestroyWindow(Hwnd hwnd);

  // Handles the messages that arrive within maxWait (at least those already
  // waiting), each by its window's procedure, one at a time. False once
  // WM_QUIT arrived or ctx ended.
  bool PumpMessages(const common::Context& ctx, common::Duration maxWait);

  // Handles messages until WM_QUIT arrives or ctx ends.
  void RunMessageLoop(const common::Context& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orva::platform
