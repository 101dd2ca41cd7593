// The session store: sessions by token, in memory only. Every operation
// takes the store's lock for its whole duration and calls nothing outside
// this file while holding it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Service/auth/Session.h"
#include "Service/common/Error.h"

namespace orva::auth {

class Sessions {
 public:
  // Stores s under a new random token and returns the token.
  std::string Join(SessionPtr s);
  // Stores s under a token the caller chose, replacing what was there.
  void Set(const std::string& token, SessionPtr s);
  // The session of token, or errSessionNotFound (an expired one also
  // removes every expired session).
  common::Result<SessionPtr> Get(std::string_view token);
  // Renews the token's session by 30 minutes; errSessionNotFound or
  // errSessionExpired as they are.
  common::Result<SessionPtr> Renew(std::string_view token);
  // Renews a session the caller already holds.
  void RenewSession(Session& s, Duration d);
  // Forgets every session.
  void PurgeAll();
  // How many sessions the store holds, expired ones included.
  std::size_t Len() const;

 private:
  common::Result<SessionPtr> getSession(std::string_view token) const;  // lock held
  void purge();                                                         // lock held

  mutable std::mutex mu;
  std::unordered_map<std::string, SessionPtr> sessions;
};

}  // namespace orva::auth
