// The commands the application works: what a job's command and parameters
// produce as its final status and result document.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace zelvan {

constexpr int kStatusDone = 200;
constexpr int kStatusFailed = 400;

struct JobInput {
  std::int64_t id = 0;
  std::string command;
  nlohmann::json params = nlohmann::json::object();  // the parameters as an object
  std::string guid;
};

struct Outcome {
  int status = kStatusDone;
  nlohmann::ordered_json result;  // a result document, members in their agreed order
};

// What a command needs beyond its input: the client, the window and the
// process.
class JobHooks {
 public:
  virtual ~JobHooks() = default;
  // Shows the client a question (a result document) and waits for its answer.
  virtual orva::common::Result<std::string> AskClient(const orva::common::Context& ctx,
                                                      const nlohmann::ordered_json& question) = 0;
  // Stops answering window messages until then.
  virtual void HangUntil(std::chrono::steady_clock::time_point until) = 0;
  // Ends the application with an error frame; the job is left as it is.
  virtual void Crash(const std::string& text) = 0;
};

// A result document with every member; error, type and lines as given.
nlohmann::ordered_json ResultDocument(const std::string& guid,
                                      const nlohmann::json& files = nlohmann::json::array(),
                                      const std::string& error = "", const std::string& type = "");

// The parameters text of a job as an object: a JSON object as it is,
// anything else under "text".
nlohmann::json ParseParameters(const std::string& text);

// Runs a command. No outcome: the job must not be touched (a crash).
// Uploaded files are read only from inside tempRoot; produced files go into
// a fresh folder there.
std::optional<Outcome> RunCommand(const orva::common::Context& ctx, const JobInput& job, JobHooks& hooks,
                                  const std::filesystem::path& tempRoot);

}  // namespace zelvan
