// The preview area and the preview sheet: what each state of the preview shows, the caption
// of a picture, the picture fitted into the area, and the sheet's size and closing keys.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>

#include "core/base/concurrency/OneShot.h"
#include "ui/model/reader/PreviewSource.h"

#include "ui/model/reader/PreviewModel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/PreviewArea.h"
#include "ui/views/pages/PreviewSheet.h"

namespace plimsa::ui::test {
namespace {

// Picture files answered once the test lets them go.
class GatedPictures final : public PreviewSource {
 public:
  // Until the test settles it, preview() stays suspended, which keeps the area in its loading
  // state.
  OneShot<void> gate;
  int width = 400;
  int height = 300;

  std::int64_t previewMaxBytes() const override { return 50'000'000; }
  // The id is ignored: whichever file is asked for, the answer is called "beach.png".
  Task<PreviewImage> preview(std::int64_t) override {
    co_await gate.wait();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Real PNG data, so the model has something it can decode; the test later checks that the
    // image is not null.
    image.save(&buffer, "PNG");
    PreviewImage out;
    out.name = "beach.png";
    out.data.assign(bytes.begin(), bytes.end());
    out.pixelWidth = width;
    out.pixelHeight = height;
    out.format = ImageProbe::Format::png;
    co_return out;
  }
};

class PreviewAreaTest : public PagesViewTest {};

TEST_F(PreviewAreaTest, TheCaptionHasNoGroupingAndTheSizeLast) {
  // The size is in units of 1048576: 1,500,000 bytes are 1.43 of them, shown as 1.4 MB. The pixel
  // numbers stay without separators even under en_US.
  EXPECT_EQ(PreviewArea::caption("beach.jpg", 4000, 3000, 1'500'000),
            QStringLiteral("beach.jpg  \u00B7  4000 \u00D7 3000  \u00B7  1.4 MB"));
}

TEST_F(PreviewAreaTest, APictureIsFittedInsideTheAreaNeverCut) {
  struct Case {
    QSizeF image;
    QRectF area;
    QRectF shown;
  };
  // The smaller of the two ratios is the scale, and the rest is split evenly. 4000 by 1000 in 400
  // by 400: 0.1 gives 400 by 100, with 150 above. 10 by 20: 20 gives 200 by 400, with 100 on the
  // left. In the last case the scale is 1 and x is 8 + (200 - 100) / 2 = 58.
  for (const Case& c : {Case{{4000, 1000}, {0, 0, 400, 400}, {0, 150, 400, 100}},
                        Case{{10, 20}, {0, 0, 400, 400}, {100, 0, 200, 400}},
                        Case{{100, 100}, {8, 8, 200, 100}, {58, 8, 100, 100}}}) {
    EXPECT_EQ(PreviewPicture::fitted(c.image, c.area), c.shown);
  }
}

TEST_F(PreviewAreaTest, EachStateShowsItsPart) {
  make();
  PreviewArea area(model, QStringLiteral("The caller's hint."));
  area.resize(300, 300);
  area.show();
  settle();
  EXPECT_EQ(area.shown(), PreviewModel::State::Kind::idle);
  EXPECT_EQ(area.idleLabel()->text(), "The caller's hint.");
  EXPECT_TRUE(area.idleLabel()->isVisible());

  model->preview()->say("This set has no picture to show.");
  settle();
  EXPECT_EQ(area.shown(), PreviewModel::State::Kind::message);
  EXPECT_EQ(area.messageLabel()->text(), "This set has no picture to show.");
  EXPECT_TRUE(area.messageLabel()->isVisible());

  // Far too long for an area 300 wide, so the loading text must shorten it and still keep to one
  // line break.
  const std::string longName = std::string(300, 'n') + ".png";
  auto pictures = std::make_shared<GatedPictures>();
  pictures->width = 4000;
  pictures->height = 3000;
  model->preview()->show(pageFile(4, longName), pictures);
  settle();
  ASSERT_EQ(area.shown(), PreviewModel::State::Kind::loading);
  const QString text = area.loadingLabel()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Fetching"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("nnn")));
  EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << "two lines at most";
  EXPECT_TRUE(text.endsWith(QStringLiteral("\u2026")));
  // Three steps in this order: the gate lets the picture go, the model finishes its loading, and
  // the loop then brings the result into the view. Without the first, the second would wait for an
  // answer that is still held.
  pictures->gate.settle();
  run(model->preview()->settle());
  settle();
  ASSERT_EQ(area.shown(), PreviewModel::State::Kind::picture);
  // The caption takes the name from the answer, not from the long-named file that was asked for.
  EXPECT_TRUE(area.captionLabel()->text().startsWith(QStringLiteral("beach.png  \u00B7  4000 \u00D7 3000  \u00B7  ")))
      << area.captionLabel()->text().toStdString();
  EXPECT_EQ(area.picture()->accessibleName(), "Preview of beach.png");
  EXPECT_FALSE(area.picture()->image().isNull());
  model->preview()->clear();
  settle();
  EXPECT_EQ(area.shown(), PreviewModel::State::Kind::idle);
}

TEST_F(PreviewAreaTest, APictureFillsTheAreaWithItsCaptionOnOneLine) {
  make();
  PreviewArea area(model, QStringLiteral("hint"));
  area.resize(300, 400);
  area.show();
  settle();
  auto* picture = area.picture();
  const std::string longName = std::string(200, 'p') + ".jpg";
  // The pixels are left unset; only the image's size matters to the rectangle.
  picture->setImage(QImage(4000, 1000, QImage::Format_ARGB32_Premultiplied));
  picture->resize(284, 300);
  EXPECT_NEAR(picture->shownRect().width(), 284, 0.5) << "a wide picture fits the width";
  // 4000 by 1000 at a width of 284 gives a height of 284 / 4 = 71.
  EXPECT_NEAR(picture->shownRect().height(), 71, 0.5);
  picture->setImage(QImage(10, 10, QImage::Format_ARGB32_Premultiplied));
  // The scale is min(284 / 10, 300 / 10) = 28.4, so the width is the limit again.
  EXPECT_NEAR(picture->shownRect().width(), 284, 0.5) << "a small picture is scaled up";
  area.captionLabel()->setText(PreviewArea::caption(longName, 4000, 3000, 100));
  // Narrower than the caption needs, which forces the shortening that the next lines examine.
  area.captionLabel()->resize(200, area.captionLabel()->sizeHint().height());
  const QString shown = area.captionLabel()->shownText();
  EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
  EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << "shortened";
  EXPECT_TRUE(shown.startsWith(QStringLiteral("ppp")));
  // Both the name's start and the size at the end are still there, so the cut lies between them.
  EXPECT_TRUE(shown.endsWith(QStringLiteral(" B"))) << "in the middle";
}

TEST_F(PreviewAreaTest, TheSheetHasItsSizeAndSpaceOrEscapeCloseIt) {
  make();
  for (const int key : {Qt::Key_Space, Qt::Key_Escape}) {
    // Set to true in each round, so that the false found later can only come from the key.
    model->showPreviewSheet.set(true);
    // Gives the preview a state other than idle; otherwise the idle state after closing would show
    // nothing.
    model->preview()->say("A sentence.");
    PreviewSheet sheet(model);
    sheet.show();
    settle();
    EXPECT_EQ(sheet.size(), QSize(720, 560));
    EXPECT_GE(sheet.area()->width(), 560);
    EXPECT_GE(sheet.area()->height(), 400);
    EXPECT_EQ(sheet.findChild<QLabel*>("ClosingHint")->text(), "Space or Esc closes this.");
    // The hint can be read although the area shows the message at this point: the label keeps its
    // text while another part is in view.
    EXPECT_EQ(sheet.area()->idleLabel()->text(), "No picture is shown.");
    pressKey(&sheet, key);
    settle();
    EXPECT_FALSE(model->showPreviewSheet.get()) << key;
    // Closing also clears the preview, so the sentence does not remain in the model for its next
    // viewer.
    EXPECT_EQ(model->preview()->state().kind, PreviewModel::State::Kind::idle) << key;
    EXPECT_FALSE(sheet.isVisible()) << key;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
