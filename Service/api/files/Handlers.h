// The file transfer handlers, each made for one server object: store an
// upload and queue (or queue and wait for) the job that reads it; queue a job
// and send the file it produces; send a finished job's file by index.
// ApiServer.cpp puts them into the route table.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Service/api/HttpContext.h"
#include "Service/common/Error.h"

namespace orva {
class Orva;
}

namespace orva::runners {
class Runner;
}

namespace orva::api::files {

// What storing an upload gives the two upload handlers.
struct StoredUpload {
  std::shared_ptr<runners::Runner> runner;
  std::string params;          // the job's parameter text
  std::filesystem::path file;  // where the upload was stored
};

// The shared first step of the upload handlers: finds the runner, stores the
// content under the base name of "attachmentFileName" (or
// "AttachmentFileName") in a new temporary folder, and builds the job's
// parameters: the query parameters with "attachmentFileName" set to the
// stored file. Sets the request value "logGUID".
common::Result<StoredUpload> uploadHandler(Orva& o, HttpContext& c);

// POST "/upload/:command": stores the upload, queues the job, answers
// {"job", "runner", "task"}; the runner is not woken.
HandlerFunc apiV1UploadHandler(Orva& o);
// POST "/upload/:command/wait": stores the upload, queues the job, waits and
// answers its status with the result document.
HandlerFunc apiV1UploadWaitHandler(Orva& o);
// POST and GET "/process/:command/waitfile" and "/download/:command": queues
// the job, waits for its file (a PDF first) and sends it as an attachment.
HandlerFunc apiV1DownloadHandler(Orva& o);
// GET "/taskfile/:job/:file" and "/job/:job/file/:file": sends a finished
// job's file by its index.
HandlerFunc apiV1TaskFileHandler(Orva& o);

}  // namespace orva::api::files
