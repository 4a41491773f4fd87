/*
 * Turns a download into a painted list row in steps: contentOf() reduces the model's data to
 * words, a tint and buttons, layout() places them for a given width and font, texts() pairs each
 * string with its place, and paint() draws the result. These steps hold no state between them and
 * rely on one shared order, title, folder tag, counts, notes, so a new element has to be added in
 * each of them. In the other direction act() turns a pressed button into a task or a value of the
 * downloads model.
 */
#include "ui/views/downloads/DownloadRowView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/base/text/Decimal.h"
#include "core/db/SetRecords.h"
#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/FileManager.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/downloads/DownloadsListModel.h"
#include "ui/views/downloads/RowButtons.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// Measuring and painting both take their fonts from these three helpers; a font changed in one
// place only would make texts overflow the rectangles measured for them.
QFont dlHeadline(const QFont& base) { return textFont(TextStyle::body, base, QFont::DemiBold); }
QFont dlCallout(const QFont& base) { return textFont(TextStyle::callout, base); }
QFont dlCaption(const QFont& base) { return textFont(TextStyle::caption, base); }

constexpr int dlTagPadX = 6;
constexpr int dlTagPadY = 1;

// The padding counts on both sides: a text 30 wide and 14 high gives a tag of 42 by 16.
QSize dlTagSize(const QFont& base) {
  const QFontMetrics metrics(dlCaption(base));
  return {metrics.horizontalAdvance(QString::fromUtf8(DownloadWords::folderCapsule)) + 2 * dlTagPadX,
          metrics.height() + 2 * dlTagPadY};
}

int dlWrappedHeight(const QFont& font, int width, const std::string& text) {
  const QFontMetrics metrics(font);
  // The box is about a million pixels high, so only the width limits the text and the result is
  // its full wrapped height. The width is kept at 1 or more for very narrow views.
  return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, qt(text))
      .height();
}

// The two run in sequence: the resume starts only after the check has finished. The model is taken
// by value, so it stays alive while the coroutine is suspended.
Task<void> dlTryNowThenResume(std::shared_ptr<AppModel> model, std::int64_t id) {
  co_await model->checkDoor(true);
  co_await model->downloads()->resume(id);
}

// Selects what the download saved in the file manager, or says that nothing is saved yet.
Task<void> dlRevealRow(std::shared_ptr<AppModel> model, DownloadRow row) {
  // The row comes by value as well, since the list may change or drop it while the plan is being
  // made.
  const auto downloads = model->downloads();
  const FinderPick pick = co_await downloads->revealPlan(std::move(row));
  if (pick.urls.empty()) {
    model->alert.set(std::string(DownloadWords::nothingSaved));
    co_return;
  }
  // Both the message function and the file manager may be unset; each is then skipped without
  // affecting the other.
  if (pick.otherDisk && downloads->say) downloads->say(DownloadWords::someOnAnotherDisk);
  if (downloads->fileManager) downloads->fileManager->showItems(pick.urls, downloads->sayWhereFilesAre());
}

}  // namespace

// The stage after the download goes before its state: a row that is done but needs a password is
// orange, not green.
DownloadRowView::Tint DownloadRowView::tintOf(const DownloadRow& row) {
  if (hasPostStage(row)) {
    switch (row.stage) {
      case PostStage::finishedWithProblem:
      case PostStage::needsPassword:
      case PostStage::stopped: return Tint::orange;
      case PostStage::finished: return Tint::green;
      // The remaining stages are still at work, so they get the colour of a running download.
      default: return Tint::accent;
    }
  }
  switch (row.state) {
    case DownloadState::paused:
    case DownloadState::doneDamaged:
    case DownloadState::waitingForDoor: return Tint::orange;
    case DownloadState::cancelled:
    case DownloadState::failed: return Tint::red;
    case DownloadState::done: return Tint::green;
    case DownloadState::queued:
    case DownloadState::running: return Tint::accent;
  }
  // Each state above returns; this is only reached by a value outside the enum.
  return Tint::accent;
}

