// A real local account in real groups, made for a test and removed after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Service/auth/Token.h"

namespace orva::auth::testing {

inline int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Needs root (useradd, groupadd) and PAM's "login" service.
class OsAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create an OS account";
#if defined(__SANITIZE_THREAD__)
    // pam_unix loads libcrypt after start, so the sanitizer's crypt_r
    // interceptor has no real function to call and crashes.
    GTEST_SKIP() << "PAM password checks crash under the thread sanitizer";
#endif
    auto tag = generateRandomToken().substr(0, 8);
    user = "orvat" + tag;
    group = "orvag" + tag;
    otherGroup = "orvao" + tag;
    password = "Pw-" + generateRandomToken().substr(0, 16);
    if (sh("groupadd " + group) != 0 || sh("groupadd " + otherGroup) != 0 ||
        sh("useradd -M -N -s /usr/sbin/nologin -G " + group + " " + user) != 0 ||
        sh("echo '" + user + ":" + password + "' | chpasswd") != 0) {
      GTEST_SKIP() << "cannot create an OS account here";
    }
  }
  void TearDown() override {
    if (user.empty()) return;  // skipped before anything was made
    sh("userdel " + user);
    sh("groupdel " + group);
    sh("groupdel " + otherGroup);
  }

  std::string user, group, otherGroup, password;
};

}  // namespace orva::auth::testing
