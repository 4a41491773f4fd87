// The set card: its fixed size, size line and spoken label, the name in two plain lines, the
// gone mark's colours, the repair mark's help, the kind label only over a picture, the focus
// ring; the file card's parts count, size and help texts; the card picture's centred crop;
// and the count of cards on screen told to the card-picture model.
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "core/db/LibraryRows.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Words.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/CardPictureView.h"
#include "ui/views/cards/CardsOnScreen.h"
#include "ui/views/cards/CardsPaint.h"
#include "ui/views/cards/FileCard.h"
#include "ui/views/cards/SetCard.h"

namespace plimsa::ui::test {
namespace {

// Builds a set with nothing missing: every file complete and 10 of 10 parts seen. Tests then
// change single fields, so a mark or colour that appears comes from the changed field.
SetRow setOf(std::string name, std::int64_t bytes, std::int64_t files) {
  SetRow set;
  set.id = 7;
  set.name = std::move(name);
  set.bytes = bytes;
  set.filesSeen = files;
  set.fileTotal = files;
  set.filesComplete = files;
  set.partsSeen = 10;
  set.partsTotal = 10;
  return set;
}

// A bitmap of one colour.
Bitmap solid(int width, int height, QRgb colour) {
  // Allocated as 32-bit values so that each pixel is aligned and can be written whole. The bitmap
  // only knows bytes, hence the casts here and in the deleter.
  auto* pixels = new std::uint32_t[static_cast<std::size_t>(width * height)];
  std::fill(pixels, pixels + width * height, colour);
  Bitmap bitmap;
  bitmap.pixels = std::shared_ptr<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pixels),
                                                      [](const std::uint8_t* p) {
                                                        // The array was made with new[] of 32-bit values, so
                                                        // it has to be released through that same type. The
                                                        // default deleter of the byte pointer would not
                                                        // match.
                                                        delete[] reinterpret_cast<const std::uint32_t*>(p);
                                                      });
  bitmap.width = width;
  bitmap.height = height;
  // Rows follow each other without padding, four bytes to a pixel.
  bitmap.bytesPerRow = width * 4;
  return bitmap;
}