// The first part is the given state if there is one, else the place in the queue, else the words
// for the row's state. The parts after it keep their order, and those with nothing to say are left
// out together with their separator.
std::string DownloadRowView::countsLine(const DownloadRow& row, const std::optional<WaitingPlace>& waiting,
                                        std::optional<double> speed, const char* state) {
  std::vector<std::string> parts;
  parts.push_back(state ? std::string(state) : waiting ? DownloadWords::waitingTurn(*waiting) : downloadStateText(row));
  // Plain digits: a file count here reads as a fraction of the whole, not as a quantity. A
  // damaged file is one the failure report lists as failed, so it is counted there and not
  // here, and the two lines agree.
  parts.push_back(decimal(row.filesDone) + " of " + decimal(row.filesTotal) + " files");
  // In the size the set list shows for the same posts: one size for one set wherever it is read.
  parts.push_back(byteCountText(approximateFileBytes(row.bytesDone)) + " of " +
                  byteCountText(approximateFileBytes(row.bytesTotal)));
  // A speed of zero is left out as well as an unknown one, so a stalled download shows no rate.
  if (speed && *speed > 0) parts.push_back(byteRateText(*speed));
  // With 2 damaged and 1 failed file the line ends in "3 failed"; with none of either the part is
  // missing.
  if (const auto failed = row.filesDamaged + row.filesFailed; failed > 0) parts.push_back(decimal(failed) + " failed");
  std::string line;
  for (const auto& part : parts) {
    if (!line.empty()) line += separator;
    line += part;
  }
  return line;
}

// Show comes last on each row. Before the end a row also has Remove; once done it has instead the
// failed files, if there are some, and at most one button for the stage.
std::vector<DownloadRowView::Button> DownloadRowView::buttonsOf(const DownloadRow& row) {
  std::vector<Button> buttons;
  switch (row.state) {
    case DownloadState::paused:
    case DownloadState::cancelled:
    case DownloadState::failed: buttons = {Button::resume, Button::remove}; break;
    case DownloadState::waitingForDoor: buttons = {Button::tryNow, Button::remove}; break;
    case DownloadState::queued:
    case DownloadState::running: buttons = {Button::pause, Button::remove}; break;
    case DownloadState::done:
    case DownloadState::doneDamaged:
      if (DownloadsModel::hasFailures(row)) buttons.push_back(Button::failedFiles);
      // Has no default, so a compiler that checks enum switches can point out a stage added later.
      switch (row.stage) {
        case PostStage::waiting:
        case PostStage::checking:
        case PostStage::repairing:
        case PostStage::unpacking: buttons.push_back(Button::stop); break;
        case PostStage::finishedWithProblem:
        case PostStage::stopped: buttons.push_back(Button::checkAgain); break;
        case PostStage::needsPassword: buttons.push_back(Button::enterPassword); break;
        case PostStage::none:
          if (row.canCheck) buttons.push_back(Button::checkAndRepair);
          break;
        case PostStage::fetchingRepairFiles:
        case PostStage::finished: break;
      }
      break;
  }
  buttons.push_back(Button::show);
  return buttons;
}

