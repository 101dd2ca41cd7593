/*
 * Maps a job's command name to a handler and turns what it does into a status and an ordered
 * result document. RunCommand looks the name up in a fixed table. Handlers read their settings
 * from the parameters through textParam and msParam, and reach the client, window and process only
 * through JobHooks. They write files only into a fresh folder under the temporary root. A handler
 * returns no outcome only when the application is to end with the job left untouched.
 */
#include "standin/Commands.h"

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "standin/Attachment.h"
#include "standin/Pdf.h"

namespace zelvan {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using orva::common::Context;

// Members are inserted in a fixed order that ordered_json keeps when dumped; a non-empty error is
// also listed as the first warning in w.
ordered_json ResultDocument(const std::string& guid, const json& files, const std::string& error,
                            const std::string& type) {
  ordered_json r = ordered_json::object();
  r["guid"] = guid;
  r["files"] = files;
  r["error"] = error;
  r["type"] = type;
  r["w"] = ordered_json::array();
  r["i"] = ordered_json::array();
  if (!error.empty()) r["w"].push_back(error);
  return r;
}

json ParseParameters(const std::string& text) {
  // Parsing without exceptions yields a discarded value on bad text. That value and any valid
  // non-object, such as [1] or 5, end up as the string under text, and empty text gives an empty
  // object.
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_object()) return doc;
  json o = json::object();
  if (!text.empty()) o["text"] = text;
  return o;
}

namespace {

using Command =
    std::function<std::optional<Outcome>(const Context&, const JobInput&, JobHooks&, const fs::path&)>;

// A text member of the parameters (query parameters arrive as text).
std::string textParam(const json& p, const char* key, const std::string& fallback) {
  // A string is taken as is, and an array by its first element when that is a string. Null falls
  // back, and any other value gives its JSON text, so 1500 gives "1500".
  if (!p.contains(key)) return fallback;
  const auto& v = p[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() && !v.empty() && v[0].is_string()) return v[0].get<std::string>();
  return v.is_null() ? fallback : v.dump();
}

// A duration in milliseconds, given as a number or as decimal text.
std::chrono::milliseconds msParam(const json& p, std::chrono::milliseconds fallback) {
  auto text = textParam(p, "ms", "");
  if (text.empty()) return fallback;
  try {
    std::size_t used = 0;
    // Accepted only when every character was used and the value is not negative: "250" gives 250
    // ms, while "25x", "-5" or an out-of-range number fall back.
    long long v = std::stoll(text, &used);
    if (used == text.size() && v >= 0) return std::chrono::milliseconds(v);
  } catch (const std::exception&) {
  }
  return fallback;
}

Outcome failed(const JobInput& job, const std::string& text) {
  return {kStatusFailed, ResultDocument(job.guid, json::array(), text)};
}

// A fresh folder for the files of one job.
orva::common::Result<fs::path> jobFolder(const fs::path& root, std::int64_t id) {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so two jobs, even with
  // equal ids, get separate folders.
  std::string tmpl = (root / fmt::format("zelvan-job{}-XXXXXX", id)).string();
  if (!mkdtemp(tmpl.data()))
    return orva::common::Fail(orva::common::Errorf("cannot create a folder in {}", root.string()));
  return fs::path(tmpl);
}

bool writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  // Closing flushes, so an error while writing the data shows in the stream state tested next.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> pageLines(const JobInput& job, const std::string& title) {
  return {title, fmt::format("Job {}: {}", job.id, job.command), "Parameters: " + job.params.dump()};
}

std::optional<Outcome> echo(const Context&, const JobInput& job, JobHooks&, const fs::path&) {
  Outcome o{kStatusDone, ResultDocument(job.guid)};
  o.result["echo"] = job.params;
  return o;
}

// print: one PDF; export: a document and its PDF. Files keep fixed names so
// that no parameter decides where anything is written.
std::optional<Outcome> produce(const JobInput& job, const fs::path& root, bool withDocument) {
  auto folder = jobFolder(root, job.id);
  if (!folder) return failed(job, folder.error().Message());
  json files = json::array();
  if (withDocument) {
    auto doc = *folder / "export.txt";
    // The document is the parameters pretty-printed with an indent of two.
    if (!writeFile(doc, job.params.dump(2) + "\n")) return failed(job, "cannot write " + doc.string());
    files.push_back(doc.string());
  }
  auto pdf = *folder / (withDocument ? "export.pdf" : "print.pdf");
  if (!writeFile(pdf, PdfDocument(pageLines(job, withDocument ? "Zelvan export" : "Zelvan print")))) {
    return failed(job, "cannot write " + pdf.string());
  }
  files.push_back(pdf.string());
  return Outcome{kStatusDone, ResultDocument(job.guid, files)};
}

