/*
 * Keeps sessions in a token-keyed map behind one mutex; each public method locks it, and the
 * private getSession and purge expect it held. A record counts as live up to and including its
 * ExpireAt. Expired records stay in the map until a Get meets one, and then all of them are swept.
 */
#include "Service/auth/Sessions.h"

#include <chrono>
#include <utility>

#include "Service/auth/Token.h"

namespace orva::auth {

std::string Sessions::Join(SessionPtr s) {
  // The token is drawn before locking, so a random-source failure throws without the map being
  // touched.
  std::string token = generateRandomToken();
  std::lock_guard lock(mu);
  sessions[token] = std::move(s);
  return token;
}

void Sessions::Set(const std::string& token, SessionPtr s) {
  std::lock_guard lock(mu);
  sessions[token] = std::move(s);
}

common::Result<SessionPtr> Sessions::Get(std::string_view token) {
  std::lock_guard lock(mu);
  auto s = getSession(token);
  if (s) return s;
  // Only an expired hit triggers the sweep; an unknown token returns without scanning the map.
  if (common::Is(s.error(), errSessionExpired)) purge();
  return common::Fail(errSessionNotFound);
}

common::Result<SessionPtr> Sessions::Renew(std::string_view token) {
  std::lock_guard lock(mu);
  auto s = getSession(token);
  if (s) (*s)->Renew(kRenewLifetime);
  return s;
}

void Sessions::RenewSession(Session& s, Duration d) {
  std::lock_guard lock(mu);
  s.Renew(d);
}

void Sessions::PurgeAll() {
  std::lock_guard lock(mu);
  sessions.clear();
}

std::size_t Sessions::Len() const {
  std::lock_guard lock(mu);
  return sessions.size();
}

common::Result<SessionPtr> Sessions::getSession(std::string_view token) const {
  if (token.empty()) return common::Fail(errSessionNotFound);
  auto it = sessions.find(std::string(token));
  if (it == sessions.end()) return common::Fail(errSessionNotFound);
  if (it->second->ExpiredAt(std::chrono::system_clock::now())) return common::Fail(errSessionExpired);
  return it->second;
}

void Sessions::purge() {
  auto now = std::chrono::system_clock::now();
  std::erase_if(sessions, [now](const auto& entry) { return entry.second->ExpiredAt(now); });
}

}  // namespace orva::auth
