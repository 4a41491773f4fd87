/*
 * Decides what a saved row says and offers, lays it out, and paints it. contentOf condenses the
 * record and its missing state into a Content; layout turns that into rectangles for a given width
 * and font; texts pairs the rectangles with the strings to draw. Sizing, painting and button hits
 * go through the same layout, so they agree as long as content, width and font do. A button press
 * ends in act, which hands the work to the model.
 */
#include "ui/views/downloads/SavedRowView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/downloads/RowButtons.h"
#include "ui/views/downloads/SavedListModel.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

QFont savedHeadline(const QFont& base) { return textFont(TextStyle::body, base, QFont::DemiBold); }
QFont savedCallout(const QFont& base) { return textFont(TextStyle::callout, base); }

}  // namespace

// Files in place give three buttons, moved files offer finding or forgetting them, and any other
// missing kind gives none, which leaves the whole top line to the title.
std::vector<SavedRowView::Button> SavedRowView::buttonsOf(const std::optional<MissingKind>& missing) {
  if (!missing) return {Button::open, Button::quickLook, Button::show};
  if (missing->kind == MissingKind::Kind::moved) return {Button::find, Button::removeFromSaved};
  return {};
}

SavedRowView::Content SavedRowView::contentOf(const SavedRow& row, const std::optional<MissingKind>& missing,
                                              const Reading& reading) {
  Content c;
  c.title = row.title;
  c.detail = DownloadWords::savedLine(row, reading.now, reading.calendar, reading.locale, reading.home);
  // A missing state takes precedence over a stage message. The message is used only for the two
  // problem stages and only when it is not empty, so an empty one adds no blank note line.
  if (missing) {
    c.note = missing->kind == MissingKind::Kind::moved ? DownloadWords::notFound() : DownloadWords::diskAway(missing->disk);
  } else if ((row.stage == PostStage::finishedWithProblem || row.stage == PostStage::needsPassword) &&
             row.stageMessage && !row.stageMessage->empty()) {
    c.note = *row.stageMessage;
  }
  c.buttons = buttonsOf(missing);
  return c;
}

std::string SavedRowView::title(Button button) {
  switch (button) {
    case Button::open: return DownloadActions::title(DownloadAction::open);
    case Button::quickLook: return DownloadActions::title(DownloadAction::quickLook);
    case Button::show: return DownloadActions::title(DownloadAction::showInFinder);
    case Button::find: return DownloadWords::find;
    case Button::removeFromSaved: return DownloadActions::title(DownloadAction::removeFromSaved);
  }
  return "";
}

std::string SavedRowView::help(Button button) {
  switch (button) {
    case Button::open: return openHelp;
    case Button::quickLook: return quickLookHelp;
    // An empty help makes the delegate hide the tool tip over this button.
    case Button::show: return "";
    case Button::find:
      return std::string("Point ") + Brand::appName + " at the folder the files are in now. It asks before it changes anything.";
    case Button::removeFromSaved: return std::string(Brand::appName) + " forgets this download. No file is touched.";
  }
  return "";
}

void SavedRowView::act(const std::shared_ptr<AppModel>& model, const SavedRow& row, Button button) {
  if (!model) return;
  DownloadsModel& downloads = *model->downloads();
  // Capturing by reference is enough here: the lambda is called only within this switch.
  const auto performOnRow = [&](DownloadAction action) {
    // The row alone becomes the selection, which perform works on.
    downloads.savedSelection.set({row.id});
    startTask(*model, downloads.perform(action, DownloadsPlace::saved));
  };
  switch (button) {
    case Button::open: performOnRow(DownloadAction::open); break;
    case Button::quickLook: performOnRow(DownloadAction::quickLook); break;
    case Button::show: performOnRow(DownloadAction::showInFinder); break;
    case Button::find: model->findSaved(row.id); break;
    // Forgets the record only; no question, since no file is touched.
    case Button::removeFromSaved: startTask(*model, downloads.removeFromSaved({row.id})); break;
  }
}

SavedRowView::SavedRowView(SavedListModel* rows, QObject* parent) : RowButtonsDelegate(rows, parent) {}

