#include "ui/views/text/PlainText.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QThread>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ui/model/base/ShownText.h"
#include "ui/views/sheets/FrontDialogs.h"

namespace plimsa::ui {

namespace {

QString fromShown(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The length of the first `count` units, not ending between the halves of a surrogate pair.
qsizetype headLength(const QString& text, qsizetype count) {
  if (count > 0 && count < text.size() && text.at(count).isLowSurrogate()) --count;
  return count;
}

// Where the last `count` units start, not between the halves of a surrogate pair.
qsizetype tailStart(const QString& text, qsizetype count) {
  qsizetype start = text.size() - count;
  if (start > 0 && start < text.size() && text.at(start).isLowSurrogate()) ++start;
  return start;
}

// How many characters can show in one line of `width` at the most, taking no character that
// advances as narrower than half the font's average (an "i" of the interface's font is about
// 0.55 of it). A text of narrower characters, or of marks that do not advance, shows a little
// shorter than it could, never longer, and always with its "…".
qsizetype lineBudget(double width, double averageCharWidth) {
  const double narrowest = std::max(1.0, averageCharWidth / 2);
  return static_cast<qsizetype>(std::ceil(std::max(width, 0.0) / narrowest)) + 1;
}

QString fittedBy(const QString& text, qsizetype budget, Qt::TextElideMode mode) {
  if (text.size() <= 2 * budget + 1) return text;
  const QString mark = QString::fromUtf8(ShownText::cutMark.data(), static_cast<qsizetype>(ShownText::cutMark.size()));
  switch (mode) {
    case Qt::ElideLeft: return mark + text.mid(tailStart(text, budget));
    // Qt keeps as many characters of the beginning as of the end: each is at most half a line.
    case Qt::ElideMiddle: {
      const qsizetype half = budget / 2 + 1;
      return text.left(headLength(text, half)) + mark + text.mid(tailStart(text, half));
    }
    case Qt::ElideRight:
    case Qt::ElideNone: break;
  }
  return text.left(headLength(text, budget)) + mark;
}

}  // namespace

QString qt(std::string_view text) { return fromShown(ShownText::line(text)); }

QString qtLines(std::string_view text) { return fromShown(ShownText::lines(text)); }

QString qtLine(const QString& text) { return qt(text.toStdString()); }

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  keepPlain(label);
  label->setText(text);
  return label;
}

void keepPlain(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(label->textInteractionFlags() &
                                 ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

QMessageBox* plainBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& informative,
                      const QString& detailed) {
  auto* box = new QMessageBox(parent);
  box->setIcon(icon);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setInformativeText(informative);
  // Shown in a text edit as plain text.
  if (!detailed.isEmpty()) box->setDetailedText(detailed);
  // Qt makes the informative label when its text is first set, reading markup and opening
  // links itself; every label the box holds is made plain once its texts are in.
  for (QLabel* label : box->findChildren<QLabel*>()) keepPlain(label);
  // Every question and alert comes to the front of its window, and stays there while the
  // program shows other windows.
  FrontDialogs::keep(box);
  return box;
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return Qt::convertFromPlainText(fromShown(ShownText::lines(text.toStdString())), Qt::WhiteSpaceNormal);
}

QString menuText(std::string_view text) { return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString fieldText(const std::string& text) { return QString::fromStdString(text); }

QString fitted(const QString& text, const QFontMetricsF& metrics, double width, int lines, Qt::TextElideMode mode) {
  return fittedBy(text, std::max(lines, 1) * lineBudget(width, metrics.averageCharWidth()), mode);
}

QString elided(const QString& text, const QFontMetricsF& metrics, Qt::TextElideMode mode, double width) {
  return metrics.elidedText(fitted(text, metrics, width, 1, mode), mode, width);
}

QString elided(const QString& text, const QFontMetrics& metrics, Qt::TextElideMode mode, int width) {
  return metrics.elidedText(fittedBy(text, lineBudget(width, metrics.averageCharWidth()), mode), mode, width);
}

namespace {

struct ShownKey {
  QString text;
  QFont font;
  int mode = 0;
  int width = 0;
  bool operator==(const ShownKey&) const = default;
};

struct ShownKeyHash {
  std::size_t operator()(const ShownKey& key) const noexcept {
    return qHashMulti(0, key.text, key.font, key.mode, key.width);
  }
};

constexpr std::size_t keptShown = 4096;

}  // namespace

QString elidedShown(const QString& text, const QFont& font, Qt::TextElideMode mode, int width) {
  // Painting is the GUI thread's; any other keeps nothing.
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return elided(text, QFontMetrics(font), mode, width);
  }
  static auto* kept = new std::unordered_map<ShownKey, QString, ShownKeyHash>;
  ShownKey key{text, font, static_cast<int>(mode), width};
  if (const auto found = kept->find(key); found != kept->end()) return found->second;
  QString shown = elided(text, QFontMetrics(font), mode, width);
  if (kept->size() >= keptShown) kept->clear();
  kept->emplace(std::move(key), shown);
  return shown;
}

}  // namespace plimsa::ui
