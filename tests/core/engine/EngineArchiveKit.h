// An engine whose main server carries one made-up group of binary posts with a talk thread
// every 3000 numbers and an article missing here and there, and whose headers go into an
// archive. Every figure the tests expect is worked out from the same small rules, apart
// from the engine.
//
// Article n (from 1) is dated 1,700,000,000 + 2 (n - 1). Of every 3000 numbers the last
// 120 are text posts (every other run of them starts with one whose date does not read);
// number 1531 of every 3000 is missing. The rest are the SyntheticStream's posts: sets of
// 6 files of 20 parts.
#pragma once

#include <asio/thread_pool.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineKit.h"
#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/db/QuerySupport.h"
#include "support/RunningTasks.h"
#include "testsupport/Synthetic.h"
#include "testsupport/SyntheticStream.h"

namespace plimsa::test {

class EngineArchiveTest : public EngineTest {
 protected:
  static constexpr const char* kGroup = "alt.binaries.engine.archive";
  static constexpr std::int64_t kStart = 1'700'000'000;
  static constexpr std::int64_t kBlock = 65536;
  // A group of two whole blocks and part of a third, which the inspecting and clearing
  // tests fetch before each case.
  static constexpr std::int64_t kCount = 140'000;

  static bool missing(std::int64_t n) { return (n - 1) % 3000 == 1530; }
  static bool talk(std::int64_t n) { return (n - 1) % 3000 >= 2880; }
  static bool undated(std::int64_t n) { return (n - 1) % 6000 == 2880; }
  static std::int64_t dateOf(std::int64_t n) { return kStart + 2 * (n - 1); }

  static std::optional<testsupport::Bytes> line(std::int64_t n, std::int64_t count) {
    if (n < 1 || n > count || missing(n)) return std::nullopt;
    if (talk(n)) {
      const std::string subject = "Talk about topic " + std::to_string((n - 1) / 3000);
      const std::string from = "talker@posters.veldrian.invalid (Talker)";
      const std::string id = "t" + std::to_string(n) + "@talk.veldrian.invalid";
      if (undated(n)) {
        const std::string text = std::to_string(n) + "\t" + subject + "\t" + from + "\tsometime\t<" + id + ">\t\t1500\t30";
        return testsupport::Bytes(text.begin(), text.end());
      }
      return testsupport::Synthetic::overviewLine(n, asBytes(subject), asBytes(from), dateOf(n), id, 1500, "");
    }
    testsupport::SyntheticStream stream;
    stream.name = kGroup;
    stream.count = count;
    stream.partsPerFile = 20;
    stream.filesPerSet = 6;
    stream.startDate = kStart;
    return stream.line(n);
  }

  // Every line of a group of `count` numbers, made once per process: several suites serve
  // the same large group test after test, and making the lines is as slow as storing them.
  static std::shared_ptr<const std::vector<std::optional<testsupport::Bytes>>> linesOf(std::int64_t count) {
    static std::mutex guard;
    static std::map<std::int64_t, std::shared_ptr<const std::vector<std::optional<testsupport::Bytes>>>> made;
    const std::lock_guard lock(guard);
    auto& lines = made[count];
    if (!lines) {
      auto all = std::make_shared<std::vector<std::optional<testsupport::Bytes>>>();
      all->reserve(static_cast<std::size_t>(count));
      for (std::int64_t n = 1; n <= count; ++n) all->push_back(line(n, count));
      lines = std::move(all);
    }
    return lines;
  }

  // Serves the group with numbers 1 ... count.
  void serve(std::int64_t count) {
    served = count;
    news.addGroup({kGroup, 1, count, [lines = linesOf(count)](std::int64_t n) {
                     if (n < 1 || n > static_cast<std::int64_t>(lines->size())) return std::optional<testsupport::Bytes>();
                     return (*lines)[static_cast<std::size_t>(n - 1)];
                   }});
  }

  // Starts the engine, adds the group (its numbers from the server) and places its archive.
  void startArchived(std::int64_t count, std::optional<EngineConfig> c = std::nullopt) {
    serve(count);
    start(c ? std::move(*c) : config({newsServer("main", news.port())}));
    group = run(engine->addGroup(kGroup, true)).id;
    run(engine->useArchive(group));
  }

  ArchiveFetchReport fetch(ArchiveFetchOptions options = {}) {
    return run(engine->fetchArchive(group, std::move(options), 30, {}));
  }

  std::filesystem::path folder() { return engine->defaultArchiveFolder(group); }

  // ---- Figures worked out from the rules above.
  static std::int64_t countIn(std::int64_t lo, std::int64_t hi, bool (*rule)(std::int64_t)) {
    std::int64_t c = 0;
    for (std::int64_t n = lo; n <= hi; ++n) c += rule(n) ? 1 : 0;
    return c;
  }
  static bool present(std::int64_t n) { return !missing(n); }
  static bool talkPost(std::int64_t n) { return talk(n) && !missing(n); }
  // Numbers lo ... hi that are stored (present), talk posts, holes.
  static std::int64_t storedIn(std::int64_t lo, std::int64_t hi) { return countIn(std::max<std::int64_t>(lo, 1), hi, present); }

  // ---- Reads of the library, straight from SQL.
  template <class T>
  T library(std::function<T(Database&)> body) {
    return run(engine->db()->perform([body](Database& d) { return body(d); }));
  }
  std::int64_t libraryInt(const std::string& sql, std::vector<SQLValue> values = {}) {
    return library<std::int64_t>([sql, values](Database& d) { return d.intValue(sql, values); });
  }
  void libraryRun(const std::string& sql, std::vector<SQLValue> values = {}) {
    library<int>([sql, values](Database& d) {
      Statement& s = d.prepared(sql);
      s.bind(values);
      s.run();
      s.reset();
      return 0;
    });
  }

  // Every row the archive holds, sealed and staged, by number.
  std::map<std::int64_t, ArchiveRow> storedRows() {
    ArchiveStore store(folder(), run(engine->db()->perform([](Database& d) { return d.libraryID(); })), group, true);
    std::map<std::int64_t, ArchiveRow> rows;
    for (const auto& info : store.blocks())
      for (auto& row : store.readRows(info)) rows[row.number] = row;
    for (const auto block : store.stagedBlocks())
      for (auto& row : store.stagedRows(block)) rows[row.number] = row;
    return rows;
  }

  std::int64_t served = 0;
  std::int64_t group = 0;
};

}  // namespace plimsa::test