// The maps are keyed by download id, and a download missing from one simply goes without that
// piece of text.
DownloadRowView::Content DownloadRowView::contentOf(const DownloadRow& row,
                                                    const std::map<std::int64_t, WaitingPlace>& waiting,
                                                    const std::map<std::int64_t, double>& speeds,
                                                    const std::map<std::int64_t, std::string>& failureLines,
                                                    bool removing, bool pausing) {
  Content c;
  c.title = row.title;
  c.folderTag = row.isFolderJob;
  // Clamped, because paint() multiplies the bar's width by it: a value above 1 would draw past the
  // track.
  c.fraction = std::clamp(DownloadsModel::fraction(row), 0.0, 1.0);
  c.tint = tintOf(row);
  std::optional<WaitingPlace> place;
  if (const auto found = waiting.find(row.id); found != waiting.end()) place = found->second;
  std::optional<double> speed;
  if (const auto found = speeds.find(row.id); found != speeds.end()) speed = found->second;
  // Pause pressed and the download not stopped yet: the row says so from the first moment.
  const bool stopping = pausing && (row.state == DownloadState::queued || row.state == DownloadState::running ||
                                    row.state == DownloadState::waitingForDoor);
  // While stopping, the words for pausing replace the place in the queue, but the speed stays. A
  // pause asked for on a finished row changes nothing, as stopping is false there.
  c.counts = stopping ? countsLine(row, std::nullopt, speed, DownloadWords::pausing) : countsLine(row, place, speed);
  // Returns before the notes and the buttons, so a row being removed also becomes lower; title,
  // tint and bar are already set and stay.
  if (removing) {
    // Stopped and on its way out: neither its state nor a speed, and nothing left to press.
    c.counts = countsLine(row, std::nullopt, std::nullopt, DownloadWords::removing);
    return c;
  }
  // The notes are added in the order they are stacked on the row: the download's message, the
  // failed files, the stage, then the hint about damage.
  if (row.message && !row.message->empty()) c.notes.push_back(Note{*row.message, Tone::orange});
  if (const auto found = failureLines.find(row.id); found != failureLines.end()) {
    c.notes.push_back(Note{found->second, Tone::orange});
  }
  if ((hasPostStage(row) || row.stage == PostStage::fetchingRepairFiles) && row.stageMessage &&
      !row.stageMessage->empty()) {
    const bool warning = row.stage == PostStage::finishedWithProblem || row.stage == PostStage::needsPassword;
    c.notes.push_back(Note{*row.stageMessage, warning ? Tone::orange : Tone::secondary});
  }
  // The long wording depends on canCheck, the same flag that makes buttonsOf() offer the check for
  // a row without a stage, so the text and the button appear together.
  if (row.state == DownloadState::doneDamaged && row.stage == PostStage::none) {
    const std::string text =
        row.canCheck ? std::string(damagedLongStart) + Brand::appName + damagedLongEnd : std::string(damagedShort);
    c.notes.push_back(Note{text, Tone::secondary, true});
  }
  c.buttons = buttonsOf(row);
  return c;
}

std::string DownloadRowView::title(Button button) {
  switch (button) {
    case Button::resume: return DownloadActions::title(DownloadAction::resume);
    case Button::remove: return DownloadActions::title(DownloadAction::remove);
    case Button::failedFiles: return DownloadActions::title(DownloadAction::failedFiles);
    case Button::stop: return "Stop";
    case Button::checkAgain: return DownloadActions::title(DownloadAction::checkAgain);
    case Button::enterPassword: return DownloadActions::title(DownloadAction::enterPassword);
    case Button::checkAndRepair: return DownloadActions::title(DownloadAction::checkAndRepair);
    case Button::tryNow: return "Try now";
    case Button::pause: return DownloadActions::title(DownloadAction::pause);
    case Button::show: return DownloadActions::title(DownloadAction::showInFinder);
  }
  return "";
}

// An empty string means the button has no help text.
std::string DownloadRowView::help(Button button) {
  switch (button) {
    case Button::remove: return std::string(removeHelpStart) + Brand::appName + removeHelpEnd;
    case Button::failedFiles: return failedFilesHelp;
    case Button::stop: return stopHelp;
    case Button::checkAndRepair: return checkHelp;
    default: return "";
  }
}

// Does nothing without a model. Operations that take time run as tasks, and they are handed the
// id, not a reference to the row, which may change before they finish.
void DownloadRowView::act(const std::shared_ptr<AppModel>& model, const DownloadRow& row, Button button) {
  if (!model) return;
  DownloadsModel& downloads = *model->downloads();
  const std::int64_t id = row.id;
  switch (button) {
    case Button::pause: startTask(*model, downloads.pause(id)); break;
    case Button::resume: startTask(*model, downloads.resume(id)); break;
    case Button::tryNow: startTask(*model, dlTryNowThenResume(model, id)); break;
    case Button::remove: downloads.askRemove(std::vector<std::int64_t>{id}); break;
    case Button::failedFiles:
      // Set before failuresShown, because DownloadDialogs reads it at the moment it opens the
      // sheet for that value. The other way round the sheet could start with the setting of an
      // earlier request.
      downloads.failuresSearchAtOnce.set(false);
      downloads.failuresShown.set(id);
      break;
    case Button::stop: startTask(*model, downloads.stopSteps(id)); break;
    // Passes no options of its own, whereas the first check below names them.
    case Button::checkAgain: startTask(*model, downloads.checkAgain(id, std::nullopt)); break;
    case Button::enterPassword: downloads.passwordAsked.set(id); break;
    case Button::checkAndRepair: {
      // Checking is always part of it; unpacking is added only if the setting is on at the moment
      // of the press.
      PostOptions options = PostOptions::verify();
      if (model->settings().postUnpack.peek()) options = options | PostOptions::unpack();
      startTask(*model, downloads.checkAgain(id, options));
      break;
    }
    case Button::show: startTask(*model, dlRevealRow(model, row)); break;
  }
}

