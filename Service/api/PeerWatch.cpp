/*
 * Runs one background thread that polls every registered socket about every 200 ms. For each peer
 * found closed, it removes the entry and calls its callback once. Watch adds entries and wakes the
 * thread; a Registration's destructor removes its entry, so a request that ends first never gets
 * its callback.
 */
#include "Service/api/PeerWatch.h"

#include <chrono>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

namespace orva::api {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookEvery = 200ms;

// Readable with nothing to read: the peer has closed (or reset) the connection.
bool peerClosed(Poco::Net::StreamSocket& s) {
  try {
    if (!s.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR)) return false;
    return s.available() <= 0;
  } catch (const Poco::Exception&) {
    return true;
  }
}

}  // namespace

// thread_ is the last member, so it starts after the map, mutex and condition variable exist, and
// being destroyed first it is joined before they go.
PeerWatch::PeerWatch() : thread_([this](std::stop_token stop) { loop(stop); }) {}

PeerWatch::~PeerWatch() {
  thread_.request_stop();
  cv_.notify_all();
}

PeerWatch::Registration PeerWatch::Watch(const Poco::Net::StreamSocket& socket, std::function<void()> gone) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
    entries_.emplace(id, Entry{socket, std::move(gone)});
  }
  cv_.notify_all();
  return Registration(this, id);
}

void PeerWatch::unwatch(std::uint64_t id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void PeerWatch::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<std::pair<std::uint64_t, Poco::Net::StreamSocket>> watched;
    {
      std::unique_lock lock(mu_);
      // The always-false predicate makes this a plain 200 ms pause that only a stop request cuts
      // short; with no entries, the next wait sleeps until Watch notifies.
      cv_.wait_for(lock, stop, kLookEvery, [] { return false; });
      if (entries_.empty()) {
        cv_.wait(lock, stop, [this] { return !entries_.empty(); });
      }
      for (const auto& [id, e] : entries_) watched.emplace_back(id, e.socket);
    }
    for (auto& [id, socket] : watched) {
      if (!peerClosed(socket)) continue;
      std::function<void()> gone;
      {
        std::lock_guard lock(mu_);
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;  // the request ended meanwhile
        gone = std::move(it->second.gone);
        entries_.erase(it);
      }
      gone();
    }
  }
}

}  // namespace orva::api
