/*
 * Moves window messages over SEQPACKET sockets, whose packets keep their boundaries:
 * WriteWireMessage sends the raw WireHeader as one packet and then the data as chunks of at most
 * kChunk bytes, and ReadWireMessage reassembles them up to the header's dataLen. Every send and
 * receive is non-blocking and waits through waitFor, bounded by one deadline and an optional
 * cancel fd. A closed or reset peer becomes ERROR_INVALID_WINDOW_HANDLE and an expired deadline
 * ERROR_TIMEOUT.
 */
#include "Service/platform/posix/WindowWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Service/platform/SystemError.h"
#include "Service/platform/posix/CancelFd.h"

namespace orva::platform::posix {

namespace {

const common::Error errCanceled("window message canceled");

// Waits until fd is ready for events; an error when the time is up or the
// wait was cancelled.
common::Error waitFor(int fd, short events, common::Clock::time_point deadline, int cancelFd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // PollTimeout is recomputed from the deadline on each retry, so interrupts do not extend the
    // wait.
    int n = poll(fds, cancelFd >= 0 ? 2 : 1, PollTimeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::Errorf("poll: {}", std::strerror(errno));
    if (n == 0) return SystemErrorOf(ERROR_TIMEOUT);
    // When both the fd and the cancel fd are ready, cancellation wins.
    if (cancelFd >= 0 && fds[1].revents) return errCanceled;
    return {};
  }
}

common::Error peerGone() { return SystemErrorOf(ERROR_INVALID_WINDOW_HANDLE); }

common::Error sendPacket(int fd, std::string_view bytes, common::Clock::time_point deadline, int cancelFd) {
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; on SEQPACKET a packet goes
    // whole or not at all.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (auto err = waitFor(fd, POLLOUT, deadline, cancelFd)) return err;
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return peerGone();
    return common::Errorf("send: {}", std::strerror(errno));
  }
}

// One packet of at most max bytes.
common::Result<std::string> recvPacket(int fd, std::size_t max, common::Clock::time_point deadline,
                                       int cancelFd) {
  // A packet longer than max would be cut to max bytes and the rest lost.
  std::string buf(max, '\0');
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // Zero bytes means the peer closed its end.
    if (n == 0) return common::Fail(peerGone());
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (auto err = waitFor(fd, POLLIN, deadline, cancelFd)) return common::Fail(err);
      continue;
    }
    if (errno == ECONNRESET || errno == ENOTCONN) return common::Fail(peerGone());
    return common::Fail(common::Errorf("recv: {}", std::strerror(errno)));
  }
}

}  // namespace

common::Error WriteWireMessage(int fd, const WireHeader& header, std::string_view data,
                               common::Clock::time_point deadline, int cancelFd) {
  WireHeader h = header;
  // dataLen always follows the data actually sent, whatever the caller put there.
  h.dataLen = data.size();
  if (auto err =
          sendPacket(fd, std::string_view(reinterpret_cast<const char*>(&h), sizeof h), deadline, cancelFd)) {
    return err;
  }
  // 40000 bytes go as 16384, 16384 and 7232; empty data sends the header alone.
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    if (auto err = sendPacket(fd, data.substr(at, kChunk), deadline, cancelFd)) return err;
  }
  return {};
}

common::Result<std::pair<WireHeader, std::string>> ReadWireMessage(int fd, common::Clock::time_point deadline,
                                                                   int cancelFd) {
  auto head = recvPacket(fd, sizeof(WireHeader), deadline, cancelFd);
  if (!head) return common::Fail(head.error());
  WireHeader h;
  if (head->size() != sizeof h) return common::Fail(common::Errorf("window message: bad header"));
  std::memcpy(&h, head->data(), sizeof h);
  // The cap is checked before any data is read: at most 256 MiB.
  if (h.dataLen > kMaxData)
    return common::Fail(common::Errorf("window message: {} bytes is too much", h.dataLen));
  std::string data;
  // Reserving at most 1 MiB keeps a large dataLen from allocating before the bytes arrive.
  data.reserve(std::min<std::uint64_t>(h.dataLen, 1 << 20));  // grows with what really arrives
  while (data.size() < h.dataLen) {
    auto part = recvPacket(fd, kChunk, deadline, cancelFd);
    if (!part) return common::Fail(part.error());
    // A chunk running past dataLen means the stream is out of step.
    if (data.size() + part->size() > h.dataLen)
      return common::Fail(common::Errorf("window message: bad data"));
    data += *part;
  }
  return std::pair{h, std::move(data)};
}

common::Result<int> ConnectWindow(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // CreateWindow rejects paths this long, so no window can live here and it is treated as missing.
  if (path.size() >= sizeof addr.sun_path) return common::Fail(peerGone());
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return common::Fail(common::Errorf("socket: {}", std::strerror(errno)));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    if (err == EAGAIN) return common::Fail(SystemErrorOf(ERROR_TIMEOUT));  // the window's queue is full
    // A missing file, a refused connection and every other failure all count as the window being
    // gone.
    return common::Fail(peerGone());
  }
  // The caller owns the fd and must close it.
  return fd;
}

}  // namespace orva::platform::posix
