// The article pane: the thread lines (five answers and a line for the rest, "1 answer:",
// nothing for a lone post), the text put in only when its revision changes, Escape and the
// close button closing the reader, and the phases' screens with their controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolButton>

#include "core/article/ArticleWords.h"
#include "core/net/door/DoorError.h"
#include "ui/model/reader/ArticleStandIn.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/StyledText.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/ArticlePane.h"
#include "ui/views/center/ArticleTextView.h"
#include "ui/views/center/ThreadLines.h"

namespace plimsa::ui::test {
namespace {

TextPost paneReply(std::int64_t artnum, const std::string& subject) {
  TextPost post;
  post.artnum = artnum;
  post.date = 1'700'000'000 + artnum;
  post.subject = subject;
  post.poster = "Ann Example <ann@example.com>";
  post.messageID = "r" + std::to_string(artnum) + "@test";
  return post;
}

StyledText paneText(const std::string& body) {
  StyledText text;
  text.append(body, StyledText::Font::body, StyledText::Colour::label);
  return text;
}

TEST(ThreadLinesTest, FiveAnswersAreListedAndTheRestCounted) {
  widgetApplication();
  ThreadLines lines;
  ArticleThread thread;
  for (int i = 1; i <= 7; ++i) thread.replies.push_back(paneReply(i, "Re: topic " + std::to_string(i)));
  lines.setThread(thread, 1'700'000'100);
  const QStringList shown = lines.lines();
  // One heading, five answers and one closing line make 7. The closing line counts what is left, 7
  // - 5 = 2.
  ASSERT_EQ(shown.size(), 7) << shown.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(shown[0], "7 answers:");
  // The poster's address is dropped from the line. Only the start is compared, so the text after
  // the comma is left open.
  EXPECT_TRUE(shown[1].startsWith(QStringLiteral("\u201cRe: topic 1\u201d by Ann Example, "))) << shown[1].toStdString();
  EXPECT_EQ(lines.links().size(), 5);
  EXPECT_EQ(shown[6], "and 2 more");

  thread.replies.resize(5);
  // The same widget is given one thread after another, so setThread must replace its lines, not
  // add to them. Five answers give 1 + 5 = 6 lines.
  lines.setThread(thread, 1'700'000'100);
  EXPECT_EQ(lines.lines().size(), 6) << "five answers, no closing line";
  EXPECT_NE(lines.lines().back(), "and 0 more");

  thread.replies.resize(1);
  thread.parent = paneReply(100, "Topic");
  lines.setThread(thread, 1'700'000'100);
  const QStringList one = lines.lines();
  // The parent's line, the heading and the single answer.
  ASSERT_EQ(one.size(), 3);
  EXPECT_EQ(one[0], "In reply to \u201cTopic\u201d by Ann Example");
  EXPECT_EQ(one[1], "1 answer:");
  TextPost read;
  lines.onRead = [&](const TextPost& post) { read = post; };
  // With a parent present its link comes first, before the answers. Number 100 tells it from the
  // remaining answer, which has number 1.
  lines.links().front()->click();
  EXPECT_EQ(read.artnum, 100) << "the parent's link reads the parent";

  // No parent and no answers, but the flag is set: the notice must stand alone, as the whole list
  // is compared.
  lines.setThread(ArticleThread{std::nullopt, true, {}}, 0);
  EXPECT_EQ(lines.lines(), QStringList{QString::fromUtf8(ArticleWords::earlierMissing)});
  lines.setThread(ArticleThread{}, 0);
  EXPECT_TRUE(lines.isHidden()) << "a lone post shows nothing";
  EXPECT_TRUE(lines.lines().isEmpty());
  lines.setThread(std::nullopt, 0);
  EXPECT_TRUE(lines.isHidden());
}

TEST(ArticleTextViewTest, TheSameRevisionKeepsSelectionAndScroll) {
  widgetApplication();
  ArticleTextView view;
  view.resize(300, 120);
  std::string body;
  // Far more lines than a view 120 points high can show, so the scroll bar has a range and half
  // its maximum is a place other than the top.
  for (int i = 0; i < 200; ++i) body += "Line " + std::to_string(i) + " of a long article.\n";
  // Before the first apply the revision is -1, so that even revision 0 counts as new.
  EXPECT_EQ(view.seen(), -1);
  EXPECT_TRUE(view.apply(paneText(body), 3));
  // The expression takes off the last newline and puts it back, so it equals body: the closing
  // newline must survive as an empty last line.
  EXPECT_EQ(view.toPlainText().toStdString(), body.substr(0, body.size() - 1) + "\n");
  QTextCursor cursor(view.document());
  cursor.setPosition(10);
  cursor.setPosition(20, QTextCursor::KeepAnchor);
  view.setTextCursor(cursor);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
  const int scroll = view.verticalScrollBar()->value();

  // The text differs on purpose. The revision alone decides, so the new text is turned away and
  // the reader's selection and place stay untouched.
  EXPECT_FALSE(view.apply(paneText("Another text"), 3));
  EXPECT_EQ(view.textCursor().selectionStart(), 10);
  EXPECT_EQ(view.textCursor().selectionEnd(), 20);
  EXPECT_EQ(view.verticalScrollBar()->value(), scroll);

  // A new revision replaces the document, and with it go the selection and the scroll place.
  EXPECT_TRUE(view.apply(paneText("Another text"), 4));
  EXPECT_EQ(view.toPlainText(), "Another text");
  EXPECT_FALSE(view.textCursor().hasSelection());
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_EQ(view.accessibleName(), "Article text");
}

TEST(ArticleTextViewTest, MarkupInAnArticleIsShownAsWritten) {
  widgetApplication();
  ArticleTextView view;
  view.apply(paneText("<b>not bold</b> &amp;"), 0);
  // The entity must stay as its five characters; a view that took the text for HTML would show a
  // lone ampersand and lose the tags.
  EXPECT_EQ(view.toPlainText(), "<b>not bold</b> &amp;");
}

class ArticlePaneTest : public ViewTest {
 protected:
  std::shared_ptr<ArticleStandIn> standIn = std::make_shared<ArticleStandIn>();

  TextPost post(std::int64_t bytes = 100) {
    TextPost p = paneReply(42, "Hello there");
    p.bytes = bytes;
    standIn->articles[p.messageID] =
        article({"Subject: Hello there", "From: Ann <ann@example.com>", "Newsgroups: alt.talk"}, "Body.\r\n");
    return p;
  }
  void open(const TextPost& p) { run(model->reader()->open(ReaderModel::Source::ofText(p, 1), standIn)); }
};

TEST_F(ArticlePaneTest, AShownArticleWithItsThreadAndEscapeCloses) {
  make();
  ArticleThread thread;
  for (int i = 1; i <= 7; ++i) thread.replies.push_back(paneReply(i, "Re: Hello " + std::to_string(i)));
  standIn->threadAnswer = thread;
  ArticlePane pane;
  pane.bind(model);
  open(post());
  settle();
  ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::shown);
  // In this phase the screen is the text view itself; for the question and the failure it is a
  // widget that holds their controls.
  EXPECT_EQ(pane.phaseScreen(), pane.text());
  EXPECT_EQ(pane.title()->text(), "Hello there");
  EXPECT_TRUE(pane.allHeaders()->isEnabled());
  EXPECT_TRUE(pane.raw()->isEnabled());
  EXPECT_TRUE(pane.shortHeaders()->isVisibleTo(&pane));
  EXPECT_TRUE(pane.thread()->isVisibleTo(&pane));
  EXPECT_EQ(pane.thread()->links().size(), 5);
  EXPECT_EQ(pane.thread()->lines().back(), "and 2 more");
  EXPECT_TRUE(pane.text()->toPlainText().contains(QStringLiteral("Body.")));
  const std::int64_t seen = pane.text()->seen();
  // A turn in which nothing changed must not put the text in again, or a selection would be lost
  // while reading.
  settle();
  EXPECT_EQ(pane.text()->seen(), seen);

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The key goes to the text view, not to the pane, so the view must not keep Escape to itself.
  // The reader is closed before sendEvent returns, while the pane's controls are checked after a
  // settle.
  QCoreApplication::sendEvent(pane.text(), &escape);
  EXPECT_FALSE(model->reader()->isOpen()) << "Escape in the text closes the reader";
  settle();
  EXPECT_FALSE(pane.allHeaders()->isEnabled());
  EXPECT_FALSE(pane.thread()->isVisibleTo(&pane));

  open(post());
  settle();
  pane.closeButton()->click();
  EXPECT_FALSE(model->reader()->isOpen());
  EXPECT_EQ(pane.closeButton()->toolTip(), "Close the article");
}

TEST_F(ArticlePaneTest, ALargeArticleAsksAndAFailedOneOffersToTryAgain) {
  make();
  ArticlePane pane;
  pane.bind(model);
  const TextPost large = post(2'000'000);
  open(large);
  settle();
  ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::ask);
  EXPECT_EQ(pane.phaseScreen()->isAncestorOf(pane.askButton()), true);
  EXPECT_EQ(pane.askText()->text().toStdString(), ArticleWords::large(2'000'000));
  EXPECT_EQ(pane.askButton()->text().toStdString(), ArticleWords::loadSize(2'000'000));
  EXPECT_FALSE(pane.allHeaders()->isEnabled());
  EXPECT_FALSE(pane.thread()->isVisibleTo(&pane));

  // Opened from the question of the large post, with the same message id but a small size, so the
  // reader goes on to read and meets the failure.
  standIn->readFailure = std::make_exception_ptr(PlimsaError::invalid("The article could not be read."));
  open(post());
  settle();
  ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::failed);
  EXPECT_EQ(pane.failedText()->text().toStdString(), model->reader()->phase().text);
  // The sentence can carry words from outside, so it must not be read as markup.
  EXPECT_EQ(pane.failedText()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(pane.raw()->isEnabled());
}

// The sentence of an article the server did not give, with the server's answer in brackets,
// wraps whole over "Try again" at the pane's sizes, in both looks. (A centred wrapping label
// took the height of one line and the answer came out cut: "…try again. (The".)
TEST_F(ArticlePaneTest, AFailedArticlesSentenceIsShownWhole) {
  make();
  const SnapshotLook look;
  standIn->readFailure = std::make_exception_ptr(DoorError::closed());
  open(post());
  settle();
  ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::failed);
  // rfind with position 0 looks at the start only, so this checks that the text begins with the
  // sentence and an opening bracket.
  ASSERT_EQ(model->reader()->phase().text.rfind(std::string(ArticleWords::noServer) + " (", 0), 0u)
      << model->reader()->phase().text;
  for (const QSize size : {QSize(560, 320), QSize(900, 420)}) {
    for (const SnapshotAppearance& appearance : snapshotAppearances) {
      SCOPED_TRACE(std::to_string(size.width()) + " " + appearance.label);
      // A new pane is bound after the reader has failed, so binding must bring it to the present
      // phase without a further change.
      auto* pane = new ArticlePane();
      pane->bind(model);
      const auto host = SnapshotDrawing::host(pane, size, appearance, true);
      settle();
      // Laid out after settle, when the sentence is in its label; measured earlier, the label
      // could have the height of another text.
      SnapshotDrawing::layOut(host.get());
      ASSERT_EQ(pane->phaseScreen()->isAncestorOf(pane->failedText()), true);
      EXPECT_EQ(pane->failedText()->text().toStdString(), model->reader()->phase().text);
      // The findings are joined into one string, so a failure prints them together instead of a
      // bare count.
      QStringList lines;
      for (const LayoutFinding& finding : LayoutCheck::findings(host.get()))
        lines << finding.widget + ": " + finding.fault;
      EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), "");
    }
  }
}

