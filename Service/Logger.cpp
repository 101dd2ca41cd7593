/*
 * Turns each message into a formatted line in the ring and, when forwarding is on, also sends it
 * to the service log by level. logger() returns the instance handed to setLogger, or a
 * console-only fallback until then.
 */
#include "Service/Logger.h"

#include <atomic>
#include <chrono>

namespace orva {

void OrvaLogger::access(int statusCode, std::string_view line) {
  LogParams params;
  params.TimeStamp = std::chrono::system_clock::now();
  params.StatusCode = statusCode;
  // The level word goes in the path column, so the message follows it on the same line.
  params.Path = levelWord(statusCode);
  params.Message = std::string(line);
  p.Append(formatOrvaLog(params));
}

common::Error OrvaLogger::level(int statusCode, const std::string& text) {
  // The ring gets the line first, so it is stored even when forwarding fails.
  access(statusCode, text);
  if (!forward) return {};
  switch (statusCode) {
    case StatusError:
      return l->Error(text);
    case StatusWarning:
      return l->Warning(text);
    default:
      return l->Info(text);
  }
}

common::Result<std::size_t> OrvaLogger::Write(std::string_view bytes) {
  // The byte count is reported only when Info succeeds.
  if (auto err = Info(bytes)) return common::Fail(err);
  return bytes.size();
}

namespace {

std::shared_ptr<OrvaLogger>& fallback() {
  static LogRing ring;
  // No service log and no forwarding: messages reach only this ring and the console.
  static auto l = std::make_shared<OrvaLogger>(ring, nullptr, false);
  return l;
}

std::atomic<OrvaLogger*> current{nullptr};
std::shared_ptr<OrvaLogger> owned;

}  // namespace

OrvaLogger& logger() {
  auto* l = current.load(std::memory_order_acquire);
  return l ? *l : *fallback();
}

void setLogger(std::shared_ptr<OrvaLogger> l) {
  // owned keeps the logger alive while current hands out its raw pointer.
  owned = std::move(l);  // set once at start-up, before other threads log
  current.store(owned.get(), std::memory_order_release);
}

}  // namespace orva
