#include "ui/views/status/StatusBar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/window/ViewThatFits.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

// The door's dot: a 9-point circle in the colour of the door's state.
class DoorDot : public QWidget {
 public:
  explicit DoorDot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
  void setDot(StatusLine::Dot dot) {
    dot_ = dot;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour = dot_ == StatusLine::Dot::green ? Palette::green(palette())
                          : dot_ == StatusLine::Dot::red ? Palette::red(palette())
                                                         : Palette::orange(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  StatusLine::Dot dot_ = StatusLine::Dot::orange;
};

// The fixed-size text of a line (a count): it keeps its whole width.
QLabel* fixedLabel(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

void secondary(QLabel* label) {
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
}

// On screen in a shown window; in a window not shown (pictures, tests), not on a hidden page.
bool statusBarOnScreen(const QWidget* widget) {
  if (widget->window()->isVisible()) return widget->isVisible();
  for (const QWidget* at = widget; at && !at->isWindow(); at = at->parentWidget()) {
    if (at->isHidden()) return false;
  }
  return true;
}

std::int64_t secondsNow() {
  return unixSeconds();
}

// The bar draws the share in thousandths.
constexpr int barSteps = 1000;

}  // namespace

// ---- StatusLine

StatusLine::Dot StatusLine::dotOf(DoorState::Kind door) {
  using Kind = DoorState::Kind;
  switch (door) {
    case Kind::ready: return Dot::green;
    case Kind::refused:
    case Kind::failed:
    case Kind::notRunning: return Dot::red;
    case Kind::unknown:
    case Kind::checking:
    case Kind::busy: return Dot::orange;
  }
  return Dot::orange;
}

StatusLine::Content StatusLine::contentOf(const Inputs& in, int level) {
  using Kind = DoorState::Kind;
  Content c;
  c.dot = dotOf(in.door);
  c.dotHelp = in.doorSentence;
  // The bar always says where the server stands: a narrower line cuts the sentence short
  // rather than leave it out.
  c.sentence = in.doorSentence;
  c.tryAgain = in.door != Kind::ready && in.engine && in.door != Kind::checking;
  if (in.group) {
    if (!in.progress) {
      // A note is a sentence: shown whole or, on the narrow line, not at all.
      if (level >= 2) {
      } else if (in.flash) {
        c.note = Note{*in.flash, true};
      } else if (in.note) {
        c.note = Note{*in.note, false};
      } else if (in.upkeepNote) {
        c.note = Note{*in.upkeepNote, false};
      }
    } else {
      const HeaderProgress& p = *in.progress;
      if (!(level >= 2 && in.warning)) {
        // Counts come from the server: the share is taken in doubles and kept within 0 and 1.
        const double share =
            p.total >= 1 ? static_cast<double>(std::max<std::int64_t>(p.scanned, 0)) / static_cast<double>(p.total) : 0.0;
        c.bar = std::min(1.0, share);
        c.barWidth = level >= 2 ? 60 : 120;
      }
      if (!(level >= 2 && p.total != 0)) c.count = AppModel::progressCount(p);
      if (level == 0) c.progressLine = AppModel::progressLine(p, in.now);
    }
    if (level == 0) c.setCount = BrowserModel::listCountText(in.listCount, in.titles);
  }
  c.activity = in.engine;
  return c;
}

StatusLine::StatusLine(int level, QWidget* parent) : QWidget(parent), level_(level) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  dot_ = new DoorDot(this);
  sentence_ = new ElidedLabel(this);
  tryAgain_ = new QPushButton(QStringLiteral("Try again"), this);
  QFont small = tryAgain_->font();
  if (small.pointSizeF() > 0) small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
  tryAgain_->setFont(small);
  tryAgain_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tryAgain_->setMaximumHeight(22);
  connect(tryAgain_, &QPushButton::clicked, this, [this] {
    if (onTryAgain) onTryAgain();
  });
  note_ = new ElidedLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, barSteps);
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(8);
  count_ = fixedLabel(this);
  progressLine_ = new ElidedLabel(this);
  progressLine_->setTone(ElidedLabel::Tone::secondary);
  setCount_ = fixedLabel(this);
  secondary(setCount_);
  activity_ = new ActivityButton([this] {
    if (onActivity) onActivity();
  }, this);

  layout->addWidget(dot_);
  // The sentence, the notes and the progress line give way before anything else, and only
  // once the room between them is used up: the texts take no share of the room by stretch,
  // so none is kept empty while one of them is cut.
  layout->addWidget(sentence_);
  layout->addWidget(tryAgain_);
  layout->addStretch(1);
  layout->addWidget(note_);
  layout->addWidget(bar_);
  layout->addWidget(count_);
  layout->addWidget(progressLine_, 3);
  layout->addWidget(setCount_);
  layout->addWidget(activity_);
  setContent(Content{}, ActivitySnapshot{}, std::nullopt, 0);
}

