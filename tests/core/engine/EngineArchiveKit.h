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
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineKit.h"
#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/db/QuerySupport.h"
#include "support/BuildFixture.h"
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

  // The lines of a group of `count` numbers, each made when first asked for and then kept:
  // making one is as slow as storing it, some cases fetch a range twice, and the cases that
  // start on a fetched group (startFetched) ask for none. The server asks from several
  // connections at once.
  class Lines {
   public:
    explicit Lines(std::int64_t count) : count_(count), made_(static_cast<std::size_t>(count)) {}
    std::optional<testsupport::Bytes> operator()(std::int64_t n) {
      if (n < 1 || n > count_) return std::nullopt;
      auto& made = made_[static_cast<std::size_t>(n - 1)];
      {
        const std::lock_guard lock(guard_);
        if (made) return *made;
      }
      auto fresh = line(n, count_);
      const std::lock_guard lock(guard_);
      if (!made) made = std::move(fresh);
      return *made;
    }

   private:
    std::int64_t count_;
    std::mutex guard_;
    std::vector<std::optional<std::optional<testsupport::Bytes>>> made_;
  };

  // Serves the group with numbers 1 ... count.
  void serve(std::int64_t count) {
    served = count;
    news.addGroup({kGroup, 1, count, [lines = std::make_shared<Lines>(count)](std::int64_t n) { return (*lines)(n); }});
  }

  // Starts the engine, adds the group (its numbers from the server) and places its archive.
  void startArchived(std::int64_t count, std::optional<EngineConfig> c = std::nullopt) {
    serve(count);
    start(c ? std::move(*c) : config({newsServer("main", news.port())}));
    group = run(engine->addGroup(kGroup, true)).id;
    run(engine->useArchive(group));
  }

  // Starts the engine on the group of kCount numbers, its archive fetched, as startArchived
  // and a finished fetch leave it (after a restart). The fetch is most of such a case's time,
  // so the first case of a build of this program fetches and keeps a copy of its data folder
  // (see BuildFixture); every case starts on a copy of that, its archive's path rewritten.
  void startFetched() {
    const auto made = buildFixture("engine-archive-" + std::to_string(kCount), [this](const std::filesystem::path& into) {
      startArchived(kCount);
      ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
      run(engine->shutdown(true));
      engine.reset();
      std::filesystem::copy(data, into / "data", std::filesystem::copy_options::recursive);
      std::ofstream(into / "origin") << data;
      std::ofstream(into / "group") << group;
      std::filesystem::remove_all(data);
    });
    ASSERT_TRUE(made) << "the fetched group could not be made";
    if (served == 0) serve(kCount);
    std::string origin;
    std::getline(std::ifstream(*made / "origin"), origin);
    std::ifstream(*made / "group") >> group;
    std::filesystem::copy(*made / "data", data, std::filesystem::copy_options::recursive);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((std::filesystem::path(data) / Database::kFileName).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* moved = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE arch_groups SET path = ?1 || substr(path, length(?2) + 1) WHERE substr(path, 1, length(?2)) = ?2", -1, &moved, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_text(moved, 1, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(moved, 2, origin.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(moved), SQLITE_DONE) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(moved);
    sqlite3_close(db);
    start(config({newsServer("main", news.port())}));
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
