/*
 * Checks how child programs are started, fed, read and stopped, using small shell scripts as the
 * programs. run feeds files into standard input and returns an Outcome with the collected output,
 * while converse sends a request text, hands over output line by line and returns the bare status.
 * Both can be cancelled through a token; run has a time limit, and converse has a stall timer for
 * programs that fall silent. The tests read Linux's /proc to see the child's descriptors, session
 * and limits from outside the code under test.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/concurrency/Cancel.h"
#include "core/post/ChildProcess.h"
#include "core/post/ExtractError.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

using ChildProcess::Outcome;

// Feeds no files and reports no progress. The cap is in bytes, 1 MiB by default, and the timeout
// is in seconds.
Outcome shell(const std::string& script, std::int64_t cap = 1 << 20, std::optional<double> timeout = std::nullopt,
              CancelToken token = {}) {
  return test::runTask(ChildProcess::run("/bin/sh", {"-c", script}, {}, cap, timeout, {}, token));
}

std::string text(const Outcome& outcome) { return {outcome.output.begin(), outcome.output.end()}; }

// Gathers the lines converse hands over. The callback keeps a pointer to this object, so it must
// outlive the run; the mutex covers a callback on another thread, and the tests read lines only
// after runTask has returned.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> collect() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

TEST(ChildProcessTest, StandardOutputIsCappedAndReadToTheEnd) {
  // The cap limits what is kept, not what is read: the program still ends normally with status 0.
  // Output of exactly the cap's size does not count as cut, and a cap of 0 keeps nothing but still
  // gives the exit status.
  const Outcome cut = shell("head -c 100 /dev/zero", 10);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.output.size(), 10u);
  EXPECT_TRUE(cut.outputCutOff);
  const Outcome whole = shell("head -c 100 /dev/zero", 100);
  EXPECT_EQ(whole.output.size(), 100u);
  EXPECT_FALSE(whole.outputCutOff);
  const Outcome none = shell("echo hidden; exit 3", 0);
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(none.output.empty());
}

TEST(ChildProcessTest, StandardErrorKeepsItsLast64KiB) {
  const Outcome outcome = shell("head -c 200000 /dev/zero | tr '\\000' a >&2; printf END >&2");
  // The script writes 200003 bytes. The kept tail of 65536 consists of 65533 letters and END, so
  // the most recent errors are the ones that survive.
  ASSERT_EQ(outcome.errorText.size(), 65536u);
  EXPECT_EQ(outcome.errorText.substr(outcome.errorText.size() - 4), "aEND");
}

TEST(ChildProcessTest, AProgramEndedBySignal) {
  // The two calls report a signal differently: run always gives -1, while converse gives the
  // negated signal number, here -9.
  EXPECT_EQ(shell("kill -9 $$").status, -1);
  const auto status = test::runTask(ChildProcess::converse("/bin/sh", {"-c", "kill -9 $$"}, "", [](const std::string&) {}));
  EXPECT_EQ(status, -9);
}

TEST(ChildProcessTest, EnvironmentFolderSessionAndDescriptorsAreFixed) {
  // The child sees exactly these two variables, so nothing from the test's own environment is
  // passed on.
  EXPECT_EQ(text(test::runTask(ChildProcess::run("/usr/bin/env", {}, {}, 4096, std::nullopt, {}))),
            "LC_ALL=C.UTF-8\nPATH=/usr/bin:/bin\n");
  EXPECT_EQ(text(shell("pwd")), "/\n");
  // The shell's own descriptors, as a child of it sees them: 0, 1 and 2 only.
  EXPECT_EQ(text(shell("ls /proc/$$/fd")), "0\n1\n2\n");
  // A session of its own: the session id (field 6 of its stat line) is its own pid.
  const std::string stat = text(shell("echo $$; cat /proc/$$/stat"));
  const auto newline = stat.find('\n');
  const std::string pid = stat.substr(0, newline);
  // The command name in parentheses may itself hold blanks or parentheses, so the search runs from
  // the end to the last closing one.
  const std::string fields = stat.substr(stat.rfind(')') + 2);  // after "(comm) "
  // fields: state ppid pgrp session ...
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const auto space = fields.find(' ', at);
    parts.push_back(fields.substr(at, space - at));
    at = space + 1;
  }
  // The third field is the process group. The child leads its own group as well as its session, so
  // a signal sent to that group reaches its children but not the test.
  EXPECT_EQ(parts[2], pid);
  EXPECT_EQ(parts[3], pid);
}

TEST(ChildProcessTest, TimeOutStopsTheProgram) {
  // exec replaces the shell with sleep, leaving a single process to stop.
  const Outcome outcome = shell("exec sleep 30", 0, 0.3);
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.status, -1);
}

TEST(ChildProcessTest, AProgramThatIgnoresTheAskIsKilled) {
  // TERM is ignored by the shell and its children; the kill follows 2 s later.
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = shell("trap '' TERM; echo ready; while :; do sleep 1; done", 1024, 0.2);
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.status, -1);
  // The time limit of 0.2 s and the wait of 2 s add up to about 2.2 s. Only the lower bound is
  // checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(ChildProcessTest, CancelledBeforeTheLaunchStopsAtOnce) {
  CancelSource source;
  source.cancel();
  const Outcome outcome = shell("exec sleep 30", 0, std::nullopt, source.token());
  EXPECT_EQ(outcome.status, -1);
  // Cancelling and timing out both give status -1; this flag is what tells them apart.
  EXPECT_FALSE(outcome.timedOut);
}

TEST(ChildProcessTest, CancellingStopsTheProgramAndItsGroup) {
  CancelSource source;
  std::atomic<int> grandchild{0};
  const auto status = test::runTask(ChildProcess::converse(
      "/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, "",
      [&](const std::string& line) {
        int pid = 0;
        std::from_chars(line.data(), line.data() + line.size(), pid);
        grandchild = pid;
        source.cancel();
      },
      source.token()));
  EXPECT_EQ(status, -SIGTERM);
  // Without this check an unread id of 0 would pass as gone, because /proc/0/stat does not exist
  // and reads as empty.
  ASSERT_GT(grandchild.load(), 0);
  // A bounded look for it to be gone; an orphan that nobody has reaped yet (a zombie) is gone too.
  const auto goneNow = [pid = grandchild.load()] {
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  };
  bool gone = false;
  // At most 500 looks 10 ms apart, so about 5 seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = goneNow();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// The limits hold from the program's start: its own view of them, and a write past the
// file-size limit that fails as an error the program reports instead of a signal ending it.
TEST(ChildProcessTest, AProgramRunsUnderTheLimitsItIsGiven) {
  test::ScratchFolder folder;
  const std::string script = "grep -E '^Max (file size|address space)' /proc/self/limits | tr -s ' '; "
                             "head -c 10000 /dev/zero > '" + folder.file("big") + "' || echo refused";
  struct Case {
    ChildProcess::Limits limits;
    std::string output;
    std::uintmax_t written;
  };
  // Each limit appears twice because /proc lists the soft and the hard value, and both are set.
  // The address space constant is 3.25 GiB. Of the 10000 bytes, those up to the limit reach the
  // file before the write is refused, so its size equals the limit; the redirection empties the
  // file before the second case.
  const std::vector<Case> cases = {
      {{.addressSpace = ChildProcess::kUnpackerAddressSpace, .fileSize = 4096},
       "Max file size 4096 4096 bytes \nMax address space 3489660928 3489660928 bytes \nrefused\n", 4096},
      {{.addressSpace = std::nullopt, .fileSize = 6000}, "Max file size 6000 6000 bytes \nMax address space unlimited unlimited bytes \nrefused\n", 6000},
  };
  for (const Case& c : cases) {
    const Outcome outcome =
        test::runTask(ChildProcess::run("/bin/sh", {"-c", script}, {}, 4096, std::nullopt, {}, {}, c.limits));
    // The status is 0 because the echo after the refused write succeeds.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(text(outcome), c.output);
    EXPECT_EQ(std::filesystem::file_size(folder.file("big")), c.written);
  }
}

TEST(ChildProcessTest, AMissingProgramCannotStart) {
  try {
    test::runTask(ChildProcess::run("/nonexistent/bin/bsdtar", {}, {}, 0, std::nullopt, {}));
    FAIL() << "no error";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::failed("bsdtar could not be started"));
  }
  EXPECT_THROW(test::runTask(ChildProcess::converse("/nonexistent/plimsa-unpack", {}, "", [](const std::string&) {})),
               ExtractError);
}

TEST(ChildProcessTest, ConverseHandsOverCompleteLines) {
  // Only a newline completes a line: the b without one is dropped, a carriage return stays, and
  // empty lines are handed over. A byte that is not valid UTF-8 becomes the replacement character
  // EF BF BD.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"printf 'a\\nb'", {"a"}},
      {"printf 'a\\r\\n'", {"a\r"}},
      {"printf '\\n\\nx\\n'", {"", "", "x"}},
      {"printf '\\377ok\\n'", {"\xEF\xBF\xBDok"}},
  };
  for (const auto& [script, expected] : cases) {
    Lines lines;
    const auto status = test::runTask(ChildProcess::converse("/bin/sh", {"-c", script}, "", lines.collect()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines.lines, expected) << script;
  }
}

TEST(ChildProcessTest, ConverseCutsOverlongLines) {
  Lines lines;
  test::runTask(ChildProcess::converse("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\000' a; echo; echo next"}, "",
                                       lines.collect()));
  ASSERT_EQ(lines.lines.size(), 2u);
  // A line is cut at 262144 bytes, which is 256 KiB. The other 37856 letters are thrown away up to
  // the newline and do not turn up as a line of their own.
  EXPECT_EQ(lines.lines[0].size(), 262144u);
  EXPECT_EQ(lines.lines[1], "next");
}

TEST(ChildProcessTest, ConverseWritesTheRequestAndKeepsInputOpen) {
  Lines lines;
  // The program reads two lines and answers; its input is still open (no end of file yet).
  const auto status = test::runTask(ChildProcess::converse(
      "/bin/sh", {"-c", "read a; read b; echo \"$b $a\"; if read c; then echo more; else echo open; fi"},
      "first\nsecond\n", lines.collect(), {}, 1.0));
  // With input kept open, the last read waits until the stall stop ends the program.
  EXPECT_LT(status, 0);
  ASSERT_FALSE(lines.lines.empty());
  EXPECT_EQ(lines.lines[0], "second first");
}

TEST(ChildProcessTest, ASilentProgramIsStoppedByTheStallTimer) {
  Lines lines;
  std::atomic<bool> stalled{false};
  // The line printed before the silence is still delivered, and the callback is told of the stall,
  // which the status alone could not distinguish from a cancel.
  const auto status = test::runTask(ChildProcess::converse("/bin/sh", {"-c", "echo hi; exec sleep 30"}, "",
                                                           lines.collect(), {}, 0.3, [&] { stalled = true; }));
  EXPECT_TRUE(stalled.load());
  EXPECT_EQ(status, -SIGTERM);
  EXPECT_EQ(lines.lines, std::vector<std::string>{"hi"});
}

TEST(ChildProcessTest, FeedingStopsAtAFileThatCannotBeOpened) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("one"), "first ");
  test::writeFile(folder.file("three"), "third");
  std::vector<std::int64_t> totals;
  std::mutex mutex;
  const Outcome outcome = test::runTask(ChildProcess::run(
      "/bin/cat", {}, {folder.file("one"), folder.file("missing"), folder.file("three")}, 1024, std::nullopt,
      [&](std::int64_t total) {
        std::lock_guard lock(mutex);
        totals.push_back(total);
      }));
  // The program sees a normal end of input after the first file, so it succeeds. The third file is
  // never sent, and the only total reported is the 6 bytes of the first.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(text(outcome), "first ");
  EXPECT_EQ(totals, std::vector<std::int64_t>{6});
}

TEST(ChildProcessTest, FeedingSeveralFilesMakesOneStream) {
  test::ScratchFolder folder;
  // More than 3 MiB is far beyond a pipe's usual buffer, so the data must go out in many writes
  // while the program reads. The count expected is 5 + 3145733 = 3145738.
  const std::string big(3 * 1024 * 1024 + 5, 'b');
  test::writeFile(folder.file("a"), "head-");
  test::writeFile(folder.file("b"), big);
  const Outcome outcome = test::runTask(
      ChildProcess::run("/usr/bin/wc", {"-c"}, {folder.file("a"), folder.file("b")}, 1024, std::nullopt, {}));
  EXPECT_EQ(text(outcome), std::to_string(5 + big.size()) + "\n");
}

}  // namespace
}  // namespace plimsa
