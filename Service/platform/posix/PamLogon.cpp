// Logons through PAM and group membership from the account database.
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Service/platform/Logon.h"
#include "Service/platform/SystemError.h"

namespace orva::platform {
namespace {

// The name PAM is asked about. The local account database is reached by the
// plain name, also under the machine's own name as domain; any other domain
// is passed on as "DOMAIN\name" so that only a module that knows the domain
// can accept it, never a local account of the same name.
std::string pamUserOf(std::string_view user) {
  auto [account, domain] = splitWindowsUser(user);
  if (!domain || *domain == ".") return account;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && ::strcasecmp(host, domain->c_str()) == 0) return account;
  return *domain + "\\" + account;
}

struct Conversation {
  std::string password;
};

// Answers every hidden prompt with the password; other messages get empty
// answers (PAM frees what we hand over).
int converse(int n, const pam_message** msgs, pam_response** out, void* data) {
  auto* conv = static_cast<Conversation*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    if (msgs[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      replies[i].resp = ::strdup(conv->password.c_str());
      if (!replies[i].resp) {
        for (int j = 0; j < i; ++j) std::free(replies[j].resp);
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

common::Error refused(pam_handle_t* h, int rc) {
  return SystemErrorOf(kErrorLogonFailure, ::pam_strerror(h, rc));
}

std::optional<gid_t> groupId(std::string_view groupName) {
  std::string name(groupName);
  std::vector<char> buf(16384);
  struct group g {};
  struct group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

}  // namespace

std::string pamServiceName() {
  const char* s = std::getenv("ORVA_PAM_SERVICE");
  return s && *s ? s : "login";
}

common::Result<LogonToken> logonUser(const common::Context& ctx, std::string_view user,
                                     std::string_view password) {
  if (auto err = ctx.Err()) return common::Fail(err);
  std::string name = pamUserOf(user);
  if (name.empty()) return common::Fail(SystemErrorOf(kErrorLogonFailure, "empty user name"));

  Conversation conv{std::string(password)};
  pam_conv pc{converse, &conv};
  pam_handle_t* h = nullptr;
  int rc = ::pam_start(pamServiceName().c_str(), name.c_str(), &pc, &h);
  if (rc != PAM_SUCCESS) return common::Fail(SystemErrorOf(kErrorLogonFailure, ::pam_strerror(h, rc)));

  common::Result<LogonToken> result = common::Fail(common::Error());
  // An empty password never logs on, as a network logon with a blank
  // password is refused on Windows.
  rc = ::pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) {
    const void* item = nullptr;
    // A module may map the name it was given onto the account's own name.
    if (::pam_get_item(h, PAM_USER, &item) == PAM_SUCCESS && item) name = static_cast<const char*>(item);
    result = LogonToken{name};
  } else {
    result = common::Fail(refused(h, rc));
  }
  ::pam_end(h, rc);
  std::fill(conv.password.begin(), conv.password.end(), '\0');
  return result;
}

bool isGroupMember(const LogonToken& token, std::string_view group) {
  auto gid = groupId(group);
  if (!gid) return false;

  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(token.account.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;

  std::vector<gid_t> groups(64);
  for (;;) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      break;
    }
    groups.resize(static_cast<std::size_t>(n) > groups.size() ? static_cast<std::size_t>(n)
                                                              : groups.size() * 2);
  }
  for (gid_t g : groups) {
    if (g == *gid) return true;
  }
  return false;
}

}  // namespace orva::platform
