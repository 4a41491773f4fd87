// What a news server, a poster or a file name may say to fool a view, with the one line each
// should show as; a paint device that writes down every string drawn on it; and the checks
// that every place showing outside text passes: its labels are plain text that opens no link,
// its tool tips are escaped plain text (no link, picture, table, heading or bold), nothing it
// paints holds a bidirectional control, a hidden character or a line separator, and a
// one-line place paints on one line.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/base/ShownText.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui::test {

struct Hostile {
  const char* what;
  std::string text;
  // As one line.
  std::string shown;
};

inline const std::vector<Hostile>& hostileTexts() {
  static const std::vector<Hostile> texts = {
      {"a heading", "<h1>BIG TEXT</h1>.nzb", "<h1>BIG TEXT</h1>.nzb"},
      {"a link", "<a href=\"https:evil.example\">Renew your account</a>.nzb",
       "<a href=\"https:evil.example\">Renew your account</a>.nzb"},
      {"a picture", "<img src=\"file:///etc/passwd\">.jpg", "<img src=\"file:///etc/passwd\">.jpg"},
      {"a table", "<b>BIG</b><table border=1><tr><td>cell</td></tr></table>",
       "<b>BIG</b><table border=1><tr><td>cell</td></tr></table>"},
      {"an override", "photo\u202Egpj.exe", "photogpj.exe"},
      {"isolates", "name\u2067\u202Etxt.exe\u2069", "nametxt.exe"},
      {"marks", "\u200Fleft\u200Eright\u061C", "leftright"},
      {"separators", "two\u2028lines\u2029paragraphs", "two lines paragraphs"},
      {"escape and tab", "esc\x1b[2J\ttab", "esc[2J tab"},
  };
  return texts;
}

// A name of 60,000 characters: "photo", a long middle and ".exe" at the end.
inline std::string longHostileName() { return "photo" + std::string(60000, 'x') + ".exe"; }

// The table with the long name at its end.
inline std::vector<Hostile> hostileTextsAndALongName() {
  auto texts = hostileTexts();
  texts.push_back({"a long name", longHostileName(), ShownText::line(longHostileName())});
  return texts;
}

// Whether `shown` is the sentence `before` + the hostile text + `after` as it is shown (as
// one line, or as lines where `lines`): the text's one line between the sentence's words, or,
// for a text beyond the bound, the sentence's beginning and end around a cut, within the
// bound. Long texts are not printed when they differ.
inline void expectShownSentence(const QString& shown, const std::string& before, const Hostile& hostile,
                                const std::string& after, bool lines = false) {
  const auto show = [lines](const std::string& text) { return lines ? ShownText::lines(text) : ShownText::line(text); };
  const QString head = QString::fromStdString(show(before));
  const QString tail = QString::fromStdString(show(after));
  if (hostile.text.size() < ShownText::maxCharacters / 2) {
    EXPECT_EQ(shown.toStdString(), (head + QString::fromStdString(hostile.shown) + tail).toStdString()) << hostile.what;
    return;
  }
  const auto prefix = QString::fromStdString(hostile.shown.substr(0, 5));
  const auto suffix = QString::fromStdString(hostile.shown.substr(hostile.shown.size() - 4));
  EXPECT_TRUE(shown.startsWith(head + prefix)) << hostile.what << ": " << shown.left(80).toStdString();
  EXPECT_TRUE(shown.endsWith(suffix + tail)) << hostile.what << ": " << shown.right(80).toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("\u2026"))) << hostile.what;
  EXPECT_LE(static_cast<std::size_t>(shown.toUcs4().size()), ShownText::maxCharacters) << hostile.what;
}

// A character a shown text never holds: a bidirectional control or another hidden one, or a
// line break that is not a line feed.
inline bool holdsUnsafe(const QString& text) {
  for (const char32_t c : text.toUcs4()) {
    if (ShownText::isHidden(c) || (ShownText::isLineBreak(c) && c != U'\n')) return true;
  }
  return false;
}

// A paint device that draws nothing and writes down each string drawn on it, where.
class PaintedTexts final : public QPaintDevice {
 public:
  struct Item {
    QString text;
    QPointF at;
  };

