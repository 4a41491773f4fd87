/*
 * Draws a capsule button that sizes itself to its text and hides when there is none. bind starts a
 * watcher that feeds the model's line to present, which stores the text, works out visibility and
 * size, and tells the holder through onResized. Font changes and suppression run through present
 * again with the stored text. A click starts the model's task and does not touch the text itself.
 */
#include "ui/views/center/NewPostsLine.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserWaiting.h"
#include "ui/platform/Symbols.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// sizeHint adds these up and paintEvent takes them off again, so both must count the same parts:
// pad, text, gap, symbol, pad.
constexpr int newPostsPadX = 14;
constexpr int newPostsPadY = 6;
constexpr int newPostsSymbol = 13;
constexpr int newPostsGap = 6;

}  // namespace

std::string NewPostsLine::countText(std::int64_t count) {
  return Words::newPosts(BrowserWaiting::count(count));
}

NewPostsLine::NewPostsLine(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("NewPostsLine"));
  setCursor(Qt::PointingHandCursor);
  setFont(textFont(TextStyle::callout, font(), QFont::Medium));
  setToolTip(QString::fromUtf8(Words::newPostsHelp));
  setAccessibleDescription(QString::fromUtf8(Words::newPostsHelp));
  connect(this, &QAbstractButton::clicked, this, [this] { showNew(); });
  present(std::nullopt);
}

// The watcher's callback captures this, so it is stopped before the members go.
NewPostsLine::~NewPostsLine() { watcher_.stop(); }

void NewPostsLine::bind(const std::shared_ptr<AppModel>& model) {
  // The old watcher stops first, so a former model cannot overwrite the new one's text.
  watcher_.stop();
  model_ = model;
  if (!model) {
    present(std::nullopt);
    return;
  }
  watcher_ = watchModel(model, [this](AppModel& m) { present(m.newPostsLine()); });
}

void NewPostsLine::present(const std::optional<std::string>& text) {
  text_ = text;
  // The text is set before the resize because sizeHint measures text(), and onResized comes last
  // so the holder sees the final size.
  setText(qt(text.value_or(std::string())));
  setAccessibleName(this->text());
  // Suppression hides the line but leaves text_ stored, so lifting it can show the latest text
  // without asking the model.
  setVisible(text.has_value() && !suppressed_);
  resize(sizeHint());
  updateGeometry();
  if (onResized) onResized();
}

void NewPostsLine::changeEvent(QEvent* event) {
  // present sets no font, so it causes no further FontChange. It gets text_ by reference and
  // assigns it to itself, which leaves an optional unchanged.
  QAbstractButton::changeEvent(event);
  // The font it was measured in changes when its window's font reaches it.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) present(text_);
}

void NewPostsLine::setSuppressed(bool suppressed) {
  if (suppressed == suppressed_) return;
  suppressed_ = suppressed;
  present(text_);
}

QSize NewPostsLine::sizeHint() const {
  const QFontMetrics metrics(font());
  // The text's fractional advance rounded up: a whole-pixel measure can fall short of what
  // the painter lays out, and the line then cut its own text ("12,400 new, show th…").
  const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
  // An advance of 99.3 becomes 101, and 101 + 6 + 13 + 28 gives a width of 148.
  const int width = textWidth + newPostsGap + newPostsSymbol + 2 * newPostsPadX;
  const int height = std::max(metrics.height(), newPostsSymbol) + 2 * newPostsPadY;
  return {width, height};
}

void NewPostsLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  // A radius of half the height makes both ends half circles.
  capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
  Glass::paint(painter, capsule, palette(), Glass::isSnapshot(this));
  if (isDown()) painter.fillPath(capsule, Palette::fill(palette()));
  // One line: a text longer than the window gives is cut at its end.
  const QFontMetrics metrics(font());
  // The reverse of sizeHint: a width of 148 leaves 101 for the text, so at its wanted size nothing
  // is cut. A very narrow line gives 0, not a negative width.
  const int textWidth = std::max(0, width() - 2 * newPostsPadX - newPostsGap - newPostsSymbol);
  const QString shown = elided(text(), QFontMetricsF(font()), Qt::ElideRight, static_cast<double>(textWidth));
  painter.setPen(Palette::text(palette()));
  const QRect textBox(newPostsPadX, 0, textWidth, height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
  // The symbol follows the text as shown, not the right edge, and goes no further than the text
  // box plus the gap.
  const int symbolX = newPostsPadX + std::min(metrics.horizontalAdvance(shown), textWidth) + newPostsGap;
  Symbols::draw(painter, QRectF(symbolX, (height() - newPostsSymbol) / 2.0, newPostsSymbol, newPostsSymbol),
                "arrow.clockwise", Palette::text(palette()));
}

void NewPostsLine::showNew() {
  // model_ is weak, so a click after the model has gone does nothing.
  if (const auto model = model_.lock()) startTask(*model, model->showNew());
}

}  // namespace plimsa::ui
