// A fresh embedded instance in a temporary folder, filled like the demo.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Service/db/InstanceAdmin.h"

namespace orva::db::testing {

// Appends a number from random_device to the prefix under the system temp folder.
// create_directories does not fail on an existing folder, so a repeated number would reuse it.
inline std::filesystem::path TempFolder(const std::string& prefix) {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
  std::filesystem::create_directories(p);
  return p;
}

class TestInstance {
 public:
  // Builds DEMO and DEMO2 with demo data, then adds the app user demo, the login sa/s3cret, and
  // alias site 1 "demo" to DEMO with locale SI. FillDemoCompany returns an error that is false on
  // success.
  TestInstance() : folder_(TempFolder("orva-db-test-")) {
    auto admin = InstanceAdmin::Open(folder_, [](const std::string&) {});
    EXPECT_TRUE(admin.has_value());
    for (const char* db : {"DEMO", "DEMO2"}) {
      EXPECT_TRUE(admin->CreateDatabase(db).has_value());
      EXPECT_FALSE(admin->FillDemoCompany(db, "Test"));
    }
    EXPECT_TRUE(admin->AddAppUser("DEMO", 1, "demo", "Demo", "demo").has_value());
    EXPECT_TRUE(admin->AddLogin("sa", "s3cret").has_value());
    EXPECT_TRUE(admin->AddAlias(1, "demo", "DEMO", "SI").has_value());
  }
  ~TestInstance() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
  }
  const std::filesystem::path& Folder() const { return folder_; }
  std::string Server() const { return "sqlite:" + folder_.string(); }

 private:
  std::filesystem::path folder_;
};

}  // namespace orva::db::testing
