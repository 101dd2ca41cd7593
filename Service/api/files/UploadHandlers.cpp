// Storing an upload and queueing the job that reads it.
#include <nlohmann/json.hpp>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/files/Handlers.h"
#include "Service/api/files/TempUploads.h"
#include "Service/api/files/UploadContent.h"
#include "Service/api/jobs/Processing.h"
#include "Service/common/Guid.h"
#include "Service/runners/processors/Processor.h"

namespace orva::api::files {

namespace {

// Keys sorted, as the application and the request log expect them.
using SortedJson = nlohmann::json;

// A key given once is a text, a repeated key the list of its texts.
SortedJson queryObject(const HttpContext& c) {
  SortedJson obj = SortedJson::object();
  for (auto& [key, value] : c.QueryParams()) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      obj[key] = value;
    } else if (it->is_array()) {
      it->push_back(value);
    } else {
      *it = SortedJson::array({*it, value});
    }
  }
  return obj;
}

std::string firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The upload is no longer needed once its job has ended: the application
// has read it. A job still running, waiting for its client or not to be
// looked up now keeps its file for the sweep.
void removeWhenJobEnded(HttpContext& c, const StoredUpload& up) {
  const std::string jobID = c.GetString(kJobID);
  if (jobID.empty()) {  // never queued: no one will read it
    removeUpload(up.file);
    return;
  }
  auto job = up.runner->GetJobStatus(c.Ctx(), jobID, c.GetString(kLogGUID));
  namespace p = runners::processors;
  if (!job.err && (job.status == p::StatusDone || job.status == p::StatusFailed)) removeUpload(up.file);
}

}  // namespace

common::Result<StoredUpload> uploadHandler(Orva& o, HttpContext& c) {
  auto r = jobs::getProcessingRunner(o, c);
  if (!r) return common::Fail(r.error());
  const std::string name = firstNonEmpty(c.Query("attachmentFileName"), c.Query("AttachmentFileName"));
  auto content = uploadContent(c);
  if (!content) return common::Fail(content.error());
  auto file = storeUpload(name, *content);
  if (!file) return common::Fail(file.error());
  sweepOldUploadsNowAndThen();

  SortedJson params = queryObject(c);
  params["attachmentFileName"] = file->string();
  std::string guid = firstNonEmpty(c.Query("logGUID"), c.Query("LogGUID"));
  if (guid.empty()) guid = common::GenerateGUID();
  c.Set(kLogGUID, guid);
  return StoredUpload{*r, MarshalJSON(nlohmann::ordered_json(params)), *file};
}

HandlerFunc apiV1UploadHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto up = uploadHandler(o, c);
    if (!up) return c.AbortWithError(400, up.error().Message());
    auto job = up->runner->ProcessJob(c.Ctx(), c.Param("command"), up->params, c.ClientIP(), c.GetString(kLogGUID));
    if (job.err) {
      removeUpload(up->file);
      return c.AbortWithError(400, job.err.Message());
    }
    // No "JobID" here, so no response row; the runner's own loop finds the job.
    const std::string jobID = std::to_string(job.id);
    nlohmann::ordered_json answer;
    answer["job"] = jobID;
    answer["runner"] = job.guid;
    answer["task"] = jobID;
    c.JSON(200, answer);
  };
}

HandlerFunc apiV1UploadWaitHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto up = uploadHandler(o, c);
    if (!up) return c.AbortWithError(400, up.error().Message());
    common::Json result;
    auto waited = jobs::processCommandAndWait(o, c, up->runner, c.Param("command"), up->params, result);
    if (waited.err) {
      c.AbortWithError(400, waited.err.Message());
    } else {
      // The job's own final status; anything else stands as the failure it is.
      int status = waited.status >= 200 && waited.status <= 599 ? waited.status : 400;
      c.JSON(status, SortedJson(result));
    }
    removeWhenJobEnded(c, *up);
  };
}

}  // namespace orva::api::files
