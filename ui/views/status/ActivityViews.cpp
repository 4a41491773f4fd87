/*
 * Turns activity snapshots into widgets at two levels of detail. For the one-line form, contentOf
 * picks what a width level has room for and ActivityLine::setContent puts it into labels that live
 * as long as the line. ActivityButton wraps that line, answers presses and help requests itself,
 * and hands a press to the callback it was given, knowing nothing of the panel. ActivityPanel
 * follows the model through a watch that bind starts, and builds a new body for each snapshot that
 * differs from the last. Its line list, grid and scroll area point into the present body and have
 * to be replaced together with it.
 */
#include "ui/views/status/ActivityViews.h"

#include <QFrame>
#include <QHelpEvent>
#include <QToolTip>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/look/Palette.h"
#include "ui/views/center/ClippedText.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

// A label drawn in a colour of the palette it is painted with, or in its secondary tone.
void tint(QWidget* widget, ActivityPanel::Tone tone) {
  keepTone(widget, QPalette::WindowText,
           tone == ActivityPanel::Tone::orange      ? Palette::orange
           : tone == ActivityPanel::Tone::secondary ? Palette::secondaryText
                                                    : Palette::text);
}

QFont headlineFont(const QFont& base) {
  QFont font = base;
  font.setBold(true);
  return font;
}

// Two points smaller, but never under 7: a 13-point base gives 11, an 8-point base gives 7. A font
// sized in pixels reports a point size of -1 and comes back unchanged.
QFont captionFontOf(const QFont& base) {
  QFont font = base;
  if (base.pointSizeF() > 0) font.setPointSizeF(std::max(7.0, base.pointSizeF() - 2));
  return font;
}

// The panel's width less its margins, where its lines stand.
constexpr int panelTextWidth = ActivityPanel::width - 2 * 14;
// A symbol's width and the space after it.
constexpr int symbolRoom = 14 + 6;

// A server's or a group's text in at most two lines of `width`: a name without a space
// breaks anywhere rather than widening the panel, and the line is as high as its lines.
ClippedText* serverText(const std::string& text, int width, QWidget* parent) {
  auto* label = new ClippedText(2, parent);
  label->setText(qt(text));
  label->setAccessibleName(label->text());
  // The height is settled here, for `width`, and not when the label is laid out. A caller has to
  // pass the width the label will really get, or the room kept will not match the lines the text
  // breaks into.
  label->setMinimumHeight(label->heightForWidth(width));
  return label;
}

// A line of text with a symbol before it, in one colour of the palette; it wraps.
QWidget* symbolLine(const std::string& text, const char* symbol, QColor (*colour)(const QPalette&), QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* mark = new SymbolLabel(symbol, 14, row);
  // The symbol and the gap come off first: 560 less two margins of 14 is 532, and less 14 + 6
  // leaves 512 for the text.
  auto* label = serverText(text, panelTextWidth - symbolRoom, row);
  for (QWidget* part : {static_cast<QWidget*>(mark), static_cast<QWidget*>(label)}) {
    keepTone(part, QPalette::WindowText, colour);
  }
  layout->addWidget(mark, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  // ActivityPanel::lines() reads a row's text from this name, since the row itself is a bare
  // widget and no label.
  row->setAccessibleName(qt(text));
  return row;
}

}  // namespace

// ---- ActivityLine

ActivityLine::Content ActivityLine::contentOf(const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                                              std::int64_t downloadBytesLeft, int level) {
  // Levels 0 and 1 give the same content. Level 2 shortens the connection text and keeps the time
  // left only when there is no warning; from level 3 on the time left is dropped in any case. The
  // warning and the rate are kept at every level.
  Content content;
  content.warning = ActivityWords::warning(snapshot);
  content.rate = ActivityWords::rate(snapshot);
  // Narrow with a warning: the warning keeps its room before the time left does.
  // The narrowest line gives up the time left too.
  if (!(content.warning && level >= 2) && level < 3)
    content.timeLeft = ActivityWords::timeLeft(snapshot, group, downloadBytesLeft);
  content.connections = level >= 2 ? ActivityWords::connectionsNarrow(snapshot) : ActivityWords::connections(snapshot);
  content.idle = snapshot.inUse() < 1;
  return content;
}

