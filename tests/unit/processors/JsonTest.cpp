// The JSON forms of jobs and results, a job's status record and the job list.
#include <gtest/gtest.h>

#include "tests/unit/processors/ProcessorFixture.h"

namespace orva::runners::processors::test {
namespace {

// ToJson keeps a fixed member order and writes an unset end as null. A Result that parses as JSON
// is embedded as a nested object, not as a string.
TEST(JobJson, MembersInOrderWithTheResultEmbedded) {
  Job j;
  j.Id = 42;
  j.Lane = "L1";
  j.Command = "print";
  j.RequestedBy = "10.0.0.7";
  j.Runner = "guid-1";
  j.Begin = common::ParseRFC3339("2026-12-14T08:02:12.5Z").value();
  j.Status = 200;
  j.Result = R"({"files":["a.pdf"],"error":""})";
  auto doc = j.ToJson();
  EXPECT_EQ(doc.dump(),
            R"({"id":42,"lane":"L1","command":"print","requested-by":"10.0.0.7","runner":"guid-1","begin":")" +
                common::FormatRFC3339(*j.Begin) +
                R"(","end":null,"status":200,"result":{"files":["a.pdf"],"error":""}})");

  // ToJsonAPI wraps the same document as attributes, with the job number turned into a string id.
  auto api = j.ToJsonAPI();
  EXPECT_EQ(api.id, "42");
  EXPECT_EQ(api.type, "job");
  EXPECT_EQ(api.attributes, doc);

  // A job without a result gets null.
  j.Result.reset();
  EXPECT_TRUE(j.ToJson()["result"].is_null());
  j.Result = "not json";  // kept visible rather than failing the whole list
  EXPECT_EQ(j.ToJson()["result"], "not json");
}