TEST(SetCardTest, SizeLineAndSpokenLabel) {
  // The expected texts are written with English number formatting, so the locale is fixed for the
  // length of the test.
  LocaleScope english("en_US");
  struct Case {
    std::int64_t bytes, files;
    const char* line;
  };
  // Sizes are shown as 97/100 of the byte count, and the unit is chosen after that. 1055 gives
  // 1023.35 and stays in bytes, while 1056 gives 1024.32 and becomes 1 KB. The file count is
  // singular for 1 only, and 2500 carries no thousands separator.
  const Case cases[] = {
      {1'288'490'189, 12, "about 1.16 GB \u00B7 12 files"},
      {1'055, 1, "about 1023 B \u00B7 1 file"},
      {1'056, 0, "about 1 KB \u00B7 0 files"},
      {1'056, 2'500, "about 1 KB \u00B7 2500 files"},
      // Past the 64-bit range once multiplied by 97: no overflow, no negative size.
      {std::numeric_limits<std::int64_t>::max(), 3, nullptr},
  };
  for (const auto& c : cases) {
    const std::string line = SetCard::sizeLine(setOf("x", c.bytes, c.files));
    if (c.line) {
      EXPECT_EQ(line, c.line) << c.bytes;
    } else {
      // The exact text for the largest count is left open. An overflow in the multiplication would
      // show as a minus sign, and that is what is looked for.
      EXPECT_EQ(line.find('-'), std::string::npos) << line;
    }
  }
  SetRow holiday = setOf("Holiday pictures", 1'288'490'189, 12);
  holiday.partsSeen = 85;
  holiday.partsTotal = 100;
  EXPECT_EQ(SetCard::accessibleLabel(holiday), "Holiday pictures, about 1.16 GB \u00B7 12 files, 85 % complete");
  // Every part seen is now gone, yet the label must still say 85 %, because it is built from the
  // parts seen and the total.
  holiday.goneParts = 85;
  EXPECT_EQ(SetCard::accessibleLabel(holiday), "Holiday pictures, about 1.16 GB \u00B7 12 files, 85 % complete")
      << "built the same way when the set is gone";
}

TEST(SetCardTest, AlwaysOneSizeWithTheNameInTwoPlainLines) {
  const QFont base = widgetApplication().font();
  EXPECT_EQ(SetCard::width, 180);
  EXPECT_EQ(SetCard::height, 236);
  const SetCard shortName(setOf("<b>Short</b>", 10, 1), base);
  EXPECT_EQ(shortName.nameLines(), QStringList{"<b>Short</b>"}) << "markup from a server stays text";
  EXPECT_GE(shortName.nameRect().height(), SetCard::leastNameHeight);

  // Three words of 40 letters are 122 characters with the spaces, far more than two lines of a 180
  // wide card can hold, so the cut is certain.
  const SetCard longName(setOf(std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(40, 'c'), 10, 1),
                         base);
  ASSERT_EQ(longName.nameLines().size(), 2);
  EXPECT_TRUE(longName.nameLines().back().endsWith(QChar(0x2026))) << "cut at the end of its second line";
  // The second row starts at the same height under a one-line name as under a two-line one, so
  // cards side by side stay aligned.
  EXPECT_EQ(longName.secondRect().top(), shortName.secondRect().top()) << "rows below stay at one height";
  EXPECT_LE(longName.barRect().bottom(), SetCard::height);

  const SetCard broken(setOf("line one\nline two", 10, 1), base);
  EXPECT_EQ(broken.nameLines(), QStringList{"line one line two"}) << "a server's line breaks are not followed";
}

// Follows the gone state through the second line, its colour and its help text, then the repair
// mark, whose rectangle is empty unless the set has par2 files.
TEST(SetCardTest, GoneMarksRepairMarkAndHelpTexts) {
  const QFont base = widgetApplication().font();
  const QPalette palette = Palette::snapshotLight();
  SetRow partly = setOf("Partly", 1000, 5);
  partly.goneParts = 2;
  partly.goneFiles = 1;
  SetRow whole = setOf("Whole", 1000, 5);
  whole.goneParts = 10;
  struct Case {
    SetRow set;
    bool mark;
    QColor colour;
  };
  // All three sets have 10 parts seen. None gone shows no mark, 2 gone is orange for a partly gone
  // set, and 10 of 10 gone is red.
  const Case cases[] = {{setOf("Kept", 1000, 5), false, Palette::secondaryText(palette)},
                        {partly, true, Palette::orange(palette)},
                        {whole, true, Palette::red(palette)}};
  for (const auto& c : cases) {
    const SetCard card(c.set, base);
    EXPECT_EQ(card.showsGoneMark(), c.mark) << c.set.name;
    if (c.mark) {
      // The mark's text is read through a dereference, so it may be asked for only in this branch,
      // where the set has gone parts.
      EXPECT_EQ(card.secondLine().toStdString(), *Words::goneMark(c.set));
      EXPECT_EQ(SetCard::goneColour(c.set, palette), c.colour) << c.set.name;
      EXPECT_EQ(card.toolTipAt(card.secondRect().center()).toStdString(), Words::goneHelp());
    } else {
      // Without a mark the second line has no help of its own, and the same spot falls back to the
      // card's name.
      EXPECT_EQ(card.toolTipAt(card.secondRect().center()), QStringLiteral("Kept"));
    }
  }
  EXPECT_EQ(SetCard::goneColour(whole, palette), Palette::red(palette));

  SetRow repair = setOf("Repairable", 1000, 5);
  EXPECT_TRUE(SetCard(repair, base).repairRect().isEmpty());
  repair.par2Files = 1;
  const SetCard withRepair(repair, base);
  // The centre of an empty rectangle would prove nothing about the mark's help, so the test stops
  // here if the mark is absent.
  ASSERT_FALSE(withRepair.repairRect().isEmpty());
  EXPECT_EQ(withRepair.toolTipAt(withRepair.repairRect().center()), QStringLiteral("This set has repair files (par2)"));
  EXPECT_EQ(withRepair.toolTipAt(QPointF(90, 60)), QStringLiteral("Repairable")) << "the card's help is its name";
  EXPECT_STREQ(SetCard::repairLabel, "Has repair files");
}

TEST(SetCardTest, TheKindLabelShowsOnlyOverAnArrivedPicture) {
  const QFont base = widgetApplication().font();
  const QPalette palette = Palette::snapshotLight();
  struct Kind {
    FileKind kind;
    const char* text;
    const char* symbol;
  };
  // Both archives and par2 files are labelled as an archive; each other kind has a text and symbol
  // of its own.
  const Kind kinds[] = {{FileKind::other, "Files", "shippingbox"},  {FileKind::picture, "Pictures", "photo"},
                        {FileKind::archive, "Archive", "archivebox"}, {FileKind::par2, "Archive", "archivebox"},
                        {FileKind::audio, "Audio", "waveform"},      {FileKind::video, "Video", "film"},
                        {FileKind::text, "Document", "doc.text"}};
  for (const auto& k : kinds) {
    EXPECT_STREQ(SetCard::kindLabel(k.kind).text, k.text);
    EXPECT_STREQ(SetCard::kindLabel(k.kind).symbol, k.symbol);
  }

  const SetCard card(setOf("Blue", 1000, 1), base);
  const QRgb blue = qRgb(0, 0, 255);
  const auto draw = [&](std::optional<Bitmap> picture, bool focused) {
    // The card is 180 by 236 and is drawn at (5, 5) in a picture of 190 by 246. This leaves a
    // margin of 5 on each side, where the focus ring can be seen.
    return painted(190, 246, [&](QPainter& p) { card.paint(p, QPointF(5, 5), focused, picture, palette); });
  };
  // 400 by 300 has the same 4:3 ratio as the picture frame, so nothing is cut.
  const QImage with = draw(solid(400, 300, blue), false);
  const QImage without = draw(std::nullopt, false);
  // The badge sits in the picture's bottom-left corner, 6 pt in.
  const QPoint badge(5 + 6 + 3, 5 + 135 - 6 - 4);
  EXPECT_TRUE(near(pixelAt(with, 95, 60), QColor(blue), 2)) << "the picture fills its frame";
  EXPECT_FALSE(near(pixelAt(with, badge.x(), badge.y()), QColor(blue), 40)) << "the badge is over the picture";
  EXPECT_FALSE(near(pixelAt(without, badge.x(), badge.y()), QColor::fromRgbF(0, 0, 0, 0.66f), 40))
      << "no badge over the placeholder";

  const QImage focused = draw(std::nullopt, true);
  // The card's top edge is at y = 5, so y = 4 is just outside it and shows only the ring. The
  // slack is wide because the ring need not be painted in the pure highlight colour.
  EXPECT_TRUE(near(pixelAt(focused, 95, 4), palette.color(QPalette::Highlight), 60)) << "the 3 pt ring";
  EXPECT_FALSE(near(pixelAt(without, 95, 4), palette.color(QPalette::Highlight), 60));
}

TEST(CardPictureTest, APictureIsCutEquallyNeverDistorted) {
  struct Case {
    QSizeF image;
    QRectF shown;
  };
  // The frame is 4:3. A height of 150 needs a width of 200, so 400 loses 100 on each side. A width
  // of 300 needs a height of 225, so 600 loses 187.5 at the top and the same at the bottom.
  const Case cases[] = {
      {QSizeF(400, 150), QRectF(100, 0, 200, 150)},   // wider than 4:3: left and right cut
      {QSizeF(300, 600), QRectF(0, 187.5, 300, 225)},  // taller: top and bottom cut
      {QSizeF(360, 270), QRectF(0, 0, 360, 270)},      // the frame's own ratio
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardPictureView::cropOf(c.image, QSizeF(180, 135)), c.shown) << c.image.width() << "x" << c.image.height();
  }
  const Bitmap bitmap = solid(4, 3, qRgb(1, 2, 3));
  const QImage image = CardPictureView::imageOf(bitmap);
  // Comparing addresses proves the sharing, which equal pixel values would not. It also means that
  // the pixels must stay alive for as long as the image is drawn.
  EXPECT_EQ(image.constBits(), bitmap.pixels.get()) << "the view draws the model's pixels without a copy";
  EXPECT_EQ(image.pixel(3, 2), qRgb(1, 2, 3));
}

TEST(FileCardTest, PartsSizeAndHelpTexts) {
  widgetApplication();
  LocaleScope english("en_US");
  struct Case {
    std::int64_t seen, total, bad;
    const char* parts;
    bool red;
    const char* help;
  };
  // The warning and the help text follow different rules. Missing parts change both, but in the
  // third row a single bad part turns the count red while the help still says that all parts are
  // on the server.
  const Case cases[] = {
      {40, 40, 0, "40/40", false, "All parts are on the server"},
      {38, 40, 0, "38/40", true, "Parts are missing on the server"},
      {40, 40, 1, "40/40", true, "All parts are on the server"},
      {1200, 1500, 0, "1200/1500", true, "Parts are missing on the server"},
  };
  for (const auto& c : cases) {
    FileRow file;
    file.partsSeen = c.seen;
    file.totalParts = c.total;
    file.partsBad = c.bad;
    EXPECT_EQ(FileCard::partsText(file), c.parts);
    EXPECT_EQ(FileCard::partsWarn(file), c.red) << c.parts << " bad " << c.bad;
    EXPECT_STREQ(FileCard::partsHelp(file), c.help) << c.parts << " bad " << c.bad;
  }
  FileRow file;
  file.name = "Holiday.Pictures.Part.One.Of.Many.With.A.Very.Long.Name.That.Goes.On.And.On.part01.rar";
  file.subject = "[1/40] \"Holiday.part01.rar\" yEnc (1/40)";
  file.bytes = 1000;
  // 1000 bytes become 970, which is below the step to KB.
  EXPECT_EQ(FileCard::sizeText(file), "970 B") << "97/100 before the unit is chosen";

  FileCard card(file);
  // Outside a layout nothing applies the card's height for its width, so it is set by hand. The
  // name's lines depend on this width of 150.
  card.resize(150, card.heightForWidth(150));
  EXPECT_EQ(card.toolTip(), plainToolTip(QString::fromStdString(file.subject))) << "the subject, not the name";
  const QStringList lines = card.nameLines();
  // The checks below read the first and the last line, so they need both to exist.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.front().startsWith("Holiday")) << "the start stays";
  EXPECT_TRUE(lines.back().endsWith("part01.rar")) << "the extension stays";
  EXPECT_TRUE(lines.join("").contains(QChar(0x2026))) << "the middle is cut";

  const QImage plain = card.grab().toImage();
  card.setSelected(true);
  EXPECT_NE(card.grab().toImage(), plain) << "the ring changes";
}

// Drives the tracker through a series of views and records each report in order, with plus for
// appeared and minus for disappeared. The reports must balance even when a set is on two cards or
// the tracker is destroyed.
TEST(CardsOnScreenTest, EveryAppearedIsMatchedByOneDisappeared) {
  std::vector<std::string> told;
  {
    // The tracker lives in an inner block because its destruction reports the cards still shown.
    // The list of reports is declared outside, so it is still there to receive them.
    CardsOnScreen cards;
    cards.appeared = [&](std::int64_t set) { told.push_back("+" + std::to_string(set)); };
    cards.disappeared = [&](std::int64_t set) { told.push_back("-" + std::to_string(set)); };
    using Card = CardsOnScreen::Card;
    // Each card is a pair of place and set, and show returns just the cards that were not in the
    // previous view.
    EXPECT_EQ(cards.show({{0, 1}, {1, 2}}), (std::vector<Card>{{0, 1}, {1, 2}}));
    EXPECT_EQ(cards.show({{0, 1}, {1, 2}}), std::vector<Card>{}) << "nothing new";
    EXPECT_EQ(cards.show({{1, 2}, {2, 3}}), (std::vector<Card>{{2, 3}}));
    // Set 3 now stands at places 2 and 5. Cards are counted, not sets, so it is reported a second
    // time, and the next call, which drops both cards, reports two departures.
    cards.show({{1, 2}, {2, 3}, {5, 3}});  // one set on two cards
    cards.show({{1, 2}});
    // The place is the same but the set is new, so this counts as a new card. Set 9 is reported as
    // appeared before set 2 as gone; the final "-9" comes from the end of the block.
    cards.show({{1, 9}});  // the row's set at a place changed
  }
  EXPECT_EQ(told, (std::vector<std::string>{"+1", "+2", "+3", "-1", "+3", "-3", "-3", "+9", "-2", "-9"}))
      << "and the rest leave with the row";
}

TEST(FileCardTest, ASubjectThatLooksLikeMarkupIsShownAsWritten) {
  FileRow file;
  file.name = "x.bin";
  file.subject = "<img src=x> <b>bold</b>";
  FileCard card(file);
  card.resize(150, card.heightForWidth(150));
  card.show();
  // The help event is sent straight to the card, so the test needs neither a real pointer nor the
  // hover delay.
  QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), card.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&card, &help);
  // The tooltip's source must hold the escaped form, since Qt would otherwise treat text with such
  // tags as rich text and render them.
  EXPECT_TRUE(QToolTip::text().contains("&lt;img src=x&gt; &lt;b&gt;bold&lt;/b&gt;")) << QToolTip::text().toStdString();
  EXPECT_FALSE(QToolTip::text().contains("<b>"));
  // The tooltip is shared by the whole application, so it is taken down before another test can
  // read it.
  QToolTip::hideText();
}

}  // namespace
}  // namespace plimsa::ui::test
