// orva-instance: creates and fills an embedded instance (a folder of SQLite
// databases). Safe to run again: it only adds what is missing and prints what
// it did.
#include <cstdio>
#include <string>
#include <vector>

#include <Poco/StringTokenizer.h>
#include <fmt/format.h>

#include "Service/db/InstanceAdmin.h"

namespace {

constexpr const char* kUsage =
    "usage: orva-instance [options] FOLDER\n"
    "  --db NAME                    create a company database\n"
    "  --login USER:PASSWORD        add a SQL login\n"
    "  --user DB:ID:USER:PASSWORD   add a desktop-application user and its SQL login\n"
    "                               (derived password)\n"
    "  --alias ID:DOMAIN:DB[:COUNTRY]  add a row to the alias table of master.db\n"
    "  --demo                       the demo: DEMO and DEMO2 with users, tasks and aliases\n";

// Splits at the first n-1 colons: the last part keeps any further colons.
std::vector<std::string> splitN(const std::string& s, std::size_t n) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // For n = 4, "DEMO:1:ana:p:w" gives DEMO, 1, ana and p:w. Input with fewer colons gives fewer
  // parts, and callers check the count.
  while (out.size() + 1 < n) {
    auto pos = s.find(':', start);
    if (pos == std::string::npos) break;
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// Reports to stderr and gives exit status 1 for failures after parsing; usage errors exit with 2.
int fail(const std::string& msg) {
  std::fprintf(stderr, "orva-instance: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using orva::db::InstanceAdmin;
  std::vector<std::string> dbs, logins, users, aliases;
  std::string folder;
  bool demo = false;
  // The first argument not starting with '-' is the folder; a second such argument or an unknown
  // option prints the usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the option's value; an option that ends the command line is
    // a usage error.
    auto next = [&](std::vector<std::string>& into) {
      if (i + 1 >= argc) return false;
      into.push_back(argv[++i]);
      return true;
    };
    bool ok = true;
    if (a == "--db")
      ok = next(dbs);
    else if (a == "--login")
      ok = next(logins);
    else if (a == "--user")
      ok = next(users);
    else if (a == "--alias")
      ok = next(aliases);
    else if (a == "--demo")
      demo = true;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-' && folder.empty())
      folder = a;
    else
      ok = false;
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // InstanceAdmin reports progress through this callback, one stdout line per call.
  auto admin =
      InstanceAdmin::Open(folder, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  if (!admin) return fail(admin.error().Message());

  // The demo runs before the explicit options, so --user and --alias given with --demo can name
  // DEMO or DEMO2.
  if (demo) {
    for (auto* name : {"DEMO", "DEMO2"}) {
      if (auto r = admin->CreateDatabase(name); !r) return fail(r.error().Message());
      if (auto err = admin->FillDemoCompany(name, fmt::format("{} d.o.o.", name))) return fail(err.Message());
      if (auto err = admin->FillDemoOverdueTask(name)) return fail(err.Message());
    }
    struct U {
      const char* db;
      int id;
      const char* user;
      const char* name;
      const char* pass;
    };
    // Ids 1 and 2 in DEMO and id 1 in DEMO2; each user's password equals its user name.
    for (const U& u : {U{"DEMO", 1, "demo", "Demo User", "demo"}, U{"DEMO", 2, "ana", "Ana Novak", "ana"},
                       U{"DEMO2", 1, "demo", "Demo User", "demo"}}) {
      if (auto r = admin->AddAppUser(u.db, u.id, u.user, u.name, u.pass); !r)
        return fail(r.error().Message());
    }
    if (auto r = admin->AddAlias(1, "demo", "DEMO", "SI"); !r) return fail(r.error().Message());
    if (auto r = admin->AddAlias(2, "demo2", "DEMO2", "SI"); !r) return fail(r.error().Message());
  }
  // Options run by kind: databases, then logins, users and aliases, so a --user can name a
  // database made by --db in the same run. Within a kind they run in command-line order, and the
  // first failure stops the run.
  for (const auto& name : dbs) {
    if (auto r = admin->CreateDatabase(name); !r) return fail(r.error().Message());
  }
  for (const auto& l : logins) {
    auto parts = splitN(l, 2);
    // With n = 2 the password keeps any colons: a:b:c is user a with password b:c. Without a colon
    // the single part is shown in the message.
    if (parts.size() != 2) return fail(fmt::format("--login wants USER:PASSWORD, not '{}'", parts[0]));
    if (auto r = admin->AddLogin(parts[0], parts[1]); !r) return fail(r.error().Message());
  }
  for (const auto& u : users) {
    auto parts = splitN(u, 4);
    if (parts.size() != 4) return fail("--user wants DB:ID:USER:PASSWORD");
    int id = 0;
    try {
      // stoi throws when the text does not start with a number, but reads the leading number of
      // text such as 12x.
      id = std::stoi(parts[1]);
    } catch (...) {
      return fail(fmt::format("--user: '{}' is not a user id", parts[1]));
    }
    // The user name is passed again as the display name.
    if (auto r = admin->AddAppUser(parts[0], id, parts[2], parts[2], parts[3]); !r)
      return fail(r.error().Message());
  }
  for (const auto& a : aliases) {
    auto parts = splitN(a, 4);
    if (parts.size() < 3) return fail("--alias wants ID:DOMAIN:DB[:COUNTRY]");
    int id = 0;
    try {
      id = std::stoi(parts[0]);
    } catch (...) {
      return fail(fmt::format("--alias: '{}' is not a site id", parts[0]));
    }
    // With three parts the country is empty.
    if (auto r = admin->AddAlias(id, parts[1], parts[2], parts.size() > 3 ? parts[3] : ""); !r) {
      return fail(r.error().Message());
    }
  }
  std::printf("instance ready: Server=%s\n", admin->ServerName().c_str());
  return 0;
}
