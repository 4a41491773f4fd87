// A caching news server (leafnode) files an article again under a new number once it holds
// the body, its Message-ID kept. Through the engine, on either road: the Update that meets
// the new numbers stores nothing new, the list shows the same rows, and each article is one
// stored row, at the new number where its row can move (the library's segments and text
// posts), at its first number where it cannot (a row of the header archive).
#include <gtest/gtest.h>

#include <tuple>

#include "RefreshEngineKit.h"
#include "support/BeachGroup.h"
#include "support/SetRowText.h"

namespace plimsa {
namespace {

using test::BeachGroup;
using Phase = HeaderProgress::Phase;

// (number, message-id) of one stored article.
using Stored = std::vector<std::pair<std::int64_t, std::string>>;

class EngineRenumberTest : public test::RefreshEngineTest {
 protected:
  BeachGroup beach;
  std::int64_t group = 0;

  // Starts the engine on a road, adds the beach group and fetches all of it.
  Phase fetchOnRoad(bool archives) {
    start(refreshConfig(archives));
    group = run(engine->addGroup(BeachGroup::name, true)).id;
    run(engine->setSubscribed(group, true));
    return run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything()))).phase;
  }

  // The group's list, every field of every row.
  std::vector<std::string> listed() {
    const auto window = run(engine->openSetWindow(group, SetQuery{}));
    const auto rows = run(engine->rows(window, 0, 100));
    run(engine->closeSetWindow(window));
    return test::setRowTexts(rows);
  }

  // The library's segments of the group: (part, message-id, number), and its files' ranges.
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> segments() {
    return run(engine->db()->perform([g = group](Database& d) {
      std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> out;
      Statement& s = d.prepared(
          "SELECT s.part_no, s.message_id, s.artnum FROM segments s JOIN files f ON f.id = s.file_id "
          "WHERE f.group_id = ? ORDER BY s.part_no, s.artnum");
      s.bindInt(1, g);
      while (s.step()) out.emplace_back(s.columnInt(0), s.columnRawText(1), s.columnInt(2));
      s.reset();
      return out;
    }));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> fileRanges() {
    return run(engine->db()->perform([g = group](Database& d) {
      std::vector<std::pair<std::int64_t, std::int64_t>> out;
      Statement& s = d.prepared("SELECT first_artnum, last_artnum FROM files WHERE group_id = ? ORDER BY id");
      s.bindInt(1, g);
      while (s.step()) out.emplace_back(s.columnInt(0), s.columnInt(1));
      s.reset();
      return out;
    }));
  }

  Stored textPosts() {
    Stored out;
    for (const auto& post : run(engine->textPosts(group, 100))) out.emplace_back(post.artnum, post.messageID);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every row of the group's header archive, sealed and staged.
  Stored archived() {
    const auto row = run(engine->db()->perform([g = group](Database& d) { return d.archiveGroup(g); }));
    if (!row) return {{-1, "no archive"}};
    ArchiveStore store(row->path, row->libraryID, group, true);
    std::map<std::int64_t, std::string> rows;
    for (const auto& info : store.blocks())
      for (auto& r : store.readRows(info)) rows[r.number] = r.messageID;
    for (const auto block : store.stagedBlocks())
      for (auto& r : store.stagedRows(block)) rows[r.number] = r.messageID;
    return Stored(rows.begin(), rows.end());
  }
  // The archive's records of newer facts over its rows, by number.
  std::vector<ArchiveStore::Refiled> refiled() {
    const auto row = run(engine->db()->perform([g = group](Database& d) { return d.archiveGroup(g); }));
    if (!row) return {};
    ArchiveStore store(row->path, row->libraryID, group, true);
    std::vector<ArchiveStore::Refiled> out;
    for (const auto& [number, id] : archived())
      if (auto r = store.refiled(number)) out.push_back(*r);
    return out;
  }
};

TEST_F(EngineRenumberTest, AnArticleFiledAgainUnderANewNumberIsTheSameArticle) {
  // The library keeps a part's message-id without its angle brackets; the archive and the
  // text posts keep it as the server sent it.
  const std::string part1 = "beach.1@beach.invalid", part2 = "beach.2@beach.invalid";
  const std::string note1 = "<" + BeachGroup::noteID(1) + ">";
  for (bool archives : {false, true}) {
    SCOPED_TRACE(archives ? "the archive road" : "the library road");
    data = scratch.file(archives ? "archive-road" : "library-road");
    beach.serve(news, BeachGroup::firstServed);
    ASSERT_EQ(fetchOnRoad(archives), Phase::finished());
    const auto before = listed();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(textPosts(), (Stored{{3, note1}}));

    // The picture's first part and the text post come back under new numbers.
    news.renumber(BeachGroup::name, 1, 4);
    news.renumber(BeachGroup::name, 3, 5);
    for (int update = 1; update <= 2; ++update) {
      SCOPED_TRACE("Update " + std::to_string(update));
      const auto p = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
      EXPECT_EQ(p.phase, Phase::finished());
      EXPECT_EQ(std::tuple(p.counts.stored, p.counts.newSets, p.counts.textPosts), std::tuple(0, 0, 0));
      EXPECT_EQ(listed(), before);
      if (archives) {
        EXPECT_EQ(archived(), (Stored{{1, "<" + part1 + ">"}, {2, "<" + part2 + ">"}, {3, note1}}));
        EXPECT_EQ(textPosts(), (Stored{{3, note1}}));
      } else {
        EXPECT_EQ(segments(), (std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>{{1, part1, 4},
                                                                                                 {2, part2, 2}}));
        EXPECT_EQ(fileRanges(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 4}}));
        EXPECT_EQ(textPosts(), (Stored{{5, note1}}));
      }
    }
    run(engine->shutdown(true));
    engine.reset();
  }
}

