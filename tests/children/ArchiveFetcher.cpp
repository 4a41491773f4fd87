// A child process for the archive fetch's kill test: fetches a group from a news server on
// 127.0.0.1 into an archive folder, saying "landed <rows>" (the rows of landed windows, not
// those of answers still being read) about every 10 ms and "done
// <rows>" at the end. Lines go straight to standard output with write(2), so a kill loses
// none of them. With a kill point the child kills itself there with SIGKILL:
// "landed:<n>" once the n-th window's rows have landed (committed), "<step>:<n>" at the
// n-th seal's step ("written": the block is in the pack, "flushed": it is synced,
// "committed": the index points at it).
//   ArchiveFetcher <folder> <port> <group> [<kill point>]
#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <charconv>
#include <chrono>
#include <exception>
#include <string>

#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "tests/children/ChildLines.h"

using plimsa::test::say;

int main(int argc, char** argv) {
  using namespace plimsa;
  if (argc < 4) return 2;
  int port = 0;
  const std::string portText = argv[2];
  std::from_chars(portText.data(), portText.data() + portText.size(), port);
  try {
    asio::thread_pool threads(4);
    ServerConfig config("test-server", "Test", ServerKind::direct, "127.0.0.1", port, false, "", 4, true, std::nullopt,
                        0);
    ConnectionPool::Settings settings;
    settings.newPerWindow = 1000;
    settings.executor = threads.get_executor();
    settings.activity = std::make_shared<ActivityCenter>(15, Clock::system());
    settings.options.readTimeout = 600;
    auto pool = ConnectionPool::make(config, std::move(settings));
    auto store = std::make_unique<ArchiveStore>(argv[1], "fedcba9876543210fedcba9876543210", 7, false);
    if (argc >= 5) {
      const std::string point = argv[4];
      const auto colon = point.find(':');
      if (colon == std::string::npos) return 2;
      const std::string step = point.substr(0, colon);
      int at = 0;
      std::from_chars(point.data() + colon + 1, point.data() + point.size(), at);
      if (step == "landed") {
        store->landedProbe = [at, seen = 0]() mutable {
          if (++seen == at) ::raise(SIGKILL);
        };
      }
      const ArchiveStore::SealStep wanted = step == "written"   ? ArchiveStore::SealStep::packWritten
                                            : step == "flushed" ? ArchiveStore::SealStep::packFlushed
                                                                : ArchiveStore::SealStep::committed;
      if (step != "landed") {
        store->sealProbe = [wanted, at, seen = 0](ArchiveStore::SealStep s) mutable {
          if (s == wanted && ++seen == at) ::raise(SIGKILL);
        };
      }
    }
    ArchiveFetch::Options options;
    options.tailConnections = 0;
    options.maxConnections = 4;
    options.silenceFloor = 600;
    options.windowStall = 600;
    auto fetch = ArchiveFetch::make(pool, argv[3], std::move(store), options, {}, Clock::system(),
                                    threads.get_executor());
    auto running = asio::co_spawn(threads.get_executor(), fetch->run(), asio::use_future);
    while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      say("landed " + std::to_string(blockOn(threads.get_executor(), fetch->progress()).ingest.rows));
    }
    say("done " + std::to_string(running.get().received));
    blockOn(threads.get_executor(), pool->closeAll(true));
    threads.join();
  } catch (const std::exception& e) {
    say(std::string("error ") + e.what());
    return 1;
  }
  return 0;
}
