// Window handles, the messages the server and the desktop application
// exchange, and the data block of WM_COPYDATA.
#pragma once

#include <cstdint>
#include <string>

namespace orva::platform {

// Identifies a top-level window; 0 is no window.
using Hwnd = std::uint64_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_PRINT = 0x0317;
constexpr std::uint32_t WM_USER = 0x0400;
// Asks the main window for the job or task it works on (0 or -1: none).
constexpr std::uint32_t WM_ACTIVE_TASK_ID = WM_USER + 0x388;

// WM_PRINT flags (lParam): what the window paints.
constexpr std::uint32_t PRF_NONCLIENT = 0x02;
constexpr std::uint32_t PRF_CLIENT = 0x04;
constexpr std::uint32_t PRF_ERASEBKGND = 0x08;
constexpr std::uint32_t PRF_CHILDREN = 0x10;
constexpr std::uint32_t PRF_OWNED = 0x20;

// SendMessageTimeoutW flags.
constexpr std::uint32_t SmtoNormal = 0;

// WaitForInputIdle answers.
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;

// The block whose address a WM_COPYDATA send carries in lParam: a command
// number and the bytes that go with it. The bytes reach the receiver as a copy.
struct CopyDataStruct {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  const void* lpData;
};

// A message as a window procedure receives it. For WM_COPYDATA, dataTag is
// the block's dwData and data its bytes.
struct WindowMessage {
  Hwnd hwnd = 0;
  std::uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uintptr_t dataTag = 0;
  std::string data;
};

// A window procedure's answer: the message's result and, for messages that
// return data (WM_PRINT), the bytes.
struct WindowReply {
  LRESULT result = 0;
  std::string data;
};

}  // namespace orva::platform
