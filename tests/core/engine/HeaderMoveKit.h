// Moving stored headers out of the library: groups refreshed on the library road by an
// engine that keeps headers in the library, then an engine that keeps them in archives,
// and readers of what each store holds, worked out apart from the move.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RefreshEngineKit.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/engine/HeaderMove.h"
#include "core/engine/MoveSpool.h"
#include "core/headers/OverviewParser.h"

namespace plimsa::test {

class HeaderMoveEngineTest : public RefreshEngineTest {
 protected:
  struct Served {
    std::string name;
    std::int64_t count = 0;
    std::int64_t id = 0;
  };

  // Small copy batches, so that a move takes several of them.
  EngineConfig moveConfig(bool archives) {
    auto c = refreshConfig(archives);
    c.moveFilesPerStep = 7;
    return c;
  }

  // Serves the groups and refreshes each whole into the library.
  void fillLibrary(std::vector<Served>& groups) {
    start(moveConfig(false));
    for (auto& g : groups) {
      g.id = serve(stream(g.count, g.name));
      const auto done = run(engine->refreshHeadersAndWait(g.id, RefreshMode::fetch(FetchAmount::everything())));
      ASSERT_EQ(done.phase, HeaderProgress::Phase::finished()) << done.phase.sentence;
      ASSERT_EQ(count("SELECT count(*) FROM segments s JOIN files f ON f.id = s.file_id WHERE f.group_id = " +
                      std::to_string(g.id)),
                g.count);
      libraryDates[g.id] = datesInLibrary(g.id);
      libraryTotals[g.id] = totals(g.id);
    }
  }

  // The library keeps a file's first and last date, not each post's: its first article
  // reads as posted at the first date, every other one at the last.
  std::map<std::int64_t, std::int64_t> datesInLibrary(std::int64_t group) {
    return run(engine->db()->perform([group](Database& d) {
      std::map<std::int64_t, std::int64_t> dates;
      Statement& s = d.prepared(
          "SELECT g.artnum, CASE WHEN g.artnum = (SELECT min(artnum) FROM segments WHERE file_id = f.id) "
          "THEN f.date_min ELSE f.date_max END FROM segments g JOIN files f ON f.id = g.file_id WHERE f.group_id = ?");
      s.bindInt(1, group);
      while (s.step()) dates[s.columnInt(0)] = s.columnInt(1);
      s.reset();
      return dates;
    }));
  }

  void restart(EngineConfig c) {
    run(engine->shutdown(true));
    engine.reset();
    start(std::move(c));
  }

  std::int64_t groupCount(const std::string& table, std::int64_t group) {
    return count("SELECT count(*) FROM " + table + " WHERE group_id = " + std::to_string(group));
  }
  // Library rows of the group that are not sets made from its archive.
  std::int64_t libraryHeaders(std::int64_t group) {
    const std::string g = std::to_string(group);
    return count("SELECT count(*) FROM files WHERE group_id = " + g +
                 " AND set_id NOT IN (SELECT set_id FROM arch_items WHERE group_id = " + g + ")") +
           count("SELECT count(*) FROM sets WHERE group_id = " + g +
                 " AND id NOT IN (SELECT set_id FROM arch_items WHERE group_id = " + g + ")") +
           groupCount("fetched_ranges", group);
  }
  std::optional<std::string> phase(std::int64_t group) {
    return run(engine->db()->perform([group](Database& d) { return HeaderMove::metaValue(d, group); }));
  }
  std::optional<ArchiveGroupRow> archiveRow(std::int64_t group) {
    return run(engine->db()->perform([group](Database& d) { return d.archiveGroup(group); }));
  }

  // Every row the group's archive holds, sealed and staged, by number.
  std::map<std::int64_t, ArchiveRow> archived(std::int64_t group) {
    std::map<std::int64_t, ArchiveRow> rows;
    const auto row = archiveRow(group);
    if (!row) return rows;
    ArchiveStore store(row->path, row->libraryID, group, true);
    for (const auto& info : store.blocks())
      for (auto& r : store.readRows(info)) rows[r.number] = r;
    for (const auto block : store.stagedBlocks())
      for (auto& r : store.stagedRows(block)) rows[r.number] = r;
    return rows;
  }

  // The archive holds exactly the served posts, each as the server described it, dated as
  // the library dated it when it came from there.
  void expectArchiveHoldsTheServedPosts(const Served& g) {
    const auto rows = archived(g.id);
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), g.count) << g.name;
    const auto served = stream(g.count, g.name);
    for (std::int64_t n = 1; n <= g.count; ++n) {
      const auto bytes = served.line(n);
      ASSERT_TRUE(bytes);
      const auto line = OverviewParser::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      ASSERT_TRUE(line);
      const auto it = rows.find(n);
      ASSERT_NE(it, rows.end()) << g.name << " " << n;
      const ArchiveRow& row = it->second;
      EXPECT_EQ(row.subject, line->subject) << n;
      EXPECT_EQ(row.from, line->from) << n;
      const auto& dates = libraryDates[g.id];
      const auto dated = dates.find(n);
      EXPECT_EQ(row.date, dated != dates.end() ? dated->second : line->date.value_or(-1)) << n;
      EXPECT_EQ(row.bytes, line->bytes) << n;
      EXPECT_EQ("<" + row.messageID + ">" == line->messageID || row.messageID == line->messageID, true)
          << row.messageID << " " << line->messageID;
      if (HasFailure()) return;
    }
  }

  // Nothing of the move is left behind: no phase, no spool, no library headers.
  void expectMoved(const Served& g) {
    EXPECT_FALSE(phase(g.id)) << g.name;
    const auto row = archiveRow(g.id);
    ASSERT_TRUE(row) << g.name;
    EXPECT_FALSE(std::filesystem::exists(MoveSpool::pathIn(row->path))) << g.name;
    EXPECT_EQ(libraryHeaders(g.id), 0) << g.name;
    EXPECT_EQ(groupCount("removals", g.id), 0) << g.name;
    EXPECT_EQ(count("SELECT segments FROM groups WHERE id = " + std::to_string(g.id)), g.count) << g.name;
    // The archive's totals, now the group list's, count every set once.
    if (libraryTotals.count(g.id)) EXPECT_EQ(totals(g.id), libraryTotals[g.id]) << g.name;
  }

  // The group's sets and complete sets as the group list counts them.
  std::pair<std::int64_t, std::int64_t> totals(std::int64_t group) {
    const std::string g = std::to_string(group);
    return {count("SELECT sets FROM group_stats WHERE group_id = " + g),
            count("SELECT complete_sets FROM group_stats WHERE group_id = " + g)};
  }

  std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> libraryDates;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> libraryTotals;
};

}  // namespace plimsa::test
