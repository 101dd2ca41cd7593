#include <gtest/gtest.h>
#include <unistd.h>

#include "OsAccount.h"
#include "Service/platform/Logon.h"
#include "Service/platform/SystemError.h"

namespace orva::auth {
namespace {

using testing::OsAccount;

// Splits at the first backslash; a name with '@' and no backslash gets no domain, a bare or empty
// name gets ".".
TEST(SplitWindowsUser, NamesAndDomains) {
  struct Case {
    std::string user, account;
    std::optional<std::string> domain;
  };
  const Case cases[] = {
      {"DOMAIN\\jdoe", "jdoe", "DOMAIN"},
      {"DOMAIN\\sub\\jdoe", "sub\\jdoe", "DOMAIN"},  // at the first backslash
      {"jdoe@example.com", "jdoe@example.com", std::nullopt},
      {"jdoe", "jdoe", "."},
      {"", "", "."},
  };
  for (const auto& c : cases) {
    auto [account, domain] = platform::splitWindowsUser(c.user);
    EXPECT_EQ(account, c.account) << c.user;
    EXPECT_EQ(domain, c.domain) << c.user;
  }
}

// A bare name, ".\\" and this host's name all log on locally; a wrong password yields
// kErrorLogonFailure, and a cancelled context is refused.
TEST_F(OsAccount, LogonChecksThePasswordThroughPam) {
  auto ctx = common::Context::Background();
  auto ok = platform::logonUser(ctx, user, password);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->account, user);
  EXPECT_TRUE(platform::logonUser(ctx, ".\\" + user, password));

  // The zeroed buffer and size minus one keep the name terminated even if gethostname truncates
  // it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_TRUE(platform::logonUser(ctx, std::string(host) + "\\" + user, password));

  auto wrong = platform::logonUser(ctx, user, password + "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(platform::SystemErrorCode(wrong.error()), platform::kErrorLogonFailure);
  // Another domain never falls back to the local account of that name.
  EXPECT_FALSE(platform::logonUser(ctx, "OTHERDOMAIN\\" + user, password));

  auto [done, cancel] = common::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(platform::logonUser(done, user, password));
}

// Membership needs a successful logon and the group the account joined; another real group, a
// missing group or a wrong password fail.
TEST_F(OsAccount, GroupMembershipNeedsTheLogonAndTheGroup) {
  auto ctx = common::Context::Background();
  EXPECT_TRUE(platform::checkWindowsGroupMembership(ctx, user, password, group));
  EXPECT_FALSE(platform::checkWindowsGroupMembership(ctx, user, password, otherGroup));
  EXPECT_FALSE(platform::checkWindowsGroupMembership(ctx, user, password, "orva-no-such-group"));
  // A LogonToken from the bare name lets isGroupMember answer without any password.
  platform::LogonToken token{user};
  EXPECT_TRUE(platform::isGroupMember(token, group));
  EXPECT_FALSE(platform::checkWindowsGroupMembership(ctx, user, "wrong", group));
}

}  // namespace
}  // namespace orva::auth
