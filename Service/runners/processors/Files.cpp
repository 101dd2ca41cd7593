// The files a finished job produced: by index, or the first PDF (else the
// first file); a job without files answers its own error text.
#include <strings.h>

#include <algorithm>

#include "Service/common/DialogError.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

const common::Error errNotFinished("task not successfully finished");

// The extension runs from the last '.' to the end, unless a separator
// follows that '.': then the '.' belongs to a folder name.
std::string_view extension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

bool isPdf(const std::string& path) {
  auto ext = extension(path);
  return ext.size() == 4 && strncasecmp(ext.data(), ".pdf", 4) == 0;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The text a job without files fails with.
std::string failureText(const Result& r) {
  if (!r.Error.empty()) return r.Error;
  std::string text = joinLines(r.W);
  if (!r.I.empty()) text += "\n\n" + joinLines(r.I);
  return text.empty() ? "task finished, file not found" : text;
}

// The first PDF of a finished result, else its first file, else the
// result's own error: a dialog error carrying the whole result when the
// text comes from a dialog of the application.
TextAndStatus firstFile(const std::string& resultText, int status) {
  auto parsed = ParseResult(resultText);
  if (!parsed) return {{}, status, parsed.error()};
  const auto& files = parsed->Files;
  if (!files.empty()) {
    auto pdf = std::find_if(files.begin(), files.end(), isPdf);
    return {pdf != files.end() ? *pdf : files.front(), status, {}};
  }
  auto text = failureText(*parsed);
  if (!parsed->Type.empty()) return {{}, status, common::NewDialogError(std::move(text), resultText)};
  return {{}, status, common::Error(std::move(text))};
}

// File n of the result, for the index text exactly as the caller gave it.
TextAndStatus fileByIndex(const std::string& resultText, const std::string& index, int status) {
  auto parsed = ParseResult(resultText);
  if (!parsed) return {{}, status, parsed.error()};
  auto n = ParseJobNumber(index);
  if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= parsed->Files.size())
    return {{}, status, common::Errorf("file index '{}' not found", index)};
  return {parsed->Files[static_cast<std::size_t>(*n)], status, {}};
}

}  // namespace

TextAndStatus Processor::GetFile(const common::Context& ctx, const std::string& jobID, const std::string& file,
                                 const std::string& acRunner) {
  auto found = lookupStatus(ctx, jobID, acRunner);
  if (found.err) return {{}, found.status, found.err};
  if (found.status == StatusDone) {
    return file.empty() ? firstFile(found.result, found.status) : fileByIndex(found.result, file, found.status);
  }
  if (!file.empty()) return {{}, found.status, errNotFinished};
  return waitForFirstFile(ctx, jobID, acRunner);
}

TextAndStatus Processor::waitForFirstFile(const common::Context& ctx, const std::string& jobID,
                                          const std::string& acRunner) {
  auto waited = WaitFor(ctx, jobID, acRunner);
  if (waited.err) return waited;
  return firstFile(waited.text, waited.status);
}

}  // namespace orva::runners::processors
