// A child process for the stored-header removal's kill tests: starts an engine on a data
// folder and removes a group's stored headers, then finishes every stored removal. It says
// each committed step of the removal ("step files", "step moved", ...) and "done" at the end.
// With a step name and a count it stops itself (SIGSTOP) right after that many such steps,
// so the test can kill it exactly there.
//   EngineRemover <data folder> <group> [<step> <count>]
// Lines go straight to standard output with write(2), so a kill loses none of them.
#include <signal.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/base/concurrency/BlockOn.h"
#include "core/engine/Engine.h"
#include "tests/children/ChildLines.h"

using plimsa::test::say;

int main(int argc, char** argv) {
  using namespace plimsa;
  if (argc < 3) return 2;
  const std::int64_t group = std::atoll(argv[2]);
  const std::string stopAt = argc >= 5 ? argv[3] : "";
  const long stopAfter = argc >= 5 ? std::atol(argv[4]) : 0;
  try {
    asio::thread_pool caller(1);
    EngineConfig config(argv[1]);
    // Never contacted: a removal needs no server.
    config.servers.push_back(
        ServerConfig("main", "Main", ServerKind::direct, "127.0.0.1", 119, false, "", 1, true));
    auto seen = std::make_shared<std::atomic<long>>(0);
    config.testRemovalProbe = [stopAt, stopAfter, seen](const std::string& step) {
      say("step " + step);
      if (step == stopAt && ++*seen == stopAfter) ::raise(SIGSTOP);
    };
    auto engine = Engine::make(std::move(config), nullptr);
    blockOn(caller.get_executor(), engine->removeHeaders(group));
    say("removed");
    blockOn(caller.get_executor(), engine->finishRemovals());
    say("done");
    blockOn(caller.get_executor(), engine->shutdown(true));
  } catch (const std::exception& e) {
    say(std::string("error ") + e.what());
    return 1;
  }
  return 0;
}
