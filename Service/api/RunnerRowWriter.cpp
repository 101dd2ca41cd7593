/*
 * Adapts a runner to ResponseRowWriter by forwarding ZVLog and LogInfo to it. The writer holds the
 * runner's shared_ptr, keeping it alive while a request holds the writer.
 */
#include "Service/api/RunnerRowWriter.h"

namespace orva::api {

namespace {

class RunnerRow : public ResponseRowWriter {
 public:
  explicit RunnerRow(std::shared_ptr<runners::Runner> r) : runner_(std::move(r)) {}
  common::Error ZVLog(const common::Context& ctx, const std::string& acName, const std::string& acValue,
                      const std::string& acType, const std::string& acUserIP) override {
    return runner_->ZVLog(ctx, acName, acValue, acType, acUserIP);
  }
  void LogInfo(const std::string& text) override { runner_->logInfo(text); }

 private:
  std::shared_ptr<runners::Runner> runner_;
};

}  // namespace

std::shared_ptr<ResponseRowWriter> runnerRowWriter(std::shared_ptr<runners::Runner> runner) {
  // A null runner gives a null writer, not one that forwards to nothing.
  if (!runner) return nullptr;
  return std::make_shared<RunnerRow>(std::move(runner));
}

}  // namespace orva::api
