/*
 * Shows the state of the preview model on a stack of four pages: hint, spinner with name, picture
 * with caption, and message. The constructor builds the pages and then watches the model; each
 * notification runs apply, which fills the matching page before turning to it. The page numbers in
 * apply are the order in which the constructor adds the pages, so the two must change together.
 * The loading text is broken into lines by hand and therefore fitted again on resize.
 */
#include "ui/views/pages/PreviewArea.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/CardPictureView.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

QLabel* previewSentence(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
  return label;
}

// A centred column of a symbol (or spinner) and a sentence, with the standard padding.
QWidget* previewColumn(QWidget* top, QLabel* sentence, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  // Equal stretches above and below keep the symbol and sentence in the middle of the height.
  column->addStretch(1);
  // The caller may pass a widget without a parent or with another one; from here on the page owns
  // it.
  top->setParent(page);
  column->addWidget(top, 0, Qt::AlignHCenter);
  sentence->setParent(page);
  column->addWidget(sentence);
  column->addStretch(1);
  return page;
}

}  // namespace

// ---- PreviewPicture

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// A null image is allowed and empties the widget, since painting then returns early.
void PreviewPicture::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

// Scales by the tighter side and splits the space left over evenly. A 4000 × 3000 image in an area
// of 400 × 360 at the origin becomes 400 × 300, placed at x 0 and y 30. Smaller images are
// enlarged the same way.
QRectF PreviewPicture::fitted(QSizeF image, const QRectF& area) {
  // With no image or no room the result is a rectangle of zero size at the centre of the area.
  if (image.isEmpty() || area.isEmpty()) return {area.center(), QSizeF(0, 0)};
  const QSizeF size = image.scaled(area.size(), Qt::KeepAspectRatio);
  return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
          size.height()};
}

QRectF PreviewPicture::shownRect() const { return fitted(QSizeF(image_.size()), QRectF(rect())); }

void PreviewPicture::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(shownRect(), image_);
}

// ---- PreviewArea

QString PreviewArea::caption(const std::string& name, std::int64_t width, std::int64_t height, std::int64_t bytes) {
  return qt(name) + QStringLiteral("  \u00B7  ") + QString::number(width) +
         QStringLiteral(" \u00D7 ") + QString::number(height) + QStringLiteral("  \u00B7  ") +
         qt(byteCountText(bytes));
}

PreviewArea::PreviewArea(std::shared_ptr<AppModel> model, QString idleText, QWidget* parent)
    : QWidget(parent), idleText_(std::move(idleText)) {
  setObjectName(QStringLiteral("PreviewArea"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  states_ = new QStackedWidget(this);
  outer->addWidget(states_);

  idle_ = previewSentence(this);
  idle_->setObjectName(QStringLiteral("PreviewIdle"));
  idle_->setText(idleText_);
  states_->addWidget(previewColumn(new SymbolLabel("photo", 34, nullptr, Palette::tertiaryAlpha), idle_, states_));

  spinner_ = new QProgressBar;
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(24, 24);
  loading_ = previewSentence(this);
  loading_->setObjectName(QStringLiteral("PreviewLoading"));
  // Wrapping is off because fitLoadingText puts in the line breaks itself; the label would
  // otherwise break those lines again.
  loading_->setWordWrap(false);
  states_->addWidget(previewColumn(spinner_, loading_, states_));

  auto* shown = new QWidget(states_);
  auto* column = new QVBoxLayout(shown);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);
  picture_ = new PreviewPicture(shown);
  // Eliding in the middle keeps the start of the name and the byte count at the end readable in a
  // narrow pane.
  caption_ = new ElidedLabel(shown, Qt::ElideMiddle);
  caption_->setObjectName(QStringLiteral("PreviewCaption"));
  caption_->setTone(ElidedLabel::Tone::secondary);
  caption_->setFont(CaptionLabel::captionFont(font()));
  // The picture takes all the height the caption leaves.
  column->addWidget(picture_, 1);
  column->addWidget(caption_, 0, Qt::AlignHCenter);
  states_->addWidget(shown);

  message_ = previewSentence(this);
  message_->setObjectName(QStringLiteral("PreviewMessage"));
  states_->addWidget(previewColumn(new SymbolLabel("photo.badge.exclamationmark", 30, nullptr, Palette::tertiaryAlpha),
                                   message_, states_));

  // The watch starts last because apply uses the widgets of all four pages. Without a model the
  // area stays on the idle page, the first one added.
  if (model) {
    watcher_ = watchModel(*model, model->preview(), [this](PreviewModel& preview) { apply(preview); });
  }
}

// The callback holds a bare this, so it is stopped before the child widgets are destroyed.
PreviewArea::~PreviewArea() { watcher_.stop(); }

void PreviewArea::apply(PreviewModel& preview) {
  const auto& state = preview.state();
  // Kept for resizeEvent, which has no model state at hand.
  shown_ = state.kind;
  using Kind = PreviewModel::State::Kind;
  switch (state.kind) {
    case Kind::idle: states_->setCurrentIndex(0); break;
    case Kind::loading:
      loadingName_ = qt(state.text);
      fitLoadingText();
      states_->setCurrentIndex(1);
      break;
    case Kind::picture: {
      // The picture is read without a check: a state of this kind must carry one.
      const auto& shownPicture = *state.picture;
      picture_->setImage(CardPictureView::imageOf(shownPicture.image));
      picture_->setAccessibleName(QStringLiteral("Preview of ") + qt(state.text));
      // The dimensions in the caption come from the state, not from the image handed to the
      // widget.
      caption_->setText(caption(state.text, shownPicture.pixelWidth, shownPicture.pixelHeight, state.bytes));
      states_->setCurrentIndex(2);
      break;
    }
    case Kind::message:
      message_->setText(qt(state.text));
      states_->setCurrentIndex(3);
      break;
  }
  // Every other state drops the last picture, so its pixels are not held while hidden.
  if (state.kind != Kind::picture) picture_->setImage({});
}

// The room for the text is the width less the 16 pixel margins on both sides of the page, but at
// least 40. A width of 300 gives 268; a width of 50 would give 18 and is raised to 40.
void PreviewArea::fitLoadingText() {
  const QString text = QString::fromUtf8(fetching) + loadingName_ + QStringLiteral("\u2026");
  // At most two lines; a longer name gives way at its end.
  const int width = std::max(40, this->width() - 32);
  loading_->setText(twoLines(text, loading_->font(), width, Qt::ElideRight).join(QLatin1Char('\n')));
}

void PreviewArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The line breaks were worked out for the old width. In other states there is no loading text to
  // fit, and the next loading state fits its own.
  if (shown_ == PreviewModel::State::Kind::loading) fitLoadingText();
}

}  // namespace plimsa::ui