ActivityLine::ActivityLine(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  warningSymbol_ = new SymbolLabel({}, 13, this);
  warning_ = new ElidedLabel(this);
  warning_->setColour([](const QPalette& palette) { return Palette::orange(palette); });
  rate_ = plainLabel(QString(), this);
  timeLeft_ = plainLabel(QString(), this);
  connectionSymbol_ = new SymbolLabel(connectionSymbol, 13, this);
  connections_ = plainLabel(QString(), this);
  // The fixed parts keep the width of their text, so a line that gets too narrow takes the room
  // from the warning, the one text here that can be elided.
  for (QLabel* label : {rate_, timeLeft_, connections_}) label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The warning's symbol has to stay the first item of the layout: ActivityButton::helpAt finds it
  // by index 0.
  layout->addWidget(warningSymbol_);
  layout->addWidget(warning_, 1);
  layout->addWidget(rate_);
  layout->addWidget(timeLeft_);
  layout->addWidget(connectionSymbol_);
  layout->addWidget(connections_);
  setAccessibleDescription(QString::fromUtf8(hint));
  // Hides the warning, the rate and the time left until a first snapshot arrives; the connection
  // text stays visible, though empty.
  setContent(Content{});
}

void ActivityLine::setContent(const Content& content) {
  content_ = content;
  warningSymbol_->setVisible(content.warning.has_value());
  warning_->setVisible(content.warning.has_value());
  // When a warning goes away its labels are only hidden and keep their old text, so whoever asks
  // about the warning must look at its visibility first, as helpAt does.
  if (content.warning) {
    warningSymbol_->setSymbol(content.warning->symbol);
    keepTone(warningSymbol_, QPalette::WindowText, Palette::orange);
    warning_->setText(qt(content.warning->text));
  }
  rate_->setVisible(content.rate.has_value());
  rate_->setText(content.rate ? qt(*content.rate) : QString());
  timeLeft_->setVisible(content.timeLeft.has_value());
  timeLeft_->setText(content.timeLeft ? qt(*content.timeLeft) : QString());
  tint(timeLeft_, ActivityPanel::Tone::secondary);
  connections_->setText(qt(content.connections));
  const auto tone = content.idle ? ActivityPanel::Tone::secondary : ActivityPanel::Tone::primary;
  tint(connections_, tone);
  tint(connectionSymbol_, tone);
  // One element for assistive technology: the parts read together.
  QStringList parts;
  if (content.warning) parts << qt(content.warning->text);
  if (content.rate) parts << qt(*content.rate);
  if (content.timeLeft) parts << qt(*content.timeLeft);
  // The connection text is always there and comes last, so the name holds one to four parts: with
  // a rate and no warning or time left it is the rate, a comma and the connections.
  parts << qt(content.connections);
  setAccessibleName(parts.join(QStringLiteral(", ")));
}

// ---- ActivityButton

ActivityButton::ActivityButton(std::function<void()> toggle, QWidget* parent) : QAbstractButton(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  line_ = new ActivityLine(this);
  // The line's parts are what the button shows; presses belong to the button.
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(line_);
  setToolTip(QString::fromUtf8(help));
  // A mouse press does not take the keyboard focus, so clicking leaves the focus where it was and
  // brings up no ring in paintEvent.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] {
    // An empty callback is allowed; the press then does nothing.
    if (toggle) toggle();
  });
}

QSize ActivityButton::sizeHint() const { return layout()->sizeHint(); }

// `point` is in the button's coordinates while the warning's geometry is in the line's, hence the
// mapping before the test. With no warning showing, every point gets the button's own help.
QString ActivityButton::helpAt(QPoint point) const {
  const ElidedLabel* warning = line_->warning();
  if (!warning->isHidden() && !warning->text().isEmpty()) {
    const QPoint at = line_->mapFrom(this, point);
    // The symbol before the warning is the warning's too.
    const QRect over = warning->geometry().united(line_->layout()->itemAt(0)->geometry());
    if (over.contains(at)) return warning->toolTip();
  }
  return toolTip();
}

bool ActivityButton::event(QEvent* event) {
  // The line lets pointer events through, so its labels get no tooltip events of their own. The
  // button picks the text by position, and returns true to keep the base class from showing the
  // button's help over it.
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), helpAt(help->pos()), this);
    return true;
  }
  return QAbstractButton::event(event);
}

