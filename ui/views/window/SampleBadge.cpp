/*
 * Lays out the panel from top to bottom: a hand-painted capsule, a wrapped explanation and two
 * buttons. The constructor builds the widgets once and then calls refresh, which sets what depends
 * on the model: whether the sample can be opened and what the leave button says. Clicks go to the
 * model through a weak pointer, so the panel does not keep the model alive, and a click after it
 * is gone does nothing.
 */
#include "ui/views/window/SampleBadge.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/platform/Symbols.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// The capsule with the box symbol and "Sample server" in orange on a faint orange fill.
class SampleCapsule final : public QWidget {
 public:
  explicit SampleCapsule(QWidget* parent) : QWidget(parent) {
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    setFont(bold);
    setAccessibleName(QStringLiteral("Sample server"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  // Measured from the font with the same numbers paintEvent draws by: 10 before the symbol, 4
  // after it, 10 after the text, 4 above and below. A font 16 high and a text 90 wide give 130 by
  // 24. The size policy is fixed, so change both methods together.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int icon = metrics.height();
    return {10 + icon + 4 + metrics.horizontalAdvance(text()) + 10, 4 + metrics.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel in on each side keeps the one-wide outline wholly inside the widget; on the
    // bare rectangle its outer half would be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = Palette::orange(palette());
    fill.setAlphaF(0.3f);
    painter.fillPath(capsule, fill);
    painter.strokePath(capsule, QPen(Palette::orange(palette()), 1));
    const QFontMetrics metrics(font());
    const int icon = metrics.height();
    Symbols::draw(painter, QRectF(10, 4, icon, icon), "shippingbox", Palette::text(palette()));
    painter.setPen(Palette::text(palette()));
    painter.setFont(font());
    painter.drawText(QRectF(10 + icon + 4, 4, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  static QString text() { return QStringLiteral("Sample server"); }
};

}  // namespace

QString SampleBadge::explanationText() {
  return QStringLiteral("Made-up posts from a server inside ") + QString::fromUtf8(Brand::appName) +
         QStringLiteral(". Your own settings, passwords and folders are not used or changed.");
}

QString SampleBadge::leaveHelp() {
  return QStringLiteral("Ends the sample. Its downloads are removed, and ") + QString::fromUtf8(Brand::appName) +
         QStringLiteral(" opens with your own settings again.");
}

SampleBadge::SampleBadge(std::weak_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  badge_ = new SampleCapsule(this);
  layout->addWidget(badge_, 0, Qt::AlignLeft);
  explanation_ = new CaptionLabel(explanationText(), this);
  explanation_->setWordWrap(true);
  // At most five lines; it wraps rather than cutting words off.
  explanation_->setMaximumHeight(QFontMetrics(explanation_->font()).lineSpacing() * 5);
  layout->addWidget(explanation_);
  const QFont small = CaptionLabel::captionFont(font());
  open_ = new QPushButton(QStringLiteral("Open the sample NZB"), this);
  open_->setFont(small);
  open_->setAutoDefault(false);
  layout->addWidget(open_, 0, Qt::AlignLeft);
  leave_ = new QPushButton(this);
  leave_->setFont(small);
  leave_->setAutoDefault(false);
  leave_->setToolTip(leaveHelp());
  layout->addWidget(leave_, 0, Qt::AlignLeft);
  connect(open_, &QPushButton::clicked, this, [this] {
    if (const auto held = model_.lock()) startTask(*held, held->openSampleNZB());
  });
  connect(leave_, &QPushButton::clicked, this, [this] {
    if (const auto held = model_.lock()) held->leaveSampleServer();
  });
  // Must come last: refresh uses both buttons, and it is what first gives the leave button its
  // text.
  if (const auto held = model_.lock()) refresh(*held);
}

void SampleBadge::refresh(const AppModel& model) {
  open_->setEnabled(model.engine() != nullptr);
  leave_->setText(model.realHasServer.get() ? QStringLiteral("Back to my server")
                                            : QStringLiteral("Set up a real server"));
}

}  // namespace plimsa::ui
