#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"

namespace plimsa::test {
namespace {

// A shell that starts a long sleep and waits for it, the way a test's command line (a program
// piped through `cat`) leaves the real work to a grandchild. Stopping the shell must stop the
// sleep too: left behind, it would run on after the test. The sleep holds the write end of a
// FIFO the test reads, so its end is seen as the FIFO's end, with no waiting on the clock.
TEST(SpawnProcessTest, StoppingAChildAlsoStopsWhatItStarted) {
  const std::vector<std::pair<const char*, std::function<void(pid_t)>>> stops = {
      {"stopProcess", [](pid_t pid) { stopProcess(pid, std::chrono::milliseconds(0)); }},
      {"ChildHold", [](pid_t pid) { ChildHold held; held = pid; }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    ScratchFolder scratch;
    const std::string fifo = scratch.file("started");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t shell = spawnProcess(
        {"/bin/bash", "-c", "exec 3>\"$0\"; /bin/sleep 600 & echo $! >&3; wait", fifo}, {}, scratch.file("log"));
    ASSERT_GT(shell, 0);
    const int started = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // once the shell opens its end
    ASSERT_GE(started, 0);
    char said[32] = {};
    ASSERT_GT(::read(started, said, sizeof said - 1), 0);  // the sleep's number: it has begun
    const pid_t sleeper = static_cast<pid_t>(std::stol(said));

    stop(shell);
    pollfd ended{started, POLLIN, 0};
    // Only a sleep that outlived its shell holds the FIFO open: the limit is never waited for
    // when the stop works.
    const bool closed = ::poll(&ended, 1, 60'000) == 1 && ::read(started, said, sizeof said) == 0;
    EXPECT_TRUE(closed) << "the sleep the shell started still runs";
    if (!closed) ::kill(sleeper, SIGKILL);
    ::close(started);
  }
}

}  // namespace
}  // namespace plimsa::test
