// Internal: how a window message travels over a SEQPACKET connection. A
// message is one header packet followed by its data in packets of at most
// kChunk bytes. A send gets one reply, in the same form, on the same
// connection; a post gets none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::platform::posix {

enum class WireKind : std::uint32_t { Post = 1, Send = 2, Reply = 3 };

struct WireHeader {
  WireKind kind = WireKind::Post;
  std::uint32_t msg = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::uint64_t dataTag = 0;
  std::int64_t result = 0;
  std::uint64_t dataLen = 0;
};

constexpr std::size_t kChunk = 16384;
constexpr std::uint64_t kMaxData = 256ull << 20;  // a large screenshot, with room

// Both wait at most until deadline and end early when cancelFd (-1: none)
// becomes readable. A timeout is ERROR_TIMEOUT, a closed or reset peer
// ERROR_INVALID_WINDOW_HANDLE.
common::Error WriteWireMessage(int fd, const WireHeader& header, std::string_view data,
                               common::Clock::time_point deadline, int cancelFd);
common::Result<std::pair<WireHeader, std::string>> ReadWireMessage(int fd, common::Clock::time_point deadline,
                                                                   int cancelFd);

// A connected, non-blocking SEQPACKET socket to path. A missing or dead
// socket is ERROR_INVALID_WINDOW_HANDLE; a full queue is ERROR_TIMEOUT.
common::Result<int> ConnectWindow(const std::string& path);

}  // namespace orva::platform::posix
