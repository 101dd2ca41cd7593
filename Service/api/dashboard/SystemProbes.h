// What the status and version answers read from the installation: the
// desktop-heap registry value, the version resource of the desktop
// application, and the version row of a company database. Handlers take
// them as values so tests can stand in for a broken installation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Service/SqlConnection.h"
#include "Service/auth/Session.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/VersionInfo.h"
#include "Service/platform/WindowMessages.h"

namespace orva::api::dashboard {

// Set in "error" when the desktop application's version cannot be read.
inline constexpr const char* kExecutableNotFound = "Zelvan executable not found";

using VersionInfoReader =
    std::function<platform::VersionValues(const std::string& path, const std::vector<std::string>& keys)>;

struct SystemProbes {
  RegistryReader registry = RegistryHKLMRead;
  VersionInfoReader versionInfo = platform::FileVersionInfo;
};

// The file description of the desktop application at path; none when its
// version resource cannot be read.
std::optional<std::string> executableDescription(const VersionInfoReader& read, const std::string& path);

// The version row of a company database.
struct DatabaseVersion {
  std::int64_t buildNo = 0;
  std::int64_t buildLabel = 0;
  std::int64_t revision = 0;
  std::string localization;
  bool unicode = false;
};

using DatabaseVersionReader = std::function<common::Result<DatabaseVersion>(
    const common::Context& ctx, const auth::Session& s, const std::string& lane)>;

// Reads the version row over the session's connection, for the company's own
// subject and a contact of the session's desktop-application user.
common::Result<DatabaseVersion> readDatabaseVersion(const common::Context& ctx, const auth::Session& s,
                                                    const std::string& lane);

// The build text of a database: "4.2.1.23 rev. 3", "Alpha 61.0.25.1 rev. 0".
std::string buildText(std::int64_t buildNo, std::int64_t buildLabel, std::int64_t revision);

}  // namespace orva::api::dashboard