  explicit PaintedTexts(QSize size) : size_(size), engine_(std::make_unique<Engine>()) {}
  ~PaintedTexts() override = default;

  // Everything `widget` and its children paint.
  static std::vector<Item> of(QWidget& widget) {
    PaintedTexts device(widget.size().expandedTo(QSize(1, 1)));
    widget.render(&device);
    return device.engine_->items;
  }

  // Everything `draw` paints with a painter on a device of `size`.
  static std::vector<Item> of(QSize size, const std::function<void(QPainter&)>& draw) {
    PaintedTexts device(size);
    QPainter painter(&device);
    draw(painter);
    painter.end();
    return device.engine_->items;
  }

  QPaintEngine* paintEngine() const override { return engine_.get(); }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return 1 << 24;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  class Engine final : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    std::vector<Item> items;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      items.push_back({item.text(), transform_.map(at)});
    }
    Type type() const override { return QPaintEngine::User; }

   private:
    QTransform transform_;
  };

  QSize size_;
  std::unique_ptr<Engine> engine_;
};

// The strings painted, in order.
inline QStringList paintedStrings(const std::vector<PaintedTexts::Item>& items) {
  QStringList strings;
  for (const auto& item : items) strings << item.text;
  return strings;
}

// True when every string in `items` stands on one line: their baselines lie within a few
// pixels (fonts of other weights centre a little apart), far less than a second line's.
inline bool onOneLine(const std::vector<PaintedTexts::Item>& items) {
  if (items.empty()) return true;
  const auto [low, high] = std::minmax_element(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.at.y() < b.at.y();
  });
  return high->at.y() - low->at.y() < 4;
}

// A tool tip shows as written: it is empty, plain, or escaped text whose document holds no
// link, picture, table, list, heading or bold, and no hidden character.
inline void expectPlainToolTip(const QString& tip, const std::string& where) {
  if (tip.isEmpty()) return;
  if (!Qt::mightBeRichText(tip)) {
    EXPECT_FALSE(holdsUnsafe(tip)) << where << ": " << tip.toStdString();
    return;
  }
  QTextDocument document;
  document.setHtml(tip);
  EXPECT_TRUE(document.rootFrame()->childFrames().isEmpty()) << where << " holds a table: " << tip.toStdString();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    EXPECT_EQ(block.blockFormat().headingLevel(), 0) << where << " holds a heading: " << tip.toStdString();
    EXPECT_EQ(block.textList(), nullptr) << where << " holds a list: " << tip.toStdString();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      EXPECT_FALSE(format.isAnchor()) << where << " holds a link: " << tip.toStdString();
      EXPECT_FALSE(format.isImageFormat()) << where << " holds a picture: " << tip.toStdString();
      EXPECT_LE(format.fontWeight(), QFont::Normal) << where << " holds bold: " << tip.toStdString();
    }
  }
  EXPECT_FALSE(holdsUnsafe(document.toPlainText())) << where << ": " << tip.toStdString();
}

// The checks above over `root` and every widget in it, with what it paints.
inline std::vector<PaintedTexts::Item> expectShownAsText(QWidget& root, const std::string& where) {
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.push_back(&root);
  for (QWidget* widget : widgets) {
    const std::string name = where + " " + widget->metaObject()->className() + " " + widget->objectName().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << name << ": " << label->text().toStdString();
      EXPECT_FALSE(label->openExternalLinks()) << name;
      EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse) << name;
      EXPECT_FALSE(holdsUnsafe(label->text())) << name << ": " << label->text().toStdString();
    }
    expectPlainToolTip(widget->toolTip(), name + " tool tip");
    EXPECT_FALSE(holdsUnsafe(widget->accessibleName())) << name << " accessible name";
    EXPECT_FALSE(holdsUnsafe(widget->windowTitle())) << name << " window title";
  }
  const auto painted = PaintedTexts::of(root);
  for (const auto& item : painted) EXPECT_FALSE(holdsUnsafe(item.text)) << where << " paints " << item.text.toStdString();
  return painted;
}

}  // namespace plimsa::ui::test
