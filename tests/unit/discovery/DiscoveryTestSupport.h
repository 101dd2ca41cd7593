// A central object on a fresh embedded instance, with the log captured, for
// running single watcher passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/SqlConnection.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::discovery::testing {

// The ring every test of this binary logs into.
inline LogRing& testRing() {
  static LogRing* ring = [] {
    auto* r = new LogRing;
    setLogger(std::make_shared<OrvaLogger>(*r, nullptr, false));
    return r;
  }();
  return *ring;
}

// Lines logged since a mark, so each test sees only its own.
class LogCapture {
 public:
  LogCapture() : mark_(testRing().Count()) {}
  std::vector<std::string> Lines() const {
    auto all = testRing().Lines();
    auto fresh = static_cast<std::size_t>(testRing().Count() - mark_);
    if (fresh < all.size()) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(fresh));
    return all;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::uint64_t mark_;
};

inline bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The demo instance (DEMO, DEMO2, alias "demo" -> DEMO, login sa) without
// scheduled tasks, so the auto runners a pass starts stay idle and live.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testRing();
    std::tie(run, cancel_) = common::WithCancel(common::Context::Background());
    for (const char* company : {"DEMO", "DEMO2"}) {
      Exec(fmt::format("delete from [{}].[dbo].[tZV_SysAutoRun]", company));
    }
  }

  void TearDown() override {
    cancel_();
    // The runners end with the run; wait so none outlives the instance.
    for (auto& o : made_) {
      std::vector<std::shared_ptr<runners::Runner>> all;
      o->runners.ForEach([&](const auto& r) { all.push_back(r); });
      for (auto& r : all) EXPECT_TRUE(WaitFor([&] { return r->IsTerminated(); }));
    }
  }

  // Settings on the instance: Autorun on, the server's own account as login.
  Config Settings() const {
    Config c = newConfig();
    c.Server = instance.Server();
    c.Database = "master";
    c.Autorun = true;
    c.Exec = "/nonexistent/Zelvan.exe";
    return c;
  }

  Orva& Make(Config c) {
    made_.push_back(std::make_unique<Orva>(std::move(c)));
    return *made_.back();
  }

  // A statement on the instance under the server's own account.
  void Exec(const std::string& sql, const db::Params& params = {}) {
    auto pool = Admin();
    auto done = pool->Exec(common::Context::Background(), sql, params);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().Message();
  }

  db::PoolPtr Admin() {
    if (!admin_) {
      auto p = connectSQLServer(common::Context::Background(), instance.Server(), "master", "", "", "");
      EXPECT_TRUE(p.has_value()) << p.error().Message();
      admin_ = *p;
    }
    return admin_;
  }

  void AddAliasRow(int site, const std::string& domain, const std::string& server, const std::string& database,
                   const std::string& user, const std::string& pass, const std::string& country = "") {
    Exec("insert into [master].[dbo].[tRA_MasterComSite] (site_id, domain_name, server_name, database_name, "
         "user_name, user_password, Country) values (@p1, @p2, @p3, @p4, @p5, @p6, @p7)",
         db::P(std::int64_t{site}, domain, server, database, user, pass, country));
  }

  db::testing::TestInstance instance;
  // The run context the passes get; the runners they start end with it.
  common::Context run = common::Context::Background();

 private:
  common::CancelFunc cancel_ = [] {};
  db::PoolPtr admin_;
  std::vector<std::unique_ptr<Orva>> made_;
};

}  // namespace orva::discovery::testing
