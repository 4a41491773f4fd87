// Hostile set names and posters in the set list, and a hostile subject and poster in the
// article pane. Each cell and header line paints one line of plain text without
// bidirectional controls, and the tool tips show the names as written.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>

#include <memory>

#include "core/headers/PosterParts.h"
#include "ui/model/reader/ArticleStandIn.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/HostileTexts.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/center/ArticlePane.h"
#include "ui/views/center/BrowserTableKit.h"
#include "ui/views/center/BrowserTableModel.h"

namespace plimsa::ui::test {
namespace {

class HostileCenterTest : public BrowserTableKit {};

TEST_F(HostileCenterTest, TheSetListPaintsEachNameAndPosterOnOneLine) {
  make();
  const auto texts = hostileTextsAndALongName();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SetRow set = makeSet(static_cast<std::int64_t>(i + 1));
    set.name = texts[i].text;
    set.poster = texts[i].text + " <poster@example.invalid>";
    source->list.push_back(set);
  }
  run(browser().open(source, 1, std::nullopt));
  BrowserTable table;
  table.bind(model);
  showWithRows(table, static_cast<int>(texts.size()));
  // Room for the whole of each short name and poster.
  const int name = static_cast<int>(BrowserColumn::name);
  const int poster = static_cast<int>(BrowserColumn::poster);
  table.resize(1700, table.height());
  table.table()->horizontalHeader()->resizeSection(name, 700);
  table.table()->horizontalHeader()->resizeSection(poster, 600);
  settleAll();
  expectShownAsText(table, "set list");
  auto* rows = table.rows();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Hostile& hostile = texts[i];
    const int row = static_cast<int>(i);
    expectShownSentence(rows->data(rows->index(row, name), Qt::DisplayRole).toString(), "", hostile, "");
    // The poster's name as the poster's parts give it (quotes and the address taken off).
    const Hostile posterName{hostile.what, PosterParts::parse(hostile.text + " <poster@example.invalid>").name,
                             ShownText::line(PosterParts::parse(hostile.text + " <poster@example.invalid>").name)};
    expectShownSentence(rows->data(rows->index(row, poster), Qt::DisplayRole).toString(), "", posterName, "");
    const QString tip = rows->data(rows->index(row, name), Qt::ToolTipRole).toString();
    expectPlainToolTip(tip, hostile.what);
    EXPECT_EQ(tip, plainToolTip(rows->data(rows->index(row, name), Qt::DisplayRole).toString())) << hostile.what;
  }
  // Every row paints its cells on one baseline, none holding a hidden character.
  const auto painted = PaintedTexts::of(*table.table()->viewport());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QRect band = table.table()->visualRect(rows->index(static_cast<int>(i), 0));
    std::vector<PaintedTexts::Item> inRow;
    for (const auto& item : painted) {
      if (item.at.y() >= band.top() && item.at.y() <= band.bottom()) inRow.push_back(item);
    }
    ASSERT_GE(inRow.size(), 2u) << texts[i].what;
    EXPECT_TRUE(onOneLine(inRow)) << texts[i].what << ": " << paintedStrings(inRow).join('|').toStdString();
    const QString nameShown = inRow.front().text;
    if (texts[i].text.size() < 1000) {
      EXPECT_EQ(nameShown.toStdString(), texts[i].shown) << texts[i].what;
    } else {
      EXPECT_TRUE(nameShown.startsWith(QStringLiteral("photo")) && nameShown.endsWith(QStringLiteral(".exe")))
          << "the middle of a long name gives way";
    }
  }
}

class HostileArticleTest : public ViewTest {
 protected:
  std::shared_ptr<ArticleStandIn> standIn = std::make_shared<ArticleStandIn>();
};

TEST_F(HostileArticleTest, TheArticlePaneShowsSubjectAndPosterAsWritten) {
  make();
  ArticlePane pane;
  pane.resize(700, 500);
  pane.bind(model);
  pane.show();
  for (const auto& hostile : hostileTextsAndALongName()) {
    TextPost post;
    post.artnum = 42;
    post.date = 1'700'000'000;
    post.subject = hostile.text;
    post.poster = hostile.text + " <ann@example.com>";
    post.messageID = "h42@test";
    post.bytes = 100;
    // Header lines end at line breaks: the hostile text's own breaks go into the subject as
    // the folding of a header would.
    std::string subject = hostile.text;
    for (char& c : subject) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    standIn->articles[post.messageID] =
        article({"Subject: " + subject, "From: " + subject + " <ann@example.com>", "Newsgroups: alt.talk"}, "Body.\r\n");
    run(model->reader()->open(ReaderModel::Source::ofText(post, 1), standIn));
    settle();
    ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::shown) << hostile.what;
    const auto painted = expectShownAsText(pane, hostile.what);
    expectShownSentence(pane.title()->text(), "", hostile, "");
    const auto title = PaintedTexts::of(*pane.title());
    EXPECT_TRUE(onOneLine(title)) << hostile.what;
    EXPECT_EQ(paintedStrings(title).join(QString()), pane.title()->shownText()) << hostile.what;
    for (QLabel* label : pane.shortHeaders()->findChildren<QLabel*>()) {
      EXPECT_FALSE(holdsUnsafe(label->text())) << hostile.what;
      EXPECT_FALSE(label->text().contains(QLatin1Char('\n'))) << hostile.what;
    }
  }
}

}  // namespace
}  // namespace plimsa::ui::test