// Counts only what the layout needs, not a minimum width set on the button from outside.
// StatusLine depends on that: it subtracts this from the minimum it has set to learn how much
// extra room it is holding.
QSize ActivityButton::minimumSizeHint() const { return layout()->minimumSize(); }

void ActivityButton::paintEvent(QPaintEvent*) {
  // A plain button: only its label shows, and a ring while it has the keyboard's focus.
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

// ---- ActivityPanel

std::string ActivityPanel::jobLine(const HeaderJobActivity& job) {
  std::string line = "Headers of " + job.group + ": " + groupedNumber(job.scanned) + " of " + groupedNumber(job.total) +
                     " numbers asked, " + countedText(job.rows, "header", "headers") + " received";
  if (const auto suffix = ActivityWords::headerTimeLeft(job)) line += ", " + *suffix;
  return line;
}

ActivityPanel::Tone ActivityPanel::toneOf(const ConnectionActivity& connection) {
  if (connection.stalled) return Tone::orange;
  if (connection.doing.kind == ConnectionDoing::Kind::idle) return Tone::secondary;
  return Tone::primary;
}

ActivityPanel::ActivityPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ActivityPanel"));
  setFixedWidth(width);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(14, 14, 14, 14);
  content_->setSpacing(10);
  // Makes the panel's height limits follow the layout, so they change with the body when a
  // snapshot brings more or fewer lines.
  content_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  setSnapshot(ActivitySnapshot{});
}

// The watch's callback holds a bare `this`, so it is stopped before the panel's members go.
ActivityPanel::~ActivityPanel() { watcher_.stop(); }

// The old watch ends before anything else, so the panel never follows two models. With a null
// model it stays unwatched and keeps showing its last snapshot.
void ActivityPanel::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  if (!model) return;
  const auto activity = model->activity();
  watcher_ = watchModel(*model, activity, [this](ActivityModel& a) { setSnapshot(a.snapshot()); });
}

