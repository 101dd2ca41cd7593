/*
 * Keeps one process-wide chain of line sinks under a single mutex. Println completes each line
 * with a line break and passes it down the chain until a sink fails. SetSinks swaps in a new
 * chain, falling back to standard error when given none.
 */
#include "Service/StdLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace orva::stdlog {
namespace {

std::mutex mu;
std::vector<Sink>& sinks() {
  static std::vector<Sink> s{StderrSink()};
  return s;
}

// Flushes after every write so each line shows at once; the result says only whether fwrite took
// the whole line.
bool writeAll(std::FILE* f, std::string_view line) {
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  std::fflush(f);
  return ok;
}

}  // namespace

Sink StdoutSink() {
  return [](std::string_view line) { return writeAll(stdout, line); };
}

Sink StderrSink() {
  return [](std::string_view line) { return writeAll(stderr, line); };
}

void SetSinks(std::vector<Sink> s) {
  std::lock_guard lock(mu);
  if (s.empty()) s.push_back(StderrSink());
  sinks() = std::move(s);
}

void Println(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu);
  for (auto& sink : sinks()) {
    if (!sink(line)) break;  // a failed write ends this line's output there
  }
}

}  // namespace orva::stdlog