std::optional<Outcome> fail(const Context&, const JobInput& job, JobHooks&, const fs::path&) {
  return failed(job, textParam(job.params, "error", "the job failed as asked"));
}

std::optional<Outcome> dialog(const Context&, const JobInput& job, JobHooks&, const fs::path&) {
  auto text = textParam(job.params, "message", "The document cannot be saved.");
  return Outcome{kStatusFailed,
                 ResultDocument(job.guid, json::array(), text, textParam(job.params, "type", "warning"))};
}

// The question document carries the question both as its own member and in i before it goes to the
// client.
std::optional<Outcome> ask(const Context& ctx, const JobInput& job, JobHooks& hooks, const fs::path&) {
  auto question = textParam(job.params, "question", "Continue?");
  auto shown = ResultDocument(job.guid);
  shown["question"] = question;
  shown["i"].push_back(question);
  auto answer = hooks.AskClient(ctx, shown);
  if (!answer) return failed(job, answer.error().Message());
  Outcome o{kStatusDone, ResultDocument(job.guid)};
  o.result["question"] = question;
  // An answer that is valid JSON is stored as JSON, so true stays a boolean; anything else is kept
  // as a string.
  auto parsed = json::parse(*answer, nullptr, false);
  o.result["answer"] = parsed.is_discarded() ? ordered_json(*answer) : ordered_json(parsed);
  return o;
}

std::optional<Outcome> sleepFor(const Context& ctx, const JobInput& job, JobHooks&, const fs::path&) {
  // A false result from SleepFor ends the job as failed; without an ms parameter it sleeps one
  // second.
  if (!ctx.SleepFor(msParam(job.params, std::chrono::seconds(1))))
    return failed(job, "stopped while sleeping");
  return Outcome{kStatusDone, ResultDocument(job.guid)};
}

std::optional<Outcome> attach(const Context&, const JobInput& job, JobHooks&, const fs::path& root) {
  auto path = textParam(job.params, "attachmentFileName", "");
  auto digest = DigestUploadedFile(path, root);
  if (!digest) return failed(job, digest.error().Message());
  Outcome o{kStatusDone, ResultDocument(job.guid)};
  o.result["size"] = digest->size;
  o.result["sha256"] = digest->sha256;
  return o;
}

std::optional<Outcome> crash(const Context&, const JobInput& job, JobHooks& hooks, const fs::path&) {
  hooks.Crash(textParam(job.params, "error", fmt::format("job {} crashed the application", job.id)));
  // No outcome, so RunCommand's caller leaves the job as it is.
  return std::nullopt;
}

std::optional<Outcome> hang(const Context& ctx, const JobInput& job, JobHooks& hooks, const fs::path&) {
  auto until = std::chrono::steady_clock::now() + msParam(job.params, std::chrono::seconds(2));
  // The window stops answering until the same point in time the job waits for, which is two
  // seconds when ms is not given.
  hooks.HangUntil(until);
  ctx.WaitUntil(until);
  return Outcome{kStatusDone, ResultDocument(job.guid)};
}

const std::map<std::string, Command>& commands() {
  // Built once on first use; names are matched exactly, so Echo is unknown.
  static const std::map<std::string, Command> all = {
      {"echo", echo},
      {"print",
       [](const Context&, const JobInput& j, JobHooks&, const fs::path& r) { return produce(j, r, false); }},
      {"export",
       [](const Context&, const JobInput& j, JobHooks&, const fs::path& r) { return produce(j, r, true); }},
      {"fail", fail},
      {"dialog", dialog},
      {"ask", ask},
      {"sleep", sleepFor},
      {"attach", attach},
      {"crash", crash},
      {"hang", hang},
  };
  return all;
}

}  // namespace

std::optional<Outcome> RunCommand(const Context& ctx, const JobInput& job, JobHooks& hooks,
                                  const fs::path& tempRoot) {
  auto it = commands().find(job.command);
  if (it == commands().end()) return failed(job, fmt::format("unknown command \"{}\"", job.command));
  return it->second(ctx, job, hooks, tempRoot);
}

}  // namespace zelvan
