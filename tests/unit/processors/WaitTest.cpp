// Waiting for a job and choosing its files: final statuses, the interactive
// reservation, the caller's deadline, the runner's end, file indexes, the
// PDF choice and the error of a job without files.
#include <gtest/gtest.h>

#include <thread>

#include "Service/common/DialogError.h"
#include "tests/unit/processors/ProcessorFixture.h"

namespace orva::runners::processors::test {
namespace {

// Builds a job result with Guid "g" and the given files and serializes it with ToJson as compact
// JSON, so a test can store it as a job's result column.
std::string resultWith(std::initializer_list<std::string> files) {
  Result r;
  r.Guid = "g";
  r.Files = files;
  return ToJson(r).dump();
}

// Each case inserts a job already in a final state, so WaitFor has nothing to wait for and must
// return the stored result text unchanged; a null result column comes back as empty text. A job
// waiting for the client is reported as StatusDone and locks the runner for 150s, while every
// other case expects LockedFor to be -1 ns.
TEST_F(ProcessorTest, WaitForAnswersFinalStatuses) {
  auto p = processor();
  struct Case {
    int status;
    db::Value result;
    int wantStatus;
    std::string wantText;
  } cases[] = {
      {StatusDone, std::string(R"({"files":["a.pdf"]})"), StatusDone, R"({"files":["a.pdf"]})"},
      {StatusFailed, std::string(R"({"error":"no printer"})"), StatusFailed, R"({"error":"no printer"})"},
      {StatusDone, db::Null{}, StatusDone, ""},
      // The client must answer: the runner is reserved and the wait answers 200.
      {StatusWaitingForClient, std::string(R"({"question":"Continue?"})"), StatusDone, R"({"question":"Continue?"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The guid "any-guid" belongs to no job, and each case still expects success, so the
    // final-status answer does not depend on the guid.
    auto id = insertJob(std::string(""), c.status, c.result);
    auto waited = p->WaitFor(ctx, std::to_string(id), "any-guid");
    EXPECT_FALSE(waited.err) << waited.err.Message();
    EXPECT_EQ(waited.status, c.wantStatus);
    EXPECT_EQ(waited.text, c.wantText);
    // The waiting-for-client case is last, so the lock it takes cannot show up in an earlier
    // case's -1 check.
    EXPECT_EQ(runner.LockedFor(), c.status == StatusWaitingForClient ? std::chrono::nanoseconds(150s)
                                                                      : std::chrono::nanoseconds(-1));
  }
}

// The job starts unclaimed. A helper thread claims it after 100ms and finishes it 300ms later, so
// WaitFor has to keep reading through both earlier states and return only the final status and
// text. The jthread joins when the test's scope ends.
TEST_F(ProcessorTest, WaitForFollowsTheJobUntilItEnds) {
  auto p = processor();
  auto id = insertJob(std::string(""));
  std::jthread app([&] {
    std::this_thread::sleep_for(100ms);
    claim(id);
    std::this_thread::sleep_for(300ms);
    finish(id, StatusDone, R"({"files":[]})");
  });
  auto waited = p->WaitFor(ctx, std::to_string(id), "");
  EXPECT_FALSE(waited.err) << waited.err.Message();
  EXPECT_EQ(waited.status, StatusDone);
  EXPECT_EQ(waited.text, R"({"files":[]})");
}

// The job is claimed and never finished, so only the caller's context can end the wait. The result
// carries the context's error and the last status read (StatusInProgress), with empty text.
TEST_F(ProcessorTest, WaitForEndsWithTheCallersContext) {
  auto p = processor();
  auto id = insertJob(std::string(""));
  claim(id);
  // The 250ms deadline lets WaitFor read the job at least once before it gives up, which is why
  // the status is StatusInProgress and not 0.
  auto [shortCtx, cancel] = common::WithTimeout(ctx, 250ms);
  auto waited = p->WaitFor(shortCtx, std::to_string(id), "");
  EXPECT_TRUE(common::Is(waited.err, common::ErrDeadlineExceeded)) << waited.err.Message();
  EXPECT_EQ(waited.status, StatusInProgress);
  EXPECT_EQ(waited.text, "");

  // Same job, but ended by cancellation from another thread after 100ms; the error must be
  // ErrCanceled, not a deadline.
  auto [canceled, cancelNow] = common::WithCancel(ctx);
  std::jthread caller([&, c = cancelNow] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  waited = p->WaitFor(canceled, std::to_string(id), "");
  EXPECT_TRUE(common::Is(waited.err, common::ErrCanceled)) << waited.err.Message();
  EXPECT_EQ(waited.status, StatusInProgress);
}

// Terminating the runner ends a wait in progress with the runner's own error. The first call has
// read the job once, so it reports StatusInProgress.
TEST_F(ProcessorTest, WaitForEndsWithTheRunner) {
  auto p = processor();
  auto id = insertJob(std::string(""));
  claim(id);
  const common::Error crashed("disk full");
  std::jthread end([&] {
    std::this_thread::sleep_for(150ms);
    runner.Terminate(crashed);
  });
  auto waited = p->WaitFor(ctx, std::to_string(id), "");
  EXPECT_TRUE(common::Is(waited.err, crashed)) << waited.err.Message();
  EXPECT_EQ(waited.status, StatusInProgress);

  // Terminated before the first lookup: nothing has been read yet.
  waited = p->WaitFor(ctx, std::to_string(id), "");
  // The runner is already terminated, so the second call ends before any lookup and its status
  // stays 0.
  EXPECT_TRUE(common::Is(waited.err, crashed));
  EXPECT_EQ(waited.status, 0);
}

// An id with no row ends the wait with db::ErrNoRows and status 0 instead of polling forever.
TEST_F(ProcessorTest, WaitForReportsAMissingJob) {
  auto p = processor();
  auto waited = p->WaitFor(ctx, "999999", "");
  EXPECT_TRUE(common::Is(waited.err, db::ErrNoRows)) << waited.err.Message();
  EXPECT_EQ(waited.status, 0);
  // Not a number: the database has the last word (no row here, a conversion
  // error on other servers); either way the wait ends.
  waited = p->WaitFor(ctx, "abc", "");
  // Only the presence of an error is checked, because the text differs by database server.
  EXPECT_TRUE(waited.err);
}

// An index picks a file by position, and an empty index picks the PDF, here "/out/b.pdf". An index
// that is out of range, negative or has trailing characters such as "01x" fails with "file index
// '<index>' not found", and the job's StatusDone is still reported. The in-progress job with index
// "0" gets an error instead of being waited on, unlike the empty-index call in the next test.
TEST_F(ProcessorTest, GetFileByIndex) {
  auto p = processor();
  auto done = std::to_string(insertJob(std::string(""), StatusDone, resultWith({"/out/a.txt", "/out/b.pdf"})));
  auto running = std::to_string(insertJob(std::string(""), StatusInProgress));
  auto broken = std::to_string(insertJob(std::string(""), StatusDone, std::string("not json")));
  struct Case {
    std::string job, index;
    std::string wantFile, wantErr;
    int wantStatus;
  } cases[] = {
      {done, "0", "/out/a.txt", "", StatusDone},
      {done, "1", "/out/b.pdf", "", StatusDone},
      {done, "", "/out/b.pdf", "", StatusDone},
      {done, "2", "", "file index '2' not found", StatusDone},
      {done, "-1", "", "file index '-1' not found", StatusDone},
      {done, "01x", "", "file index '01x' not found", StatusDone},
      {running, "0", "", "task not successfully finished", StatusInProgress},
      {broken, "0", "", "result is not JSON", StatusDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("job " + c.job + " index '" + c.index + "'");
    auto got = p->GetFile(ctx, c.job, c.index, "");
    EXPECT_EQ(got.text, c.wantFile);
    EXPECT_EQ(got.status, c.wantStatus);
    // Only the start of the message is compared, so the error may carry more text. With an empty
    // wantErr, substr(0, 0) is "", and the next line does the real check.
    EXPECT_EQ(got.err.Message().substr(0, c.wantErr.size()), c.wantErr);
    EXPECT_EQ(static_cast<bool>(got.err), !c.wantErr.empty());
  }
  // An unknown job id surfaces the database's ErrNoRows.
  auto missing = p->GetFile(ctx, "999999", "0", "");
  EXPECT_TRUE(common::Is(missing.err, db::ErrNoRows));
}

// An empty index on an unfinished job waits until a helper thread claims and finishes it. Then it
// chooses "/out/report.pdf" over the earlier .docx.
TEST_F(ProcessorTest, GetFileWaitsForAnUnfinishedJob) {
  auto p = processor();
  auto id = insertJob(std::string(""));
  std::jthread app([&] {
    std::this_thread::sleep_for(100ms);
    claim(id);
    finish(id, StatusDone, resultWith({"/out/report.docx", "/out/report.pdf"}));
  });
  auto got = p->GetFile(ctx, std::to_string(id), "", "");
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.text, "/out/report.pdf");
  EXPECT_EQ(got.status, StatusDone);
}

// The chosen file is the first one whose last path component ends in ".pdf", in any letter case,
// with '/' or '\\' as separators. Otherwise the first file is chosen. "/jobs/pdf" and
// "/jobs/a.pdfx" do not count, but "/jobs/.pdf" does.
TEST_F(ProcessorTest, FirstFileIsThePdf) {
  auto p = processor();
  struct Case {
    std::vector<std::string> files;
    std::string want;
  } cases[] = {
      {{"a.txt", "b.PDF"}, "b.PDF"},
      {{"a.txt", "c.doc"}, "a.txt"},
      {{"x.pdf", "y.pdf"}, "x.pdf"},
      {{"/jobs/dir.pdf/report", "/jobs/z.Pdf"}, "/jobs/z.Pdf"},  // a folder's dot is no extension
      {{"C:\\jobs\\dir.pdf\\report", "C:\\jobs\\z.pdf"}, "C:\\jobs\\z.pdf"},
      {{"/jobs/dir.pdf/report"}, "/jobs/dir.pdf/report"},
      {{"/jobs/pdf", "/jobs/a.pdfx", "/jobs/.pdf"}, "/jobs/.pdf"},
  };
  for (const auto& c : cases) {
    Result r;
    r.Files = c.files;
    auto id = insertJob(std::string(""), StatusDone, ToJson(r).dump());
    auto got = p->GetFile(ctx, std::to_string(id), "", "");
    EXPECT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.text, c.want);
  }
}

// A job with no files makes GetFile fail with text built from the result. The error text is used
// when it is set. Otherwise the w lines are joined by "\n", followed by "\n\n" and the i lines
// when there are any. For example, {"a","b"} and {"c"} give "a\nb\n\nc", and i lines alone give
// "\n\nc\nd". When there are neither, the text is "task finished, file not found". The job's own
// status is kept.
TEST_F(ProcessorTest, JobWithoutFilesFailsWithItsOwnText) {
  auto p = processor();
  struct Case {
    std::string name;
    Result result;
    int status;
    std::string wantText;
  } cases[] = {
      {"error", {"g", {}, "printer offline", "", {"w1"}, {"i1"}}, StatusFailed, "printer offline"},
      {"w and i lines", {"g", {}, "", "", {"a", "b"}, {"c"}}, StatusDone, "a\nb\n\nc"},
      {"i lines only", {"g", {}, "", "", {}, {"c", "d"}}, StatusDone, "\n\nc\nd"},
      {"w lines only", {"g", {}, "", "", {"a"}, {}}, StatusDone, "a"},
      {"nothing", {"g", {}, "", "", {}, {}}, StatusDone, "task finished, file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice. With an empty Type the error is a plain one; with "warning" it is a
    // DialogError whose JSON() is the stored result text, byte for byte.
    for (std::string type : {"", "warning"}) {
      auto r = c.result;
      r.Type = type;
      auto text = ToJson(r).dump();
      auto id = insertJob(std::string(""), c.status, text);
      auto got = p->GetFile(ctx, std::to_string(id), "", "");
      EXPECT_EQ(got.text, "");
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.err.Message(), c.wantText);
      auto* dialog = common::As<common::DialogError>(got.err);
      ASSERT_EQ(dialog != nullptr, !type.empty());
      if (dialog) {
        EXPECT_EQ(dialog->JSON(), text) << "the whole result goes to the client";
      }
    }
  }
  // The server's own failure record says why the wait was given up.
  auto failed = insertJob(std::string(""));
  ASSERT_FALSE(p->FailJob(ctx, std::to_string(failed), common::Error("request terminated by client")));
  auto got = p->GetFile(ctx, std::to_string(failed), "", "");
  EXPECT_EQ(got.err.Message(), "request terminated by client");
  EXPECT_EQ(got.status, StatusFailed);
}

}  // namespace
}  // namespace orva::runners::processors::test
