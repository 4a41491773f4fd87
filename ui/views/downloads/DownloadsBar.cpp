#include "ui/views/downloads/DownloadsBar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Glass.h"

namespace plimsa::ui {
namespace {

// On screen in a shown window; in a window not shown (pictures, tests), not on a hidden page.
bool dlBarOnScreen(const QWidget* widget) {
  if (widget->window()->isVisible()) return widget->isVisible();
  for (const QWidget* at = widget; at && !at->isWindow(); at = at->parentWidget()) {
    if (at->isHidden()) return false;
  }
  return true;
}

}  // namespace

// ---- DownloadsBar

DownloadsBar::DownloadsBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadsBar"));
  setFont(textFont(TextStyle::callout, font()));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(padX, padY, padX, padY);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QWidget* DownloadsBar::placed(DownloadsBar* bar, QWidget* parent) {
  auto* around = new QWidget(parent);
  auto* layout = new QVBoxLayout(around);
  layout->setContentsMargins(12, 4, 12, 8);
  layout->addWidget(bar);
  return around;
}

void DownloadsBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath shape;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
  Glass::paint(painter, shape, palette(), Glass::isSnapshot(this));
}

// ---- DownloadsBarNote

DownloadsBarNote::DownloadsBarNote(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadsBarNote"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  symbol_ = new SymbolLabel("folder", 14, this, 0.74);
  text_ = new ElidedLabel(this, Qt::ElideMiddle);
  row->addWidget(symbol_);
  row->addWidget(text_, 1);
  // The note gives up its room before the bar's buttons do.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

DownloadsBarNote::~DownloadsBarNote() { watcher_.stop(); }

void DownloadsBarNote::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void DownloadsBarNote::apply(AppModel& model) {
  if (const auto& flash = model.flash()) {
    symbol_->hide();
    text_->setTone(ElidedLabel::Tone::primary);
    text_->setText(qt(*flash));
    return;
  }
  const auto& folder = model.settings().downloadFolder.get();
  symbol_->show();
  text_->setTone(ElidedLabel::Tone::secondary);
  text_->setText(QString::fromUtf8(goesTo) + (folder ? qt(DemoStandIns::path(*folder)) : QString::fromUtf8(notChosen)));
  // The path in full as help; nothing to help with while none is chosen.
  text_->setToolTip(folder ? plainToolTip(qt(*folder)) : QString());
}

// ---- DownloadsActivityButton

DownloadsActivityButton::DownloadsActivityButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadsActivityButton"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  button_ = new ActivityButton(
      [this] {
        if (const auto model = model_.lock()) model->showActivity.set(!model->showActivity.peek());
      },
      this);
  row->addWidget(button_);
  // As wide as its line, the warning whole, while the bar has room (the note gives its room
  // first); narrower, the warning gives way, so a long one does not widen the bar.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  hide();
}

DownloadsActivityButton::~DownloadsActivityButton() { watcher_.stop(); }

void DownloadsActivityButton::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  popover_.show(false, model_);
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void DownloadsActivityButton::apply(AppModel& model) {
  const bool engine = model.engine() != nullptr;
  setVisible(engine);
  if (!engine) {
    popover_.show(false, model_);
    return;
  }
  button_->line()->setContent(
      ActivityLine::contentOf(model.activity()->snapshot(), std::nullopt, model.downloads()->bytesLeft(), 2));
  // The flag is the window's: in a shown window only the button on screen opens the panel
  // (the status bar's button shares the flag).
  popover_.show(model.showActivity.get() && dlBarOnScreen(this), model_);
}

}  // namespace plimsa::ui
