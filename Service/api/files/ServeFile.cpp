/*
 * Answers a file the way a static file server does. serveFile sets Last-Modified and ETag, runs
 * checkPreconditions over the four conditional headers, and then honours a single Range through
 * rangeStillValid and parseRange. Entity tags come from entityTag and are compared as quoted text
 * by anyTag. Dates pass through parseHttpDate and are compared at whole seconds, because the
 * modification time is floored the same way.
 */
#include "Service/api/files/ServeFile.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "Service/api/files/ByteRanges.h"

namespace orva::api::files {

namespace {

using Clock = std::chrono::system_clock;

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == ',')) s.remove_prefix(1);
  return s;
}

// Walks a list of entity tags ("*", "\"a\"", "W/\"b\""); calls match for each
// with the quoted tag and whether it is weak, until match returns true.
template <typename F>
bool anyTag(std::string_view list, F match) {
  for (list = trimLeft(list); !list.empty(); list = trimLeft(list)) {
    bool weak = false;
    if (list.substr(0, 2) == "W/") {
      weak = true;
      list.remove_prefix(2);
    }
    if (list.empty() || list.front() != '"') return false;  // broken list: nothing more matches
    auto close = list.find('"', 1);
    if (close == std::string_view::npos) return false;
    // The tag handed to match keeps its quotes, which is the form entityTag produces.
    if (match(list.substr(0, close + 1), weak)) return true;
    list.remove_prefix(close + 1);
  }
  return false;
}

bool isStar(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v == "*";
}

// If-Match compares strongly: a weak tag never matches.
bool strongMatch(std::string_view list, const std::string& etag) {
  if (isStar(list)) return true;
  return anyTag(list, [&](std::string_view tag, bool weak) { return !weak && tag == etag; });
}

// If-None-Match compares weakly: the W/ mark does not count.
bool weakMatch(std::string_view list, const std::string& etag) {
  if (isStar(list)) return true;
  return anyTag(list, [&](std::string_view tag, bool) { return tag == etag; });
}

std::optional<Clock::time_point> parseHttpDate(const std::string& text) {
  Poco::DateTime dt;
  int tzd = 0;
  if (text.empty() || !Poco::DateTimeParser::tryParse(text, dt, tzd)) return std::nullopt;
  return Clock::time_point(std::chrono::microseconds(dt.timestamp().epochMicroseconds()));
}

// HTTP dates carry whole seconds.
Clock::time_point seconds(Clock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool isGetOrHead(const HttpContext& c) { return c.Method() == "GET" || c.Method() == "HEAD"; }

enum class Precondition { Pass, NotModified, Failed };

Precondition checkPreconditions(const HttpContext& c, const FileInfo& f, const std::string& etag) {
  // Without flooring, a file changed at 10:00:00.7 would look newer than an If-Modified-Since of
  // 10:00:00 copied from its own Last-Modified, and would never get 304.
  const auto modified = seconds(f.modified);
  // If-Match outranks If-Unmodified-Since, which is read only when If-Match is absent; an
  // unparseable date is ignored.
  if (auto im = c.RequestHeader("If-Match"); !im.empty()) {
    if (!strongMatch(im, etag)) return Precondition::Failed;
  } else if (auto since = parseHttpDate(c.RequestHeader("If-Unmodified-Since"))) {
    if (modified > *since) return Precondition::Failed;
  }
  if (auto inm = c.RequestHeader("If-None-Match"); !inm.empty()) {
    // For methods other than GET and HEAD, a matching If-None-Match means 412, not 304.
    if (weakMatch(inm, etag)) return isGetOrHead(c) ? Precondition::NotModified : Precondition::Failed;
  } else if (isGetOrHead(c)) {
    if (auto since = parseHttpDate(c.RequestHeader("If-Modified-Since")); since && modified <= *since)
      return Precondition::NotModified;
  }
  return Precondition::Pass;
}

// If-Range: the Range header counts only while the file is still the one
// the client has part of.
bool rangeStillValid(const HttpContext& c, const FileInfo& f, const std::string& etag) {
  std::string ir = c.RequestHeader("If-Range");
  if (ir.empty()) return true;
  // A tag must equal ours exactly, so a weak tag never keeps the range. A date must equal the
  // floored modification time. Anything unparseable sends the whole file.
  if (ir.front() == '"' || ir.substr(0, 2) == "W/") return ir == etag;
  auto date = parseHttpDate(ir);
  return date && *date == seconds(f.modified);
}

}  // namespace

std::optional<FileInfo> statFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes; an empty path is refused before the
  // call.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are joined first, then cast to the system clock's resolution.
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileInfo{static_cast<std::uint64_t>(st.st_size),
                  Clock::time_point(std::chrono::duration_cast<Clock::duration>(since))};
}

std::string entityTag(const FileInfo& f) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(f.modified.time_since_epoch()).count();
  // Example: a file modified one second after the epoch with size 255 gives "3b9aca00-ff"; a
  // change in either value changes the tag.
  return fmt::format("\"{:x}-{:x}\"", static_cast<std::uint64_t>(ns), f.size);
}

std::string httpDate(Clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(seconds(t).time_since_epoch()).count();
  return Poco::DateTimeFormatter::format(Poco::Timestamp(us), Poco::DateTimeFormat::HTTP_FORMAT);
}

void serveFile(HttpContext& c, const std::string& path, const std::string& contentType, const FileInfo& f) {
  const std::string etag = entityTag(f);
  // Both headers are set before the preconditions run, so a 304 carries them too.
  c.SetHeader("Last-Modified", httpDate(f.modified));
  c.SetHeader("ETag", etag);

  switch (checkPreconditions(c, f, etag)) {
    case Precondition::NotModified:
      c.Data(304, "", "");
      return;
    case Precondition::Failed:
      c.Data(412, "", "");
      return;
    case Precondition::Pass:
      break;
  }

  c.SetHeader("Accept-Ranges", "bytes");
  std::string range = c.RequestHeader("Range");
  if (!range.empty() && rangeStillValid(c, f, etag)) {
    auto req = parseRange(range, f.size);
    if (req.kind == RangeRequest::Unsatisfiable) {
      c.SetHeader("Content-Range", fmt::format("bytes */{}", f.size));
      c.Error(416, "requested range not satisfiable");
      return;
    }
    // Example: size 1000 and "bytes=-200" give Content-Range bytes 800-999/1000. Whole and several
    // ranges fall through to a 200 with the whole file.
    if (req.kind == RangeRequest::Ranges && req.ranges.size() == 1) {
      const auto& r = req.ranges.front();
      c.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", r.offset, r.offset + r.length - 1, f.size));
      c.File(206, path, contentType);
      c.FileRange(r.offset, r.length);
      return;
    }
  }
  c.File(200, path, contentType);
}

}  // namespace orva::api::files