void ActivityPanel::setSnapshot(const ActivitySnapshot& snapshot) {
  // `shown_` starts out empty and an empty optional equals no snapshot, so the constructor's blank
  // snapshot still builds a first body. After that an equal snapshot costs only the comparison.
  if (shown_ == snapshot) return;
  shown_ = snapshot;
  // Everything is made again: a snapshot changes a handful of lines a second at most.
  if (body_) {
    content_->removeWidget(body_);
    // The deletion waits for the event loop, so the old body is hidden now or it would still be
    // seen beside the new one.
    body_->hide();
    body_->deleteLater();
  }
  // All of these describe the old body. They are reset before building, because a snapshot without
  // connections makes no grid, and one with few makes no scroll area, which would leave pointers
  // to deleted widgets.
  lines_.clear();
  loginProblems_ = 0;
  grid_ = nullptr;
  scroll_ = nullptr;
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  // Only what goes through here is reported by lines(). The divider and everything under it are
  // added to the layout directly.
  const auto add = [&](QWidget* line) {
    layout->addWidget(line);
    lines_.push_back(line);
  };

  auto* title = plainLabel(QStringLiteral("Activity"), body_);
  title->setFont(headlineFont(font()));
  add(title);
  std::string summary = ActivityWords::connections(snapshot);
  if (const auto rate = ActivityWords::rate(snapshot)) summary += " \u00b7 " + *rate;
  auto* summaryLabel = plainLabel(qt(summary), body_);
  summaryLabel->setWordWrap(true);
  tint(summaryLabel, Tone::secondary);
  add(summaryLabel);
  if (const auto keyring = ActivityWords::keyring(snapshot)) add(symbolLine(*keyring, "key.fill", &Palette::orange, body_));
  if (const auto stall = ActivityWords::stall(snapshot)) {
    add(symbolLine(*stall, "exclamationmark.triangle.fill", &Palette::orange, body_));
  }
  if (const auto opening = ActivityWords::opening(snapshot)) add(symbolLine(*opening, "hourglass", &Palette::orange, body_));
  if (snapshot.event) add(symbolLine(*snapshot.event, "arrow.triangle.2.circlepath", &Palette::orange, body_));
  // Each server with a login problem gets its own red line, counted for loginProblemLines(); the
  // notices above it are orange and appear at most once each.
  for (const auto& server : snapshot.servers) {
    if (!server.loginProblem) continue;
    add(symbolLine(*server.loginProblem, "person.crop.circle.badge.xmark", &Palette::red, body_));
    ++loginProblems_;
  }
  for (const auto& job : snapshot.headerJobs) add(serverText(jobLine(job), panelTextWidth, body_));
  auto* divider = new QFrame(body_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  layout->addWidget(divider);

  const auto n = snapshot.connections.size();
  if (n == 0) {
    auto* none = plainLabel(QString::fromUtf8(noConnection), body_);
    tint(none, Tone::secondary);
    layout->addWidget(none);
  } else {
    // Made without a parent because its place depends on the row count. Both branches at the end
    // give it an owner: the body, or the scroll area through setWidget.
    auto* table = new QWidget;
    grid_ = new QGridLayout(table);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(5);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int column = 0;
    // The headings fill row 0 and the connections start at row 1, so connection i of the snapshot
    // is found with row(i + 1).
    for (const char* heading : {"Server", "Doing", "Rate", "Last data"}) {
      auto* label = plainLabel(QString::fromUtf8(heading), table);
      label->setFont(captionFontOf(font()));
      tint(label, Tone::secondary);
      grid_->addWidget(label, 0, column++);
    }
    int row = 1;
    for (const auto& connection : snapshot.connections) {
      const Tone tone = toneOf(connection);
      auto* server = plainLabel(qt(connection.serverName), table);
      // Elided in the middle, so that both the start and the end of a long text stay readable.
      // This column alone stretches and takes the width the other three leave.
      auto* doing = new ElidedLabel(table, Qt::ElideMiddle);
      doing->setText(qt(ActivityWords::doing(connection.doing)));
      if (tone == Tone::orange) doing->setColour([](const QPalette& p) { return Palette::orange(p); });
      if (tone == Tone::secondary) doing->setTone(ElidedLabel::Tone::secondary);
      auto* rate = plainLabel(qt(ActivityWords::rate(connection)), table);
      auto* last = plainLabel(qt(ActivityWords::lastData(connection)), table);
      for (QLabel* label : {server, rate, last}) tint(label, tone);
      grid_->addWidget(server, row, 0);
      grid_->addWidget(doing, row, 1);
      grid_->addWidget(rate, row, 2);
      grid_->addWidget(last, row, 3);
      ++row;
    }
    grid_->setColumnStretch(1, 1);
    // Eighteen connections still stand in the panel in full; the nineteenth moves the whole table,
    // headings included, into the scroll area of fixed height.
    if (n <= static_cast<std::size_t>(unscrolledRows)) {
      table->setParent(body_);
      layout->addWidget(table);
    } else {
      scroll_ = new QScrollArea(body_);
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setWidgetResizable(true);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setFixedHeight(scrollHeight);
      scroll_->setWidget(table);
      layout->addWidget(scroll_);
    }
  }
  content_->addWidget(body_);
}

std::vector<std::string> ActivityPanel::lines() const {
  std::vector<std::string> texts;
  for (QWidget* line : lines_) {
    // Either branch gives the full text: serverText sets its label's accessible name to the same
    // text, and symbolLine names its row after it.
    if (auto* label = qobject_cast<QLabel*>(line)) {
      texts.push_back(label->text().toStdString());
    } else {
      texts.push_back(line->accessibleName().toStdString());
    }
  }
  return texts;
}

int ActivityPanel::loginProblemLines() const { return loginProblems_; }

// Gives no cells at all while no connection is open, since there is no grid then. A row past the
// last one gives a null for each column, so check the cells before using them.
std::vector<QLabel*> ActivityPanel::row(int index) const {
  std::vector<QLabel*> cells;
  if (!grid_) return cells;
  for (int column = 0; column < grid_->columnCount(); ++column) {
    QLayoutItem* item = grid_->itemAtPosition(index, column);
    cells.push_back(item ? qobject_cast<QLabel*>(item->widget()) : nullptr);
  }
  return cells;
}

}  // namespace plimsa::ui