// Only the rectangle's position and width are used, so a row can be measured with height 0 and
// painted later in its real rectangle. The height comes out the same wherever the row stands.
SavedRowView::Geometry SavedRowView::layout(const Content& content, const QRect& rect, const QFont& font) {
  Geometry g;
  const int left = rect.left() + padX;
  // At least one pixel wide, so a very narrow list never yields a negative width.
  const int width = std::max(1, rect.width() - 2 * padX);
  const int right = left + width;
  int y = rect.top() + padY;
  const int titleHeight = QFontMetrics(savedHeadline(font)).height();
  // The top line takes the taller of title and buttons, and both are centred in it. With a title
  // of 20 and buttons of 26, the line is 26 high and the title starts 3 lower.
  const int topHeight = std::max(titleHeight, content.buttons.empty() ? 0 : RowButtons::height(font));
  std::vector<QString> titles;
  for (const auto button : content.buttons) titles.push_back(qt(title(button)));
  g.buttons = RowButtons::layout(titles, font, right, y + topHeight / 2);
  // The title stops two gaps, 12 pixels, before the first button. If the buttons take up the whole
  // line, its width becomes 0.
  const int titleRight = g.buttons.empty() ? right : g.buttons.front().left() - 2 * RowButtons::gap;
  g.title = QRect(left, y + (topHeight - titleHeight) / 2, std::max(0, titleRight - left), titleHeight);
  y += topHeight + spacing;
  const QFont callout = savedCallout(font);
  const int lineHeight = QFontMetrics(callout).height();
  g.detail = QRect(left, y, width, lineHeight);
  y += lineHeight;
  if (content.note) {
    // The note is wrapped in a box far taller than it needs, so only the width limits it and the
    // resulting height is its full height. It must be measured with the font and word wrap that
    // paint uses, or lines would be cut off.
    const int height = QFontMetrics(callout)
                           .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap,
                                         qt(*content.note))
                           .height();
    y += spacing;
    g.note = QRect(left, y, width, height);
    y += height;
  }
  // Measured from the rectangle's top, with the same padding below the last line as above the
  // first.
  g.height = y + padY - rect.top();
  return g;
}

// The order is fixed, as paint reads by index: 0 is the title, 1 the detail, and 2 the note,
// present only when the content has one.
std::vector<PaintedTexts::Text> SavedRowView::texts(const Content& content, const Geometry& g, const QFont& font) {
  const QFont headline = savedHeadline(font);
  const QFont callout = savedCallout(font);
  const QString title = qt(content.title);
  const QString detail = qt(content.detail);
  std::vector<PaintedTexts::Text> out = {
      {title, elidedShown(title, headline, Qt::ElideMiddle, g.title.width()), g.title, headline, false, true},
      // The detail line ends with the folder, which gives way in its middle; the row's tool tip
      // holds the whole line.
      {detail, elidedShown(detail, callout, Qt::ElideMiddle, g.detail.width()), g.detail, callout, false, true}};
  if (content.note) out.push_back({qt(*content.note), qt(*content.note), g.note, callout, true});
  return out;
}

void SavedRowView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rows_->rowCount()) return;
  const Content& content = rows_->contentAt(index.row());
  const std::int64_t id = rows_->rowAt(index.row()).id;
  // The panel goes first, since it would cover anything drawn before it. The binding follows the
  // order of RowPanel's fields.
  const auto [text, secondary] = paintPanel(painter, option, index);
  const QPalette& pal = option.palette;
  const Geometry g = layout(content, option.rect, option.font);

  const auto shown = texts(content, g, option.font);
  painter->save();
  painter->setFont(shown[0].font);
  painter->setPen(text);
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, shown[0].shown);
  painter->setFont(shown[1].font);
  painter->setPen(secondary);
  painter->drawText(g.detail, Qt::AlignLeft | Qt::AlignVCenter, shown[1].shown);
  // The note is drawn in the font set for the detail, the same callout font it was measured with.
  // Its orange does not change when the row is selected.
  if (content.note) {
    painter->setPen(Palette::orange(pal));
    painter->drawText(g.note, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown[2].shown);
  }
  painter->restore();
  // Drawn after restore, so the text pens and fonts set above do not reach the buttons. The id
  // lets the pressed button be matched to this row.
  paintButtons(painter, option, id, content, g);
}

}  // namespace plimsa::ui
