// Sending the files jobs produce: wait for a new job's first file, or fetch a
// finished job's file by index.
#include <string>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/files/Attachment.h"
#include "Service/api/files/Handlers.h"
#include "Service/api/jobs/JobSteps.h"
#include "Service/api/jobs/Processing.h"
#include "Service/common/DialogError.h"

namespace orva::api::files {

namespace {

constexpr const char* kFileNotFound = "file not found";

}  // namespace

HandlerFunc apiV1DownloadHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto r = jobs::getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    auto params = jobs::mergedQueryParamsToBodyJSONString(c);
    if (!params) return c.AbortWithError(400, params.error().Message());
    // The job is queued and waited for through the same role, even if the
    // runner is re-logged meanwhile.
    auto g = jobs::grinderOf(*r);
    if (!g) return c.AbortWithError(400, g.error().Message());
    auto job = (*g)->ProcessJob(c.Ctx(), c.Param("command"), *params, c.ClientIP(), c.GetString(kLogGUID));
    if (job.err) return c.AbortWithError(400, job.err.Message());
    const std::string jobID = std::to_string(job.id);
    c.Set(kJobID, jobID);
    jobs::wakeInBackground(o, c, *r);

    // Failing the job takes effect only while it is still pending, so a
    // finished job keeps its own result.
    auto file = (*g)->GetFile(c.Ctx(), jobID, "", job.guid);
    if (file.err) {
      jobs::failInBackground(o, *g, jobID, file.err);
      if (const auto* dialog = common::As<common::DialogError>(file.err)) {
        c.Data(400, "application/json", dialog->JSON());
        return c.Abort();
      }
      return c.AbortWithError(400, file.err.Message());
    }
    if (!sendAttachment(c, file.text)) {
      jobs::failInBackground(o, *g, jobID, common::Error(kFileNotFound));
      return c.AbortWithError(404, kFileNotFound);
    }
  };
}

HandlerFunc apiV1TaskFileHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto r = jobs::getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    const std::string jobID = c.Param("job");
    auto file = (*r)->GetFile(c.Ctx(), jobID, c.Param("file"), c.Query("guid"));
    if (file.err) return c.AbortWithError(400, file.err.Message());
    c.Set(kJobID, jobID);
    if (!sendAttachment(c, file.text)) return c.AbortWithError(404, kFileNotFound);
  };
}

}  // namespace orva::api::files
