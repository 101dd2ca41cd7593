/*
 * Builds the access-logging middleware and the log-listing handler around a shared LogRing. The
 * logger times the request and formats one line from the context after the rest of the chain has
 * run, or before it for proxy paths. It appends that line to the ring, then queues the
 * response-row write onto the executor channel. The show handler turns the ring into a JSON:API
 * list.
 */
#include "Service/api/AccessLog.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "Service/LogFormat.h"
#include "Service/api/RequestKeys.h"
#include "Service/common/JsonApi.h"

namespace orva::api {

namespace {

bool isProxyPath(const std::string& path) { return path.rfind("/proxy/", 0) == 0; }

// Numbers errors from 01, one per line: two errors give "Error #01: ...\nError #02: ...\n"; no
// errors give an empty message.
std::string errorsText(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) out += fmt::format("Error #{:02}: {}\n", i + 1, errors[i]);
  return out;
}

void queueResponseRow(HttpContext& c, common::Channel<Action>& executor) {
  const auto* runner = c.GetAs<std::shared_ptr<ResponseRowWriter>>(kRunner);
  std::string guid = c.GetString(kLogGUID);
  // Nothing is queued unless the request carries a non-null runner and a non-empty log GUID; the
  // shared pointer is copied into the action so the writer lives until the action runs.
  if (!runner || !*runner || guid.empty()) return;
  std::string jobID = c.GetString(kJobID);
  executor.Send(c.Ctx(), [writer = *runner, guid, jobID](const common::Context& ctx) {
    if (auto err = writer->ZVLog(ctx, guid, "Response", "OrvaRS", jobID)) writer->LogInfo(err.Message());
  });
}

}  // namespace

HandlerFunc accessLogger(LogRing& ring, common::Channel<Action> executor, bool print) {
  return [&ring, executor, print](HttpContext& c) mutable {
    auto start = std::chrono::steady_clock::now();
    std::string path = c.Path();
    std::string raw = c.RawQuery();
    // Proxied requests are logged before they are served.
    bool proxy = isProxyPath(path);
    // For proxy paths the status, errors and latency recorded below are those seen before any
    // later handler runs.
    if (!proxy) c.Next();

    LogParams p;
    p.TimeStamp = std::chrono::system_clock::now();
    p.Latency = std::chrono::steady_clock::now() - start;
    p.ClientIP = c.ClientIP();
    p.Method = c.Method();
    p.StatusCode = c.StatusCode();
    p.Message = errorsText(c.Errors());
    p.Path = raw.empty() ? path : path + "?" + raw;
    std::string line = formatOrvaLog(p);
    if (print) {
      ring.Append(std::move(line));
    } else {
      ring.AppendQuiet(std::move(line));
    }

    if (proxy) c.Next();
    queueResponseRow(c, executor);
  };
}

HandlerFunc accessLogShowHandler(const LogRing& ring) {
  return [&ring](HttpContext& c) {
    auto lines = ring.Lines();
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Ids are the current sub-second nanoseconds plus the 1-based position, so they differ within
    // one response but can repeat across calls.
    auto base = static_cast<std::uint64_t>((now % std::chrono::seconds(1)).count());
    common::JsonAPIResults out;
    std::uint64_t position = 0;
    for (auto& line : lines) {
      ++position;
      common::Json attributes = common::Json::object();
      attributes["item"] = std::move(line);
      out.data.emplace_back(std::to_string(base + position), "log", std::move(attributes));
    }
    c.JSON(200, out.ToJson());
  };
}

}  // namespace orva::api