void StatusLine::setContent(const Content& c, const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                      std::int64_t bytesLeft) {
  content_ = c;
  static_cast<DoorDot*>(dot_)->setDot(c.dot);
  dot_->setToolTip(plainToolTip(qtLines(c.dotHelp)));
  dot_->setAccessibleName(qt(c.dotHelp));
  sentence_->setVisible(c.sentence.has_value());
  if (c.sentence) sentence_->setText(qt(*c.sentence));
  tryAgain_->setVisible(c.tryAgain);
  note_->setVisible(c.note.has_value());
  if (c.note) {
    note_->setText(qt(c.note->text));
    note_->setMinimumWidth(note_->sizeHint().width());
    note_->setTone(c.note->flash ? ElidedLabel::Tone::primary : ElidedLabel::Tone::secondary);
    note_->setMode(c.note->flash ? Qt::ElideMiddle : Qt::ElideRight);
  }
  bar_->setVisible(c.bar.has_value());
  if (c.bar) {
    bar_->setFixedWidth(c.barWidth);
    bar_->setValue(static_cast<int>(*c.bar * barSteps));
  }
  count_->setVisible(c.count.has_value());
  count_->setText(c.count ? qt(*c.count) : QString());
  progressLine_->setVisible(c.progressLine.has_value());
  if (c.progressLine) progressLine_->setText(qt(*c.progressLine));
  setCount_->setVisible(c.setCount.has_value());
  setCount_->setText(c.setCount ? qt(*c.setCount) : QString());
  activity_->setVisible(c.activity);
  activity_->line()->setContent(ActivityLine::contentOf(snapshot, group, bytesLeft, level_));
  keepActivityRoom();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  keepActivityRoom();
}

bool StatusLine::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A part's width changed (its text, or the font it is shown in once polished).
  if (event->type() == QEvent::LayoutRequest) keepActivityRoom();
  return handled;
}

int StatusLine::keptForActivity() const {
  return std::max(0, activity_->minimumWidth() - activity_->minimumSizeHint().width());
}

void StatusLine::keepActivityRoom() {
  if (activity_->isHidden()) {
    if (activity_->minimumWidth() != 0) activity_->setMinimumWidth(0);
    return;
  }
  const int least = activity_->minimumSizeHint().width();
  // What every other part needs at least; what is left of the line's width is the activity's.
  const int others = layout()->minimumSize().width() - std::max(activity_->minimumWidth(), least);
  const int keep = std::clamp(width() - others, least, std::max(least, activity_->sizeHint().width()));
  const int wanted = keep > least ? keep : 0;
  if (activity_->minimumWidth() != wanted) activity_->setMinimumWidth(wanted);
}

QSize StatusLine::minimumSizeHint() const {
  QSize least = QWidget::minimumSizeHint();
  least.rwidth() -= keptForActivity();
  return least;
}

int StatusLine::enoughWidth() const {
  // A start of about sixteen letters says what the text is about; a shorter text stays whole.
  const int readable = 16 * fontMetrics().averageCharWidth();
  int width = sizeHint().width();
  for (const ElidedLabel* giving : {sentence_, progressLine_}) {
    if (!giving->isHidden()) width -= std::max(0, giving->sizeHint().width() - readable);
  }
  return width;
}

// ---- StatusBar

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  // A capsule at a page's foot, never against the page's edges.
  LayoutCheck::markInset(this, footBelow);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(padX, padY, padX, padY);
  levels_ = new ViewThatFits(this);
  for (int level = 0; level < StatusLine::levels; ++level) levels_->addView(new StatusLine(level));
  // The fuller line stays while its sentence can give way: the narrower one would leave the
  // sentence out and its room empty.
  levels_->setEnoughWidth([](const QWidget* view) { return static_cast<const StatusLine*>(view)->enoughWidth(); });
  layout->addWidget(levels_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (int level = 0; level < StatusLine::levels; ++level) {
    StatusLine* shown = line(level);
    shown->onTryAgain = [this] {
      if (const auto model = model_.lock()) startTask(*model, model->checkDoor(true));
    };
    shown->onActivity = [this] {
      if (const auto model = model_.lock()) model->showActivity.set(!model->showActivity.peek());
    };
  }
}

StatusBar::~StatusBar() { watcher_.stop(); }

StatusLine* StatusBar::line(int level) const { return static_cast<StatusLine*>(levels_->view(level)); }

StatusLine* StatusBar::shown() const { return levels_->chosen() < 0 ? nullptr : line(levels_->chosen()); }

void StatusBar::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  popover_.show(false, model_);
  model_ = model;
  if (popover_.panel()) popover_.panel()->bind(model);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void StatusBar::setOverride(std::optional<ActivitySnapshot> snapshot) {
  override_ = std::move(snapshot);
  if (const auto model = model_.lock()) apply(*model);
}

void StatusBar::apply(AppModel& model) {
  const ActivitySnapshot snapshot = override_ ? *override_ : model.activity()->snapshot();
  StatusLine::Inputs in;
  in.door = model.door().kind;
  in.doorSentence = model.doorSentence();
  in.engine = model.engine() != nullptr;
  const auto group = model.selectedGroup();
  in.group = group.has_value();
  if (group) {
    if (const auto found = model.progress().find(group->id); found != model.progress().end()) in.progress = found->second;
    in.flash = model.flash();
    if (const auto found = model.notes().find(group->id); found != model.notes().end()) in.note = found->second;
    in.upkeepNote = model.upkeepNote();
  }
  in.listCount = model.browser()->listCount();
  in.titles = model.browser()->listsTitles();
  in.warning = ActivityWords::warning(snapshot).has_value();
  in.now = secondsNow();
  const std::optional<std::string> groupName = group ? std::optional(group->name) : std::nullopt;
  const std::int64_t bytesLeft = model.downloads()->bytesLeft();
  for (int level = 0; level < StatusLine::levels; ++level) {
    line(level)->setContent(StatusLine::contentOf(in, level), snapshot, groupName, bytesLeft);
  }
  levels_->choose();
  // The flag is the window's: in a shown window only the bar on screen opens the panel, so
  // the Downloads and Saved bars' button does not open a second one from a hidden page.
  popover_.show(model.showActivity.get() && statusBarOnScreen(this), model_);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath shape;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  shape.addRoundedRect(box, radius, radius);
  Glass::paint(painter, shape, palette(), Glass::isSnapshot(this));
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  levels_->choose();
}

}  // namespace plimsa::ui
