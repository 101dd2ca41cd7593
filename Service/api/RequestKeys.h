// Keys of the request-scoped values that middleware hands to later handlers
// (HttpContext::Set / Get). The value types are noted beside each key.
#pragma once

namespace orva::api {

inline constexpr const char* kSession = "session";          // std::shared_ptr<auth::Session>
inline constexpr const char* kRunner = "runner";            // std::shared_ptr<ResponseRowWriter> (the runner)
inline constexpr const char* kLogGUID = "logGUID";          // std::string
inline constexpr const char* kJobID = "JobID";              // std::string: decimal job number or "prepare"
inline constexpr const char* kForceCreate = "forceCreate";  // bool
inline constexpr const char* kMaxDuration = "MaxDuration";  // std::chrono::nanoseconds
inline constexpr const char* kPrepareForm = "PrepareForm";  // bool
inline constexpr const char* kClient = "client";            // the AI client

}  // namespace orva::api