// Unknown members such as extra are ignored on parsing, and ToJson writes back only the known
// ones, in a fixed order.
TEST(ResultJson, ParsesWhatTheApplicationWrites) {
  auto r = ParseResult(R"({"guid":"g","files":["/a.pdf","/b.txt"],"error":"e","type":"warning",)"
                       R"("w":["w1"],"i":["i1","i2"],"extra":1})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Guid, "g");
  EXPECT_EQ(r->Files, (std::vector<std::string>{"/a.pdf", "/b.txt"}));
  EXPECT_EQ(r->Error, "e");
  EXPECT_EQ(r->Type, "warning");
  EXPECT_EQ(r->W, std::vector<std::string>{"w1"});
  EXPECT_EQ(r->I, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(ToJson(*r).dump(),
            R"({"guid":"g","files":["/a.pdf","/b.txt"],"error":"e","type":"warning","w":["w1"],"i":["i1","i2"]})");

  // A null or missing member leaves its field empty rather than failing the parse.
  auto sparse = ParseResult(R"({"files":null,"error":"only this"})");
  ASSERT_TRUE(sparse);
  EXPECT_TRUE(sparse->Files.empty());
  EXPECT_EQ(sparse->Error, "only this");

  // Rejected: empty and non-JSON text, a non-object, and members of the wrong type, down to a
  // number inside the w list.
  for (std::string bad : {"", "not json", "[1]", R"({"files":"a.pdf"})", R"({"error":5})", R"({"w":[1]})"}) {
    EXPECT_FALSE(ParseResult(bad)) << bad;
  }
}

TEST_F(ProcessorTest, JobStatusReadsTheRow) {
  auto p = processor("L1");
  auto queued = p->ProcessJob(ctx, "print", "{}", "10.0.0.7", "");
  claim(queued.id);
  finish(queued.id, StatusDone, R"({"files":["a.pdf"]})");
  auto got = p->GetJobStatus(ctx, std::to_string(queued.id), queued.guid);
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.status, StatusDone);
  // The job was queued with a requester and claimed, yet the status record leaves requested-by,
  // runner and begin empty or null, unlike the job list below.
  EXPECT_EQ(got.value.dump(), R"({"id":)" + std::to_string(queued.id) +
                                  R"(,"lane":"L1","command":"print","requested-by":"","runner":"",)"
                                  R"("begin":null,"end":null,"status":200,"result":{"files":["a.pdf"]}})");

  // Found by number alone: another GUID does not matter.
  EXPECT_FALSE(p->GetJobStatus(ctx, std::to_string(queued.id), "other").err);
  // An unknown number fails with ErrNoRows, status 0 and a null value.
  auto missing = p->GetJobStatus(ctx, "999999", "");
  EXPECT_TRUE(common::Is(missing.err, db::ErrNoRows));
  EXPECT_EQ(missing.status, 0);
  EXPECT_TRUE(missing.value.is_null());
}

// Five jobs are queued, but only two are started in lane L1 within the last hour. The pending one
// has no start, the L2 one is in another lane, and the one dated 2020 is older than since.
TEST_F(ProcessorTest, JobListHoldsStartedJobsOfTheLane) {
  auto p = processor("L1");
  auto started = p->ProcessJob(ctx, "print", "{}", "10.0.0.7", "guid-started").id;
  claim(started);
  auto finished = p->ProcessJob(ctx, "echo", "{}", "10.0.0.8", "guid-finished").id;
  claim(finished);
  finish(finished, StatusDone, R"({"echo":{}})");
  auto pending = p->ProcessJob(ctx, "echo", "{}", "", "").id;  // never started: left out
  auto otherLane = processor("L2")->ProcessJob(ctx, "echo", "{}", "", "").id;
  claim(otherLane);
  auto old = p->ProcessJob(ctx, "echo", "{}", "", "").id;
  exec("update [DEMO].[dbo].[tZV_ORVAProcessing] set adBegin = '2020-01-01 00:00:00.000' where anQId = @p1",
       db::P(old));

  auto since = std::chrono::system_clock::now() - 1h;
  auto list = p->GetJobList(ctx, since);
  ASSERT_TRUE(list) << list.error().Message();
  const auto& data = (*list)["data"];
  ASSERT_EQ(data.size(), 2u) << list->dump();
  // Keyed by id, because the list's order is not checked.
  std::map<std::string, common::Json> byId;
  for (const auto& item : data) {
    EXPECT_EQ(item["type"], "job");
    byId[item["id"].get<std::string>()] = item["attributes"];
  }
  ASSERT_TRUE(byId.contains(std::to_string(started)));
  ASSERT_TRUE(byId.contains(std::to_string(finished)));
  EXPECT_FALSE(byId.contains(std::to_string(pending)));

  const auto& s = byId[std::to_string(started)];
  EXPECT_EQ(s["requested-by"], "10.0.0.7");
  EXPECT_EQ(s["runner"], "guid-started");
  EXPECT_EQ(s["status"], StatusInProgress);
  EXPECT_TRUE(s["end"].is_null());
  EXPECT_TRUE(s["result"].is_null());
  auto begin = common::ParseRFC3339(s["begin"].get<std::string>());
  ASSERT_TRUE(begin) << s["begin"];
  EXPECT_LT(std::chrono::abs(*begin - std::chrono::system_clock::now()), 1min) << "stored local time, read back";

  const auto& f = byId[std::to_string(finished)];
  // The finished job's result is embedded as JSON, down to its empty object.
  EXPECT_EQ(f["result"]["echo"], common::Json::object());
  EXPECT_TRUE(f["end"].is_string());

  // A lane without jobs still yields a data array, just empty; a processor on a database that does
  // not exist yields an error.
  auto none = processor("L3")->GetJobList(ctx, since);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"data":[]})");
  EXPECT_FALSE(NewProcessor(pool, "NOPE", "", "L1", &runner)->GetJobList(ctx, since));
}

}  // namespace
}  // namespace orva::runners::processors::test
