// What a download's row and a picture's preview say when the built-in server answers with a
// caching server's notice in an article's place, or has none of a file's articles: over a
// real engine, the server's words quoted, the missing files named missing, and the row's
// counts agreeing with the failure line beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/BeachGroup.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/PostedNZB.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/views/ViewTest.h"
#include "ui/views/downloads/DownloadRowView.h"

namespace plimsa::ui::test {
namespace {

using Fault = testsupport::FakeNNTPServer::Fault;

constexpr const char* kNotice =
    "[ Leafnode: ]\r\n[ This article is marked for download. ]\r\n[ It arrives with the next fetch. ]\r\n";
constexpr const char* kQuoted =
    "The server sent a notice instead of the article: \u201C[ Leafnode: ] [ This article is marked for download. ] "
    "[ It arrives with the next fetch. ]\u201D.";

class ServerNoticeTextsTest : public ViewTest {
 protected:
  LocaleScope english{"en_US"};

  // The parts of the file an NZB of `name` lists, as the built-in server holds them.
  static std::string partID(const std::string& name, int part) {
    return name + "." + std::to_string(part) + "@test.invalid";
  }

  // Imports the NZB, lets the download and its post-processing end, and gives the row.
  DownloadRow downloaded(const std::string& path) {
    const auto id = run(model->importNZB(path, false));
    if (!id) throw std::runtime_error("not imported: " + model->alert.peek().value_or(""));
    run(engine().resume(*id));
    run(engine().waitForPostProcessing(*id));
    loop.until(
        [&] {
          const auto row = model->downloads()->row(*id);
          return row && row->stage == PostStage::finishedWithProblem &&
                 (row->filesDamaged + row->filesFailed == 0 || model->downloads()->failureLines().count(*id));
        },
        "the finished row and its failure line in the list");
    return *model->downloads()->row(*id);
  }

  DownloadRowView::Content contentOf(const DownloadRow& row) {
    return DownloadRowView::contentOf(row, {}, {}, model->downloads()->failureLines());
  }

  static std::vector<std::string> texts(const DownloadRowView::Content& content) {
    std::vector<std::string> out;
    for (const auto& note : content.notes) out.push_back(note.text);
    return out;
  }
};

// A file of three parts whose middle one came as the notice: the row counts it as the
// failed file the line beside it names, with the notice's words as its sentence.
TEST_F(ServerNoticeTextsTest, AFileWithANoticeForAPartIsCountedAsTheFailedFileItIs) {
  started();
  const auto path = postedNZB("clip.bin", 30000);
  news.setFault(Fault::notice(kNotice), partID("clip.bin", 2));
  const auto row = downloaded(path);
  const auto content = contentOf(row);
  const std::string dot = DownloadRowView::separator;
  EXPECT_EQ(content.counts, "Done, with a problem" + dot + "0 of 1 files" + dot + byteCountText(approximateFileBytes(row.bytesDone)) +
                                " of " + byteCountText(approximateFileBytes(row.bytesTotal)) + dot + "1 failed");
  EXPECT_EQ(texts(content), (std::vector<std::string>{"1 file failed: 1 answered with a notice", kQuoted}));
}

// A download none of whose files the server has: said missing, not damaged.
TEST_F(ServerNoticeTextsTest, ADownloadWhoseFilesAreAllMissingSaysSo) {
  started();
  const struct Case {
    std::vector<std::string> names;
    std::string sentence;
  } cases[] = {{{"gone.bin"}, "1 file is missing on the server."},
               {{"gone.part1.bin", "gone.part2.bin"}, "2 files are missing on the server."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    const auto path = postedNZBOf(news, scratch.path(), c.names.front(), c.names, 20000);
    for (const auto& name : c.names)
      for (int part = 1; part <= 2; ++part) news.setFault(Fault::missing(), partID(name, part));
    const auto row = downloaded(path);
    EXPECT_EQ(row.stageMessage, c.sentence);
    const auto content = contentOf(row);
    const std::string failed = std::to_string(c.names.size());
    EXPECT_EQ(texts(content), (std::vector<std::string>{
                                  (c.names.size() == 1 ? "1 file failed" : failed + " files failed") +
                                      std::string(": ") + failed + " missing on the server",
                                  c.sentence}));
  }
}

// A picture whose part is the server's notice: the preview quotes the server, as the
// download does, instead of saying it could not be decoded.
TEST_F(ServerNoticeTextsTest, APreviewOfANoticeQuotesTheServer) {
  plimsa::test::BeachGroup beach;
  beach.serve(news, plimsa::test::BeachGroup::allPosts);
  news.setFault(Fault::notice(kNotice), "beach.2@beach.invalid");
  auto& m = started();
  run(m.addGroup(plimsa::test::BeachGroup::name));
  const auto group = std::find_if(m.groups().begin(), m.groups().end(), [](const GroupRow& row) {
                       return row.name == plimsa::test::BeachGroup::name;
                     })->id;
  run(m.select(SidebarItem::ofGroup(group), false));
  m.update();
  run(m.waitForAllRefreshes());
  run(m.preview(onlySetOf(group)));
  run(m.preview()->settle());
  EXPECT_EQ(m.preview()->state(), PreviewModel::State::message(kQuoted));
}

}  // namespace
}  // namespace plimsa::ui::test