// leafnode with delaybody gives an article the size of its headers and answers its body with
// a notice until the body comes from upstream; it then files the article again under a new
// number with the real size and line count. The one stored row of each article takes the
// newer number and the newer size and lines, the set's size follows, and a text post read
// while the server sent the notice is asked for again and read whole.
TEST_F(EngineRenumberTest, AnArticleFiledAgainWithItsBodyTakesTheNewerSizeAndIsReadAgain) {
  const std::string part1 = "beach.1@beach.invalid", part2 = "beach.2@beach.invalid", part3 = "beach.3@beach.invalid";
  const std::string note1 = "<" + BeachGroup::noteID(1) + ">", note2 = "<" + BeachGroup::noteID(2) + ">";
  const std::string notice = "\t[ Leafnode: ]\r\n\t[ has been marked for download. ]\r\n";
  const auto size = [&](std::size_t part) { return static_cast<std::int64_t>(beach.parts.at(part).size()); };
  const auto source = [](const ArticleOperations::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const auto note2Size = static_cast<std::int64_t>(BeachGroup::noteSource(2).size());
  using Facts = std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>>;
  for (bool archives : {false, true}) {
    SCOPED_TRACE(archives ? "the archive road" : "the library road");
    data = scratch.file(archives ? "archive-sizes" : "library-sizes");
    beach.serve(news, BeachGroup::allPosts);
    news.setFault(testsupport::FakeNNTPServer::Fault::notice(notice), BeachGroup::noteID(1));
    ASSERT_EQ(fetchOnRoad(archives), Phase::finished());
    const auto before = listed();
    ASSERT_EQ(before.size(), 1u);
    // The first text post as listed now, read through the engine.
    const auto readNote1 = [&] {
      const auto posts = run(engine->textPosts(group, 100));
      const auto post =
          std::find_if(posts.begin(), posts.end(), [&](const TextPost& p) { return p.messageID == note1; });
      if (post == posts.end()) return std::string("no text post");
      return source(run(engine->readArticle(run(engine->articleRef(*post, group)))));
    };
    EXPECT_EQ(readNote1(), "Subject: notice\r\n\r\n" + notice);

    // The bodies come: the first part and the first text post are filed again with their sizes.
    news.setFault(std::nullopt, BeachGroup::noteID(1));
    news.renumber(BeachGroup::name, 1, 6, testsupport::FakeNNTPServer::Refiled{size(0) + 1000, 77});
    news.renumber(BeachGroup::name, 3, 7, testsupport::FakeNNTPServer::Refiled{4321, 9});
    const std::int64_t total = size(0) + size(1) + size(2);
    auto after = before;
    const std::string was = ", " + std::to_string(total) + " bytes,";
    ASSERT_NE(after[0].find(was), std::string::npos) << after[0];
    after[0].replace(after[0].find(was), was.size(), ", " + std::to_string(total + 1000) + " bytes,");
    for (int update = 1; update <= 2; ++update) {
      SCOPED_TRACE("Update " + std::to_string(update));
      const auto p = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
      EXPECT_EQ(p.phase, Phase::finished());
      EXPECT_EQ(std::tuple(p.counts.stored, p.counts.newSets, p.counts.textPosts), std::tuple(0, 0, 0));
      EXPECT_EQ(listed(), after);
      Facts texts;
      for (const auto& post : run(engine->textPosts(group, 100)))
        texts.emplace_back(post.artnum, post.messageID, post.bytes, post.lines);
      std::sort(texts.begin(), texts.end());
      const auto note2Facts = std::tuple(std::int64_t{5}, note2, note2Size, note2Size < 130 ? 1 : note2Size / 130);
      if (archives) {
        // The stored rows stay as they are, each under the record of its newer facts (the
        // part's in its set, the text post's in none), and the text post's row in the library
        // takes them.
        EXPECT_EQ(archived(), (Stored{{1, "<" + part1 + ">"}, {2, "<" + part2 + ">"}, {3, note1},
                                      {4, "<" + part3 + ">"}, {5, note2}}));
        EXPECT_EQ(refiled(), (std::vector<ArchiveStore::Refiled>{{1, size(0) + 1000, 77}, {3, 4321, 9}}));
        EXPECT_EQ(texts, (Facts{{3, note1, 4321, 9}, note2Facts}));
      } else {
        const auto rows = run(engine->db()->perform([g = group](Database& d) {
          Facts out;
          Statement& s = d.prepared(
              "SELECT s.part_no, s.message_id, s.artnum, s.bytes FROM segments s JOIN files f ON f.id = s.file_id "
              "WHERE f.group_id = ? ORDER BY s.part_no");
          s.bindInt(1, g);
          while (s.step()) out.emplace_back(s.columnInt(0), s.columnRawText(1), s.columnInt(2), s.columnInt(3));
          s.reset();
          return out;
        }));
        EXPECT_EQ(rows, (Facts{{1, part1, 6, size(0) + 1000}, {2, part2, 2, size(1)}, {3, part3, 4, size(2)}}));
        EXPECT_EQ(texts, (Facts{note2Facts, {7, note1, 4321, 9}}));
      }
    }
    EXPECT_EQ(readNote1(), source(BeachGroup::noteSource(1)));
    if (archives) {
      // Text posts made again from the archive's rows take the newer facts too.
      run(engine->db()->perform(
          [g = group](Database& d) { d.execute("DELETE FROM text_posts WHERE group_id=" + std::to_string(g)); }));
      EXPECT_EQ(run(engine->backfillArchiveText(group)), 2);
      Facts texts;
      for (const auto& post : run(engine->textPosts(group, 100)))
        texts.emplace_back(post.artnum, post.messageID, post.bytes, post.lines);
      std::sort(texts.begin(), texts.end());
      EXPECT_EQ(texts, (Facts{{3, note1, 4321, 9}, {5, note2, note2Size, note2Size < 130 ? 1 : note2Size / 130}}));
    }
    run(engine->shutdown(true));
    engine.reset();
  }
}

// The new number may lie any distance above the stored row: a caching server numbers an
// article anew when its body comes, however many articles came in between. On the archive
// road, rows staged far below the windows and rows of a block sealed far below them are the
// same articles as the lines that carry their message-ids.
TEST_F(EngineRenumberTest, AnArticleFiledAgainFarAboveItsStoredRowIsTheSameArticle) {
  const std::string part1 = "beach.1@beach.invalid", part2 = "beach.2@beach.invalid", part3 = "beach.3@beach.invalid";
  const std::string note1 = "<" + BeachGroup::noteID(1) + ">", note2 = "<" + BeachGroup::noteID(2) + ">";
  const auto size = [&](std::size_t part) { return static_cast<std::int64_t>(beach.parts.at(part).size()); };
  const auto note2Size = static_cast<std::int64_t>(BeachGroup::noteSource(2).size());
  using Facts = std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>>;
  const Stored rows{{1, "<" + part1 + ">"}, {2, "<" + part2 + ">"}, {3, note1}, {4, "<" + part3 + ">"}, {5, note2}};
  const auto note2Facts = std::tuple(std::int64_t{5}, note2, note2Size, note2Size < 130 ? 1 : note2Size / 130);
  data = scratch.file("far-above");
  beach.serve(news, BeachGroup::allPosts);
  ASSERT_EQ(fetchOnRoad(true), Phase::finished());
  const auto before = listed();
  ASSERT_EQ(before.size(), 1u);
  const std::int64_t total = size(0) + size(1) + size(2);
  const auto listedAt = [&](std::int64_t bytes) {
    auto text = before[0];
    const std::string was = ", " + std::to_string(total) + " bytes,";
    if (text.find(was) == std::string::npos) return "no size in " + text;
    return text.replace(text.find(was), was.size(), ", " + std::to_string(bytes) + " bytes,");
  };
  const auto texts = [&] {
    Facts out;
    for (const auto& post : run(engine->textPosts(group, 100)))
      out.emplace_back(post.artnum, post.messageID, post.bytes, post.lines);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto sealedBlocks = [&] {
    const auto row = run(engine->db()->perform([g = group](Database& d) { return d.archiveGroup(g); }));
    std::vector<std::int64_t> ids;
    if (!row) return ids;
    ArchiveStore store(row->path, row->libraryID, group, true);
    for (const auto& info : store.blocks()) ids.push_back(info.id);
    return ids;
  };
  // Farther than the recall looks around the new windows (262,144 numbers).
  constexpr std::int64_t far = 300000;
  // The blocks below the highest number that lie whole below it are sealed.
  const auto sealedBelow = [](std::int64_t high) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 0; ArchiveBlock::lastNumber(id) <= high; ++id) ids.push_back(id);
    return ids;
  };
  struct Step {
    std::string what;
    std::vector<std::tuple<std::int64_t, std::int64_t, testsupport::FakeNNTPServer::Refiled>> moves;
    std::vector<std::int64_t> sealedBefore;
    std::int64_t listedBytes;
    std::vector<ArchiveStore::Refiled> refiled;
    Facts texts;
  };
  const std::vector<Step> steps{
      {"rows staged just below the new windows", {{1, far, {size(0) + 1000, 77}}, {3, far + 1, {4321, 9}}}, {},
       total + 1000, {{1, size(0) + 1000, 77}, {3, 4321, 9}}, {{3, note1, 4321, 9}, note2Facts}},
      {"rows sealed far below the new windows", {{2, 2 * far, {size(1) + 500, 55}}}, sealedBelow(far + 1),
       total + 1500, {{1, size(0) + 1000, 77}, {2, size(1) + 500, 55}, {3, 4321, 9}},
       {{3, note1, 4321, 9}, note2Facts}},
      {"nothing moved", {}, sealedBelow(2 * far),
       total + 1500, {{1, size(0) + 1000, 77}, {2, size(1) + 500, 55}, {3, 4321, 9}},
       {{3, note1, 4321, 9}, note2Facts}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& [from, to, refiled] : step.moves) news.renumber(BeachGroup::name, from, to, refiled);
    ASSERT_EQ(sealedBlocks(), step.sealedBefore);
    const auto p = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
    EXPECT_EQ(p.phase, Phase::finished());
    EXPECT_EQ(std::tuple(p.counts.stored, p.counts.newSets, p.counts.textPosts), std::tuple(0, 0, 0));
    EXPECT_EQ(listed(), (std::vector<std::string>{listedAt(step.listedBytes)}));
    EXPECT_EQ(archived(), rows);
    EXPECT_EQ(refiled(), step.refiled);
    EXPECT_EQ(texts(), step.texts);
  }
  run(engine->shutdown(true));
  engine.reset();
}

}  // namespace
}  // namespace plimsa