// At the reader's least width the title has its room: the whole of a short one, and a long
// one cut in the middle with the whole in its tool tip, never a stub beside the check boxes.
TEST_F(ArticlePaneTest, TheTitleHasItsRoomInANarrowPane) {
  make();
  const SnapshotLook look;
  for (const std::string subject :
       {"Hello there", "Re: A rather long subject line about the weekly binaries and their missing parts"}) {
    TextPost p = post();
    p.subject = subject;
    // An article of its own, so that the reader opens it rather than keeping the last one.
    p.artnum = 42 + static_cast<std::int64_t>(subject.size());
    p.messageID = std::to_string(p.artnum) + "@test";
    // post() stored its article under the old id, so the changed post needs an entry under the new
    // one.
    standIn->articles[p.messageID] =
        article({"Subject: " + subject, "From: Ann <ann@example.com>", "Newsgroups: alt.talk"}, "Body.\r\n");
    open(p);
    settle();
    ASSERT_EQ(model->reader()->phase().kind, ReaderModel::Phase::Kind::shown);
    for (const SnapshotAppearance& appearance : snapshotAppearances) {
      SCOPED_TRACE(subject + " " + appearance.label);
      auto* pane = new ArticlePane();
      pane->bind(model);
      const auto host = SnapshotDrawing::host(pane, QSize(420, 360), appearance, true);
      settle();
      SnapshotDrawing::layOut(host.get());
      // The label keeps the whole subject as its text even where the drawing is cut, so this holds
      // at 420 points too.
      ASSERT_EQ(pane->title()->text().toStdString(), subject);
      EXPECT_TRUE(pane->title()->toolTip().contains(QString::fromStdString(subject)));
      QStringList lines;
      for (const LayoutFinding& finding : LayoutCheck::findings(host.get()))
        lines << finding.widget + ": " + finding.fault;
      EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), "");
      // The title must not win its room by hiding the two check boxes.
      EXPECT_TRUE(pane->allHeaders()->isVisibleTo(pane));
      EXPECT_TRUE(pane->raw()->isVisibleTo(pane));
    }
  }
}

}  // namespace
}  // namespace plimsa::ui::test