DownloadRowView::DownloadRowView(DownloadsListModel* rows, QObject* parent) : RowButtonsDelegate(rows, parent) {}

// Works down the row with y as the running position, in the coordinates of the given rectangle.
// paint() calls it with the same content and font, so what is measured here is what gets drawn.
DownloadRowView::Geometry DownloadRowView::layout(const Content& content, const QRect& rect, const QFont& font) {
  Geometry g;
  const int left = rect.left() + padX;
  const int width = std::max(1, rect.width() - 2 * padX);
  const int right = left + width;
  int y = rect.top() + padY;
  const int titleHeight = QFontMetrics(dlHeadline(font)).height();
  // The top line is as high as the taller of title and buttons, and both are centred in it.
  const int topHeight = std::max(titleHeight, RowButtons::height(font));
  std::vector<QString> titles;
  for (const auto button : content.buttons) titles.push_back(qt(title(button)));
  g.buttons = RowButtons::layout(titles, font, right, y + topHeight / 2);
  // The first button is taken as the leftmost one and bounds the title. Without buttons the title
  // may run up to a gap before the right edge.
  const int buttonsLeft = g.buttons.empty() ? right : g.buttons.front().left() - RowButtons::gap;
  int titleRight = buttonsLeft - RowButtons::gap;
  if (content.folderTag) {
    const QSize tag = dlTagSize(font);
    // The tag's width is taken off before the title is measured, so a long title shrinks and the
    // tag stays whole.
    const int room = std::max(0, titleRight - left - tag.width() - RowButtons::gap);
    // Measured in fractions and rounded up: a title given its advance rounded down is cut
    // although it fits ("His …lder"). A long title is measured no further than the room.
    const QFontMetricsF headline(dlHeadline(font));
    const int titleWant = static_cast<int>(
        std::ceil(headline.horizontalAdvance(fitted(qt(content.title), headline, room, 1, Qt::ElideMiddle))));
    const int titleWidth = std::min(titleWant, room);
    // The title gets only the width it needs, so the tag follows it directly. A title measuring
    // 120.4 gets 121 pixels when the room is 200, and the tag starts one gap after that.
    g.title = QRect(left, y + (topHeight - titleHeight) / 2, titleWidth, titleHeight);
    g.tag = QRect(left + titleWidth + RowButtons::gap, y + (topHeight - tag.height()) / 2, tag.width(), tag.height());
  } else {
    g.title = QRect(left, y + (topHeight - titleHeight) / 2, std::max(0, titleRight - left), titleHeight);
  }
  y += topHeight + spacing;
  g.bar = QRect(left, y, width, barHeight);
  y += barHeight + spacing;
  const int calloutHeight = QFontMetrics(dlCallout(font)).height();
  g.counts = QRect(left, y, width, calloutHeight);
  y += calloutHeight;
  for (const auto& note : content.notes) {
    // Must use the font and width paint() uses for the note; otherwise it would wrap into a
    // different number of lines and run into the next one.
    const int height = dlWrappedHeight(note.caption ? dlCaption(font) : dlCallout(font), width, note.text);
    y += spacing;
    g.notes.emplace_back(left, y, width, height);
    y += height;
  }
  // Taking off rect.top() leaves the height alone: the same row gives the same result wherever it
  // stands in the list.
  g.height = y + padY - rect.top();
  return g;
}

