// The standard logger: one line at a time, without any prefix, to standard
// error by default or, once a log file is open, to the file filter first and
// then to standard output. Every part of the server that writes "one line to the
// standard logger" comes through here.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace orva::stdlog {

// A sink receives one whole line (with its trailing line break) and returns
// false when the line must go no further.
using Sink = std::function<bool(std::string_view line)>;

// Writes text as one line; a missing trailing line break is added.
void Println(std::string_view text);

// Replaces the chain of sinks. An empty list restores standard error.
void SetSinks(std::vector<Sink> sinks);

// Sinks for the two standard streams.
Sink StdoutSink();
Sink StderrSink();

}  // namespace orva::stdlog
