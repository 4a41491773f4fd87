// Hostile titles, folders and failed-file names through the downloads' views: the rows of
// Downloads and Saved, the flash over the list, the failed-files sheet and the combine
// sheet's folder. Each paints its titles on one line, as plain text without bidirectional
// controls, the long name cut in its middle so that its extension shows.
#include <gtest/gtest.h>

#include <QListWidget>

#include <functional>
#include <memory>

#include "ui/views/text/ElidedLabel.h"
#include "ui/views/HostileTexts.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/downloads/CombineSheet.h"
#include "ui/views/downloads/DownloadsBar.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/views/downloads/DownloadsViewKit.h"
#include "ui/views/downloads/FailedFilesSheet.h"
#include "ui/views/downloads/SavedView.h"

namespace plimsa::ui::test {
namespace {

// Whether one painted string shows `hostile` as one line: the whole of it, or for the long
// name its beginning and its extension around a cut.
bool paintsHostile(const std::vector<PaintedTexts::Item>& painted, const Hostile& hostile) {
  const QString shown = QString::fromStdString(hostile.shown);
  for (const auto& item : painted) {
    if (hostile.text.size() < 1000 ? item.text == shown
                                   : item.text.startsWith(QStringLiteral("photo")) &&
                                         item.text.endsWith(QStringLiteral(".exe")) &&
                                         item.text.contains(QStringLiteral("\u2026"))) {
      return true;
    }
  }
  return false;
}

class HostileDownloadsTest : public DownloadsViewKit {
 protected:
  // A list view over the model, on screen, checked as shown text (and by `also`); what it
  // painted.
  template <class View>
  std::vector<PaintedTexts::Item> paintedList(const std::string& where,
                                              const std::function<void(View&)>& also = {}) {
    View view;
    view.resize(900, 1400);
    view.bind(model);
    view.show();
    settle();
    if (also) also(view);
    return expectShownAsText(view, where);
  }
};

TEST_F(HostileDownloadsTest, DownloadRowsPaintTheirTitlesOnOneLine) {
  attachFake();
  const auto texts = hostileTextsAndALongName();
  std::vector<DownloadRow> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(download(static_cast<std::int64_t>(i + 1), DownloadState::running, texts[i].text));
  }
  arrive(rows);
  const auto painted = paintedList<DownloadsView>("downloads", [](DownloadsView& view) {
    for (int row = 0; row < view.rows()->rowCount(); ++row) {
      EXPECT_FALSE(holdsUnsafe(view.rows()->data(view.rows()->index(row), Qt::DisplayRole).toString()));
    }
  });
  for (const auto& hostile : texts) EXPECT_TRUE(paintsHostile(painted, hostile)) << hostile.what;
}

TEST_F(HostileDownloadsTest, SavedRowsPaintTheirTitlesAndPlacesOnOneLine) {
  attachFake();
  const auto texts = hostileTextsAndALongName();
  std::vector<SavedRow> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(savedRow(static_cast<std::int64_t>(i + 1), texts[i].text, "/downloads/" + texts[i].text));
  }
  savedArrive(rows);
  const auto painted = paintedList<SavedView>("saved");
  for (const auto& hostile : texts) EXPECT_TRUE(paintsHostile(painted, hostile)) << hostile.what;
}

TEST_F(HostileDownloadsTest, TheFlashNamesAFileOnOneLine) {
  DownloadsBarNote note;
  note.resize(600, 24);
  note.bind(model);
  settle();
  for (const auto& hostile : hostileTextsAndALongName()) {
    downloads().say("\u201C" + hostile.text + "\u201D is in Downloads already.");
    settle();
    expectShownAsText(note, hostile.what);
    expectShownSentence(note.text()->text(), "\u201C", hostile, "\u201D is in Downloads already.");
    EXPECT_EQ(note.text()->toolTip(), plainToolTip(note.text()->text())) << hostile.what;
    const auto painted = PaintedTexts::of(*note.text());
    EXPECT_TRUE(onOneLine(painted)) << hostile.what;
    EXPECT_EQ(paintedStrings(painted).join(QString()), note.text()->shownText()) << hostile.what;
  }
}

TEST_F(HostileDownloadsTest, TheFailedFilesSheetShowsNamesAsWritten) {
  attachFake();
  auto row = finished(7, PostStage::finishedWithProblem, 2);
  row.title = "Holiday \u202Egpj.exe";
  arrive({row});
  const auto texts = hostileTextsAndALongName();
  std::vector<FailedFile> files;
  for (const auto& hostile : texts) {
    FailedFile file;
    file.id = static_cast<std::int64_t>(files.size() + 1);
    file.name = hostile.text;
    file.totalParts = 40;
    file.missingParts = 5;
    files.push_back(file);
  }
  fake->reports[7] = FailureReport{files, 1};
  QWidget window;
  FailedFilesSheet sheet(model, row, false, [] {}, [](const RepairSearch&) {}, &window);
  sheet.show();
  settle();
  ASSERT_TRUE(sheet.report());
  EXPECT_EQ(sheet.title()->text().toStdString(), "Failed files in \u201cHoliday gpj.exe\u201d");
  const auto painted = expectShownAsText(sheet, "failed files");
  // The name lines are the sheet's only widgets of that name.
  const auto names = sheet.findChildren<QWidget*>(QStringLiteral("FailedFileName"));
  ASSERT_EQ(static_cast<std::size_t>(names.size()), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Hostile& hostile = texts[i];
    auto* name = static_cast<ElidedLabel*>(names[static_cast<qsizetype>(i)]);
    expectShownSentence(name->text(), "", hostile, "");
    const auto line = PaintedTexts::of(*name);
    EXPECT_TRUE(onOneLine(line)) << hostile.what;
  }
}

TEST_F(HostileDownloadsTest, TheCombineSheetShowsAFolderAsWritten) {
  attachFake();
  arrive({finished(1), finished(2)});
  for (const auto& hostile : hostileTextsAndALongName()) {
    downloads().startCombine({1, 2});
    QWidget window;
    CombineSheet sheet(model, &window);
    sheet.chooseFolder = [&](std::optional<std::string>, std::string) -> Task<std::optional<std::string>> {
      co_return "/media/" + hostile.text;
    };
    sheet.show();
    settle();
    sheet.chooseButton()->click();
    settle();
    expectShownAsText(sheet, hostile.what);
    expectShownSentence(sheet.insidePath()->text(), "/media/", hostile, "");
    EXPECT_EQ(sheet.insidePath()->toolTip(), plainToolTip(sheet.insidePath()->text())) << hostile.what;
    downloads().cancelCombine();
    settle();
  }
}

}  // namespace
}  // namespace plimsa::ui::test
