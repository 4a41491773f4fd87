// RowButtonsDelegate: what the painted rows of the Downloads and Saved lists share: the list's
// width the rows wrap to, a row's height from its layout, and the mouse and tool tips over
// the buttons a row draws. A press marks a button; the release acts only on the button of
// the row it was pressed on, so a row that moved or changed under the pointer acts on nothing.
//
// `Row` names the delegate (its static layout(content, rect, font), texts(content, geometry,
// font), help(button) and act(model, row, button)); `Rows` the list model (rowCount(),
// contentAt(row), rowAt(row)). What a row paints, its texts and its buttons' titles, is told
// to the layout check from the same layout the painting uses.
#pragma once

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/downloads/RowButtons.h"
#include "ui/views/downloads/RowPanel.h"

namespace plimsa::ui {

class AppModel;

template <class Row, class Rows, class Button>
class RowButtonsDelegate : public QStyledItemDelegate, public PaintedTexts {
 public:
  void setModel(std::weak_ptr<AppModel> model) { model_ = std::move(model); }
  // The list's width, which the wrapped lines take their heights from.
  void setWidth(int width) {
    if (width == width_) return;
    width_ = width;
    emit sizeHintChanged(QModelIndex());
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.isValid() || index.row() >= rows_->rowCount()) return {};
    const int width = width_ > 0 ? width_ : std::max(option.rect.width(), 400);
    // The list asks every row's height at each layout (a page shown, a row changed), and a
    // row's layout shapes all its texts: a height is kept while its row, width and font stay.
    const auto& content = rows_->contentAt(index.row());
    using Content = std::decay_t<decltype(content)>;
    struct Kept {
      Content content;
      int width = 0;
      QString font;
      int height = 0;
    };
    using Heights = std::unordered_map<int, Kept>;
    if (!heights_) heights_ = std::make_shared<Heights>();
    auto& heights = *static_cast<Heights*>(heights_.get());
    const QString font = option.font.key();
    if (const auto found = heights.find(index.row()); found != heights.end()) {
      const Kept& kept = found->second;
      if (kept.width == width && kept.font == font && kept.content == content) return {width, kept.height};
    }
    const int height = Row::layout(content, QRect(0, 0, width, 0), option.font).height;
    if (heights.size() > keptHeights) heights.clear();
    heights.insert_or_assign(index.row(), Kept{content, width, font, height});
    return {width, height};
  }

  std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.isValid() || index.row() >= rows_->rowCount()) return {};
    const auto& content = rows_->contentAt(index.row());
    const auto geometry = Row::layout(content, option.rect, option.font);
    std::vector<Text> texts = Row::texts(content, geometry, option.font);
    for (std::size_t i = 0; i < content.buttons.size() && i < geometry.buttons.size(); ++i)
      texts.push_back(RowButtons::text(geometry.buttons[i], qt(Row::title(content.buttons[i])), option.font));
    return texts;
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
      return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !index.isValid() || index.row() >= rows_->rowCount()) return false;
    const auto row = rows_->rowAt(index.row());
    const auto& content = rows_->contentAt(index.row());
    const auto hit = RowButtons::hit(Row::layout(content, option.rect, option.font).buttons, mouse->position().toPoint());
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    if (type == QEvent::MouseButtonPress) {
      if (!hit) return false;
      pressed_ = std::pair(row.id, content.buttons[*hit]);
      if (view) view->update(index);
      return true;
    }
    if (type == QEvent::MouseButtonDblClick) return hit.has_value();
    const auto pressed = pressed_;
    pressed_.reset();
    if (view) view->update(index);
    if (!pressed) return false;
    if (hit && pressed->first == row.id && pressed->second == content.buttons[*hit]) {
      Row::act(model_.lock(), row, pressed->second);
    }
    return true;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= rows_->rowCount()) return false;
    const auto& content = rows_->contentAt(index.row());
    const auto hit = RowButtons::hit(Row::layout(content, option.rect, option.font).buttons, event->pos());
    // Off the buttons, the row's tool tip: its whole title.
    if (!hit) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const std::string text = Row::help(content.buttons[*hit]);
    if (text.empty()) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    QToolTip::showText(event->globalPos(), plainToolTip(qtLines(text)), view);
    return true;
  }

 protected:
  RowButtonsDelegate(Rows* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

  // Heights kept, by row (of the rows' own content type, known once the rows' model is);
  // more rows than a long list holds start the keeping over.
  static constexpr std::size_t keptHeights = 20000;
  mutable std::shared_ptr<void> heights_;

  // The opening of a row's painting (RowPanel).
  RowPanel paintPanel(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    return RowPanel::paint(painter, panel, option);
  }
  // The end of a row's painting: its buttons where `geometry` put them, the one the pointer
  // holds down drawn pressed.
  template <class Content, class Geometry>
  void paintButtons(QPainter* painter, const QStyleOptionViewItem& option, std::int64_t id, const Content& content,
                    const Geometry& geometry) const {
    for (std::size_t i = 0; i < content.buttons.size(); ++i) {
      const bool down = isDown(id, content.buttons[i]);
      RowButtons::paint(*painter, geometry.buttons[i], qt(Row::title(content.buttons[i])), option.font, down,
                        option.widget);
    }
  }

  // Whether `button` of the row `id` is held down by the pointer.
  bool isDown(std::int64_t id, Button button) const { return pressed_ && pressed_->first == id && pressed_->second == button; }

  Rows* rows_;
  std::weak_ptr<AppModel> model_;
  int width_ = 0;

 private:
  std::optional<std::pair<std::int64_t, Button>> pressed_;
};

}  // namespace plimsa::ui
