// Groups with stored headers for the engine's removal and list-window tests: a library group
// of sets, files and parts (with search rows), and an archived group whose header archive
// holds the first synthetic block, with posts made into library sets and text posts kept in
// the library. Rows are written through the running engine's library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/db/HeaderProgress.h"
#include "support/LibraryFixture.h"
#include "tests/core/engine/EngineKit.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa::test {

class StoredHeadersTest : public EngineTest {
 protected:
  std::filesystem::path archives = scratch.file("Archives");

  template <class F>
  auto onLibrary(F body) {
    return run(engine->db()->perform(std::move(body)));
  }
  std::int64_t count(const std::string& sql, std::int64_t group) {
    return onLibrary([sql, group](Database& d) { return d.intValue(sql, {group}); });
  }

  // `sets` sets of `files` files with three parts each; set i is named "<name> <i>", has
  // i + 1 parts seen of 3 per file for i < 2 (incomplete) and is i kilobytes large.
  std::int64_t libraryGroup(const std::string& name, int sets, int files) {
    return onLibrary([name, sets, files](Database& d) {
      LibraryFixture lib(d);
      return d.transaction([&] {
        const std::int64_t g = lib.group(name);
        for (int i = 0; i < sets; ++i) {
          SetToMake s;
          s.group = g;
          s.name = name + " " + std::to_string(i);
          s.poster = i % 2 == 0 ? "even <even@example.com>" : "odd <odd@example.com>";
          s.fileTotal = files;
          s.filesSeen = files;
          s.filesComplete = i < 2 ? 0 : files;
          s.partsSeen = i < 2 ? files : 3 * files;
          s.partsTotal = 3 * files;
          s.bytes = 1000 * (i + 1);
          s.dateMin = s.dateMax = 1'700'000'000 + 60 * i;
          const std::int64_t set = lib.set(s);
          for (int f = 0; f < files; ++f) {
            FileToMake made;
            made.group = g;
            made.set = set;
            made.name = s.name + " part" + std::to_string(f) + ".rar";
            made.tmpl = s.name + " part" + std::to_string(f) + ".rar (\x01/3)";
            made.poster = s.poster;
            made.fileNo = f + 1;
            made.totalParts = 3;
            made.partsSeen = i < 2 ? 1 : 3;
            made.date = s.dateMin;
            const std::int64_t file = lib.file(made);
            lib.segments(file, made.partsSeen);
            lib.indexWords(file);
          }
        }
        return g;
      });
    });
  }

  // An archived group whose folder holds the first synthetic block, `textPosts` text posts
  // in the library and the first `made` posts of the block made into library sets.
  std::int64_t archivedGroup(const std::string& name, int made, int textPosts) {
    namespace Synthetic = testsupport::SyntheticArchive;
    const auto folder = archives / name;
    const auto [g, library] = onLibrary([name](Database& d) { return std::pair{d.addGroup(name).id, d.libraryID()}; });
    {
      ArchiveStore writer(folder, library, g, false);
      writer.seal(0, Synthetic::sets(0), Synthetic::block(0));
    }
    onLibrary([g = g, library = library, folder, textPosts](Database& d) {
      ArchiveGroupRow row;
      row.groupID = g;
      row.path = folder.string();
      row.volumeName = "Disk";
      row.libraryID = library;
      row.createdAt = 1'750'000'000;
      d.transaction([&] {
        d.saveArchiveGroup(row);
        std::vector<TextPost> posts;
        for (int i = 0; i < textPosts; ++i) {
          TextPost p;
          p.artnum = 1'000'000 + i;
          p.date = 1'750'000'000 + i;
          p.messageID = "<t" + std::to_string(i) + "@example.com>";
          p.subject = "text " + std::to_string(i);
          p.poster = "writer <w@example.com>";
          posts.push_back(p);
        }
        d.addTextPosts(g, posts, 5'000'000);
      });
    });
    std::vector<std::int64_t> ids;
    for (const auto& set : Synthetic::sets(0)) {
      if (static_cast<int>(ids.size()) == made) break;
      ids.push_back(ArchiveListRow::setID(g, set.lead));
    }
    if (!ids.empty()) run(engine->materializeSets(ids, true, false, false));
    return g;
  }

  // Rows of the group, or hanging from its rows, that a finished removal must leave none of.
  std::vector<std::pair<std::string, std::int64_t>> leftovers(std::int64_t g) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const char* sql : {
             "SELECT count(*) FROM files WHERE group_id=?",
             "SELECT count(*) FROM sets WHERE group_id=?",
             "SELECT count(*) FROM arch_items WHERE group_id=?",
             "SELECT count(*) FROM text_posts WHERE group_id=?",
             "SELECT count(*) FROM arch_groups WHERE group_id=?",
             "SELECT count(*) FROM removals WHERE group_id=?",
             "SELECT count(*) FROM fetched_ranges WHERE group_id=?",
             "SELECT count(*) FROM group_ingest WHERE group_id=?",
             "SELECT count(*) FROM set_keys WHERE group_id=?",
             "SELECT count(*) FROM groups WHERE id=? AND store IS NOT NULL",
             "SELECT count(*) FROM segments WHERE file_id NOT IN (SELECT id FROM files) AND ? = ?",
             "SELECT count(*) FROM dup_segments WHERE file_id NOT IN (SELECT id FROM files) AND ? = ?",
             "SELECT count(*) FROM thumbs WHERE set_id NOT IN (SELECT id FROM sets) AND ? = ?",
             "SELECT count(*) FROM gone_sets WHERE set_id NOT IN (SELECT id FROM sets) AND ? = ?",
             "SELECT count(*) FROM search_values WHERE file_id NOT IN (SELECT id FROM files) AND ? = ?",
         }) {
      const std::string text = sql;
      const std::int64_t n = onLibrary([text, g](Database& d) {
        const bool twice = text.find("? = ?") != std::string::npos;
        return twice ? d.intValue(text, {g, g}) : d.intValue(text, {g});
      });
      if (n != 0) out.emplace_back(text, n);
    }
    return out;
  }

  void stop() {
    run(engine->shutdown(true));
    engine.reset();
  }
};

}  // namespace plimsa::test