// Each entry holds the full string and the one shown, which differ where a text was cut. The notes
// are passed whole, since layout() gave them the height they need.
std::vector<PaintedTexts::Text> DownloadRowView::texts(const Content& content, const Geometry& g, const QFont& font) {
  std::vector<PaintedTexts::Text> out;
  const QFont headline = dlHeadline(font);
  const QString title = qt(content.title);
  // Cut in the fractional measure the room was given in: whole-pixel advances add up to more
  // and cut a title that fits.
  out.push_back({title, elided(title, QFontMetricsF(headline), Qt::ElideMiddle, static_cast<double>(g.title.width())),
                 g.title, headline, false, true});
  if (content.folderTag) {
    const QString tag = QString::fromUtf8(DownloadWords::folderCapsule);
    // Taking the padding off both sides leaves the rectangle of the letters, not of the capsule.
    out.push_back({tag, tag, g.tag.adjusted(dlTagPadX, 0, -dlTagPadX, 0), dlCaption(font)});
  }
  const QFont callout = dlCallout(font);
  const QString counts = qt(content.counts);
  out.push_back({counts, elidedShown(counts, callout, Qt::ElideRight, g.counts.width()), g.counts, callout});
  for (std::size_t i = 0; i < content.notes.size() && i < g.notes.size(); ++i) {
    const QString note = qt(content.notes[i].text);
    out.push_back({note, note, g.notes[i], content.notes[i].caption ? dlCaption(font) : callout, true});
  }
  return out;
}

void DownloadRowView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Leaves out an index that points past the rows the list has now.
  if (!index.isValid() || index.row() >= rows_->rowCount()) return;
  const Content& content = rows_->contentAt(index.row());
  const std::int64_t id = rows_->rowAt(index.row()).id;
  const auto [text, secondary] = paintPanel(painter, option, index);
  const QPalette& pal = option.palette;
  const bool selected = option.state & QStyle::State_Selected;
  const Geometry g = layout(content, option.rect, option.font);
  const auto shown = texts(content, g, option.font);
  // Walks through the entries of texts() in step with the drawing. The title is pushed
  // unconditionally, so the first entry exists.
  std::size_t next = 0;

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setFont(shown[next].font);
  painter->setPen(text);
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, shown[next++].shown);
  if (content.folderTag) {
    // Passes over the tag's entry, which is drawn directly below; without this the counts would be
    // drawn with the tag's text.
    ++next;
    QColor fill = secondary;
    fill.setAlphaF(0.2);
    QPainterPath capsule;
    // A radius of half the height makes the ends full half circles.
    capsule.addRoundedRect(QRectF(g.tag), g.tag.height() / 2.0, g.tag.height() / 2.0);
    painter->fillPath(capsule, fill);
    painter->setFont(dlCaption(option.font));
    painter->setPen(text);
    painter->drawText(g.tag, Qt::AlignCenter, QString::fromUtf8(DownloadWords::folderCapsule));
  }
  // The bar: the track, then the share in the state's colour.
  QPainterPath track;
  track.addRoundedRect(QRectF(g.bar), barHeight / 2.0, barHeight / 2.0);
  painter->fillPath(track, Palette::line(pal));
  // An empty share is not drawn at all, so a download at zero shows the bare track.
  if (content.fraction > 0) {
    QColor tint;
    switch (content.tint) {
      case Tint::accent: tint = pal.color(QPalette::Highlight); break;
      case Tint::orange: tint = Palette::orange(pal); break;
      case Tint::green: tint = Palette::green(pal); break;
      case Tint::red: tint = Palette::red(pal); break;
    }
    // The accent is the palette's highlight colour, which is also the usual background of a
    // selected row, so the bar would be lost on it. The other tints stay as they are.
    if (selected && content.tint == Tint::accent) tint = pal.color(QPalette::HighlightedText);
    QRectF share(g.bar);
    // Scales the whole track: 0.25 of a bar 400 wide fills 100.
    share.setWidth(share.width() * content.fraction);
    QPainterPath filled;
    filled.addRoundedRect(share, barHeight / 2.0, barHeight / 2.0);
    painter->fillPath(filled, tint);
  }
  painter->setFont(shown[next].font);
  painter->setPen(secondary);
  painter->drawText(g.counts, Qt::AlignLeft | Qt::AlignVCenter, shown[next++].shown);
  for (std::size_t i = 0; i < content.notes.size() && next < shown.size(); ++i, ++next) {
    painter->setFont(shown[next].font);
    painter->setPen(content.notes[i].tone == Tone::orange ? Palette::orange(pal) : secondary);
    // The same wrapping flag as in dlWrappedHeight(), so the lines break where they were measured
    // to.
    painter->drawText(g.notes[i], Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown[next].shown);
  }
  painter->restore();
  // Comes after restore(), so the buttons start from the painter's earlier pen, font and hints,
  // not from those of the last note.
  paintButtons(painter, option, id, content, g);
}

}  // namespace plimsa::ui
