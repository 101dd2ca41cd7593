// Notices clients that go away while their request is still being served:
// a waiting handler's context then ends, so its wait breaks off at once
// instead of running on for a client that will never read the answer.
//
// One thread looks at every watched connection a few times a second. A
// connection counts as gone when it is readable but holds no bytes (the
// peer closed its side); bytes not yet read, such as a request body, keep
// it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <thread>

#include <Poco/Net/StreamSocket.h>

namespace orva::api {

class PeerWatch {
 public:
  PeerWatch();
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // Stops watching when destroyed.
  class Registration {
   public:
    Registration(PeerWatch* w, std::uint64_t id) : w_(w), id_(id) {}
    Registration(Registration&& o) noexcept : w_(o.w_), id_(o.id_) { o.w_ = nullptr; }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;
    ~Registration() {
      if (w_) w_->unwatch(id_);
    }

   private:
    PeerWatch* w_;
    std::uint64_t id_;
  };

  // Calls gone once, from the watch thread, when the peer of socket closes.
  [[nodiscard]] Registration Watch(const Poco::Net::StreamSocket& socket, std::function<void()> gone);

 private:
  struct Entry {
    Poco::Net::StreamSocket socket;
    std::function<void()> gone;
  };
  void unwatch(std::uint64_t id);
  void loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 0;
  std::jthread thread_;
};

}  // namespace orva::api
