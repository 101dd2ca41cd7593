/*
 * Lets the test binary act as the desktop application. main() looks for a "/FAKE=<mode>" argument
 * and runs that mode instead of the tests. Text goes to standard output through say(), which
 * flushes at once so a parent reading the pipe sees it immediately. The windowed modes create two
 * windows that share one handler: it answers the active-task query, prints "wake" on WM_USER and
 * checks relogin payloads.
 */
#include "tests/unit/runners/FakeApp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Service/platform/WindowHost.h"

namespace orva::runners::test {

namespace {

using namespace orva::platform;

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The parse does not throw, and any failure yields a non-object, so the result is 403.
// ordered_json keeps the members in document order, which the order check below relies on. There
// must be exactly five string members named user, pass, server, database and lane in that order,
// and the user "refuse" is still refused.
LRESULT relogin(const std::string& data) {
  auto doc = nlohmann::ordered_json::parse(data, nullptr, false);
  if (!doc.is_object() || doc.size() != 5) return 403;
  const char* keys[] = {"user", "pass", "server", "database", "lane"};
  int i = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it, ++i) {
    if (it.key() != keys[i] || !it->is_string()) return 403;
  }
  return doc["user"] == "refuse" ? 403 : 200;
}

// ZV_TASK is read with atoll, so a non-numeric value becomes 0, and a missing one gives -1. The
// function returns 9 if either window cannot be created. With answer false the windows exist, but
// the message loop never runs and the process sleeps in pause() forever, so no message is ever
// answered.
int windows(bool answer) {
  WindowHost host;
  const char* task = std::getenv("ZV_TASK");
  LRESULT active = task ? std::atoll(task) : -1;
  auto proc = [&](const WindowMessage& m) -> WindowReply {
    if (m.msg == WM_ACTIVE_TASK_ID) return {active, {}};
    if (m.msg == WM_USER) say("wake\n");
    // Only copy-data messages tagged 1 are treated as relogin commands.
    if (m.msg == WM_COPYDATA && m.dataTag == 1) return {relogin(m.data), {}};
    return {};
  };
  if (!host.CreateWindow("TMain", 0, proc) || !host.CreateWindow("TMainORVA", 0, proc)) return 9;
  if (!answer) {
    for (;;) pause();
  }
  host.RunMessageLoop(common::Context::Background());
  return 0;
}

}  // namespace

// When "/FAKE=" appears more than once, the last one wins. rfind(..., 0) only matches the prefix
// at the start. An unknown mode exits with 2.
int MaybeRunFakeApp(int argc, char** argv) {
  std::string mode;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("/FAKE=", 0) == 0) mode = a.substr(6);
  }
  if (mode.empty()) return -1;
  if (mode == "idle") return windows(true);
  if (mode == "hang") return windows(false);
  if (mode == "echo") {
    std::string line = std::string("ZV_L=") + (std::getenv("ZV_L") ? std::getenv("ZV_L") : "") +
                       " ZV_D=" + (std::getenv("ZV_D") ? std::getenv("ZV_D") : "") + " ARGS=";
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "|" : "") + argv[i];
    say(line + "\n");
    return windows(true);
  }
  if (mode == "crash") {
    std::string payload = R"({"error":"boom: disk full"})";
    char len[5];
    // The frame is a four-digit, zero-padded length followed by the payload. This payload is 27
    // characters, so "0027" is written. len[5] holds the four digits and the terminating NUL, and
    // "trailing noise" follows the frame.
    std::snprintf(len, sizeof len, "%04zu", payload.size());
    say(len + payload + "trailing noise");
    return 3;
  }
  if (mode == "exit") return 0;
  if (mode == "login") {
    // "0010" frames the ten characters of "connecting"; the error JSON follows outside that frame.
    say(R"(0010connecting{"error":"login failed"})");
    return 1;
  }
  return 2;
}

}  // namespace orva::runners::test

// A non-negative value means a fake mode ran and its exit code ends the process; -1 falls through
// to the tests.
int main(int argc, char** argv) {
  int fake = orva::runners::test::MaybeRunFakeApp(argc, argv);
  if (fake >= 0) return fake;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
