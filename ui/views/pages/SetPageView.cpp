/*
 * Shows one set's page in two layouts, cards in a scrolling column or a table under a fixed
 * header, and turns keys and clicks into calls on the model. The model holds the files, the
 * selected file and the choice of layout. A user action writes there, and apply() then brings both
 * layouts up to date, the hidden one as well. The card grid makes cards just for rows near the
 * visible stretch, so the page must report that stretch after each scroll, resize or change of
 * files. While apply() changes the table, a flag keeps the table's own selection signal from being
 * written back to the model.
 */
#include "ui/views/pages/SetPageView.h"

#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/platform/Symbols.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/ColumnWidths.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/FileCard.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/TabularFigures.h"
#include "ui/views/look/Tone.h"
#include "ui/views/pages/SetBanner.h"

namespace plimsa::ui {
namespace {

std::int64_t pageNow() {
  return unixSeconds();
}

// A label with a symbol before it, in `colour` of the palette painted with.
QWidget* pageSymbolRow(const char* symbol, QLabel*& label, QWidget* parent) {
  // Builds the row and hands the label back through the reference, so the caller can set its text
  // later while showing or hiding the row as a whole.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  label = plainLabel(QString(), row);
  label->setWordWrap(true);
  label->setFont(textFont(TextStyle::callout, parent->font()));
  // The symbol is as high as one line of the label's text. With the top alignment below it stays
  // beside the first line when the text wraps.
  auto* mark = new SymbolLabel(symbol, QFontMetrics(label->font()).height(), row);
  layout->addWidget(mark, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace

// ---- SetFilesTable

const char* SetFilesTable::symbolOf(FileKind kind) {
  // Has no default branch, so a compiler can warn when a kind is added without a symbol. The
  // return after the switch covers values outside the enum.
  switch (kind) {
    case FileKind::other: return "shippingbox";
    case FileKind::picture: return "photo";
    case FileKind::archive: return "archivebox";
    case FileKind::par2: return "archivebox";
    case FileKind::audio: return "waveform";
    case FileKind::video: return "film";
    case FileKind::text: return "doc.text";
  }
  return "shippingbox";
}

void SetFilesTable::setFiles(const std::vector<FileRow>& files) {
  // A reset makes the views drop their selection and current row, so equal files leave the model
  // alone. After a real reset the page has to select the row again, as apply() does.
  if (files == files_) return;
  beginResetModel();
  files_ = files;
  endResetModel();
}

// Searches by id, since rows shift when the list changes. An id that isn't listed gives nullopt,
// and apply() then clears the table's selection.
std::optional<int> SetFilesTable::rowOf(std::int64_t id) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].id == id) return static_cast<int>(i);
  }
  return std::nullopt;
}

int SetFilesTable::rowCount(const QModelIndex& parent) const {
  // The table is flat: Qt also asks for the children of a cell, and a valid parent has none.
  return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int SetFilesTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant SetFilesTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case name: return QStringLiteral("Name");
    case size: return QStringLiteral("Size");
    case parts: return QStringLiteral("Parts");
    case date: return QStringLiteral("Date");
    default: return {};
  }
}

// The page measures the column widths with this same font, so a change here reaches both the cells
// and the space kept for them.
QFont SetFilesTable::figuresFont() { return TabularFigures::of(QFont()); }

QVariant SetFilesTable::data(const QModelIndex& index, int role) const {
  // A view can ask with an index that no longer fits the files, so the row is checked before it is
  // used.
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(files_.size())) return {};
  const FileRow& file = files_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case name: return qt(file.name);
      case size: return qt(byteCountText(file.approximateSize()));
      case parts: return qt(FileCard::partsText(file));
      case date:
        return qt(shortDateText(file.dateMax, pageNow(), DateCalendar::current(), interfaceLocale()));
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && column == name) return Symbols::icon(symbolOf(file.kind));
  if (role == Qt::ToolTipRole && column == name) return plainToolTip(qt(file.subject));
  // The parts take their text and their warning from FileCard, so a file looks the same in the
  // table and on its card.
  if (role == Qt::ForegroundRole && column == parts) {
    return FileCard::partsWarn(file) ? Palette::red() : Palette::secondaryText();
  }
  if (role == Qt::FontRole && column != name) return figuresFont();
  if (role == Qt::TextAlignmentRole && (column == size || column == parts)) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

// ---- SetPageHeader

QString SetPageHeader::truncationLine(const SetRow& set) {
  return QStringLiteral("Only the first ") + qt(groupedNumber(AppModel::setFilesCap)) +
         QStringLiteral(" files of \u201C") + qt(set.name) +
         QStringLiteral("\u201D are listed. Downloading the set fetches all of them.");
}

// A complete set has no line. Otherwise a single repair file is enough to choose the repairable
// text; whether it would suffice isn't worked out here.
QString SetPageHeader::missingLine(const SetRow& set) {
  if (set.isComplete()) return {};
  return QString::fromUtf8(set.par2Files > 0 ? repairable : unrepairable);
}

SetPageHeader::SetPageHeader(const SetRow& set, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SetPageHeader"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  auto* title = plainLabel(QStringLiteral("Files"), this);
  title->setFont(textFont(TextStyle::title2, font(), QFont::DemiBold));
  count_ = plainLabel(QString(), this);
  count_->setObjectName(QStringLiteral("FileCount"));
  count_->setFont(textFont(TextStyle::title3, font()));
  keepTone(count_, Palette::secondaryText);
  spinner_ = new QProgressBar(this);
  spinner_->setObjectName(QStringLiteral("Spinner"));
  // A range from 0 to 0 turns a progress bar into a busy indicator without a value.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(16, 16);
  auto* picker = new QWidget(this);
  picker->setAccessibleName(QStringLiteral("Show the files as"));
  picker->setToolTip(QStringLiteral("Show the files as cards or as a list"));
  auto* pickerRow = new QHBoxLayout(picker);
  pickerRow->setContentsMargins(0, 0, 0, 0);
  pickerRow->setSpacing(0);
  auto* group = new QButtonGroup(picker);
  group->setExclusive(true);
  const auto segment = [&](const char* text, const char* symbol) {
    auto* button = new QToolButton(picker);
    button->setObjectName(QString::fromUtf8(text));
    button->setText(QString::fromUtf8(text));
    button->setIcon(Symbols::icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    // The buttons take no focus, so after a click on them the arrow keys, Space and Return still
    // go to the page.
    button->setFocusPolicy(Qt::NoFocus);
    group->addButton(button);
    pickerRow->addWidget(button);
    return button;
  };
  cards_ = segment("Cards", "square.grid.2x2");
  list_ = segment("List", "list.bullet");
  // Listens to clicked, which setChecked() doesn't send. showState() can therefore set the buttons
  // from the model without causing another choice.
  connect(cards_, &QAbstractButton::clicked, this, [this] {
    if (chose) chose(false);
  });
  connect(list_, &QAbstractButton::clicked, this, [this] {
    if (chose) chose(true);
  });
  titleRow->addWidget(title, 0, Qt::AlignBaseline);
  titleRow->addWidget(count_, 0, Qt::AlignBaseline);
  titleRow->addWidget(spinner_, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  titleRow->addWidget(picker, 0, Qt::AlignVCenter);
  column->addLayout(titleRow);

  truncationRow_ = pageSymbolRow("info.circle", truncation_, this);
  keepTone(truncation_, Palette::secondaryText);
  column->addWidget(truncationRow_);
  missingRow_ = pageSymbolRow("exclamationmark.triangle.fill", missing_, this);
  missing_->setObjectName(QStringLiteral("MissingParts"));
  keepTone(missingRow_, Palette::orange);
  keepTone(missing_, Palette::orange);
  // Needs both labels and the missing row, so it can't come earlier than this.
  setSet(set);
  column->addWidget(missingRow_);
  auto* hintLabel = new CaptionLabel(QString::fromUtf8(hint), this);
  hintLabel->setWordWrap(true);
  column->addWidget(hintLabel);
  showState(0, false, false, false);
}

void SetPageHeader::setSet(const SetRow& set) {
  truncation_->setText(truncationLine(set));
  missing_->setText(missingLine(set));
  // The text is empty for a complete set, so the row is hidden with it; otherwise its symbol would
  // stand alone.
  missingRow_->setVisible(!set.isComplete());
}

// Takes the state from the page and keeps nothing itself. While files load, the spinner stands in
// for the count, so no number is shown that is about to change.
void SetPageHeader::showState(std::size_t count, bool loading, bool truncated, bool asList) {
  count_->setText(qt(groupedNumber(static_cast<std::int64_t>(count))));
  count_->setVisible(!loading);
  spinner_->setVisible(loading);
  truncationRow_->setVisible(truncated);
  // In an exclusive group Qt refuses to uncheck the checked button directly. Going from cards to
  // list, this line has no effect, and checking list_ below is what releases cards_.
  cards_->setChecked(!asList);
  list_->setChecked(asList);
}

// ---- FileCardGrid

int FileCardGrid::columnsFor(int width) { return std::max(1, (width + gap) / (leastColumn + gap)); }

FileCardGrid::FileCardGrid(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FileCardGrid"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// columnsFor() counts a gap with each column, and so adds one gap to the width first. If the least
// column were 100 and the gap 10, an inner width of 320 would give 330 / 110 = 3 columns. There is
// at least one, however narrow the grid.
int FileCardGrid::columns() const { return columnsFor(width() - 2 * sides); }

// Shares the inner width among the columns after taking off the gaps, rounding down. The cap at
// mostColumn leaves space free on the right when there is more than the cards may use.
int FileCardGrid::cardWidth(int width) const {
  const int inner = std::max(0, width - 2 * sides);
  const int count = columnsFor(inner);
  return std::min(mostColumn, std::max(1, (inner - gap * (count - 1)) / count));
}

// All rows have one height, measured on a temporary card with an empty file. The result is kept
// for its card width, because making a card for each layout question would be costly. The probe
// has no parent to inherit from, so it gets the grid's font by hand.
int FileCardGrid::rowHeight(int width) const {
  const int cardW = cardWidth(width);
  if (!rowHeightAt_ || rowHeightAt_->first != cardW) {
    FileCard probe(FileRow{}, false);
    probe.setFont(font());
    rowHeightAt_ = std::pair(cardW, probe.heightForWidth(cardW));
  }
  return rowHeightAt_->second;
}

void FileCardGrid::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The kept height was measured with the old font, and the card width alone wouldn't reveal the
  // change.
  if (event->type() == QEvent::FontChange) rowHeightAt_.reset();
}

int FileCardGrid::heightForWidth(int width) const {
  if (files_.empty()) return bottom;
  const int count = columnsFor(width - 2 * sides);
  // Rounds up to whole rows: 10 files in 4 columns give (10 + 3) / 4 = 3 rows. Height is needed
  // for all files, made or not, so that the scroll bar has its full range.
  const int rows = static_cast<int>((files_.size() + static_cast<std::size_t>(count) - 1) / static_cast<std::size_t>(count));
  return rows * rowHeight(width) + (rows - 1) * gap + bottom;
}

QSize FileCardGrid::sizeHint() const { return {600, heightForWidth(600)}; }

void FileCardGrid::setFiles(const std::vector<FileRow>& files, std::optional<std::int64_t> selected) {
  // Stored before anything else, because place() below makes cards that read it.
  selected_ = selected;
  bool same = files.size() == files_.size();
  for (std::size_t i = 0; same && i < files.size(); ++i) same = files[i] == files_[i];
  // With the same files the cards stay as they are and just the selection moves. This is the usual
  // case, as apply() passes the files on every change of the model it watches.
  if (same) {
    setSelected(selected);
    return;
  }
  // The old cards are hidden and set aside for cardFor() to fill again. This must come before
  // cards_ is overwritten, which would lose the pointers to them. A null entry is a file whose
  // card was not made.
  for (auto* card : cards_) {
    if (!card) continue;
    card->hide();
    spare_.push_back(card);
  }
  files_ = files;
  cards_.assign(files_.size(), nullptr);
  made_ = 0;
  updateGeometry();
  place();
}

void FileCardGrid::setSelected(std::optional<std::int64_t> selected) {
  selected_ = selected;
  for (auto* card : cards_) {
    // An empty selection equals no id, so nullopt takes the mark off each card.
    if (card) card->setSelected(selected_ == card->file().id);
  }
}

// Both edges are in the grid's own coordinates. The top is negative while the banner and header
// above the grid are in view.
void FileCardGrid::setVisibleStretch(int top, int bottomEdge) {
  stretchTop_ = top;
  stretchBottom_ = bottomEdge;
  place();
}

// Null both for an index past the end and for a file whose card isn't made yet, so a caller has to
// check.
FileCard* FileCardGrid::cardAt(std::size_t index) const { return index < cards_.size() ? cards_[index] : nullptr; }

void FileCardGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int now = columns();
  // The page needs the number of columns for its Up and Down steps and is told just when it
  // changes. The cards are placed in either case, since their width can change while the count
  // stays.
  if (now != reported_) {
    reported_ = now;
    if (columnsChanged) columnsChanged(now);
  }
  place();
}

void FileCardGrid::place() {
  if (files_.empty() || width() <= 0) return;
  const int count = columns();
  const int cardW = cardWidth(width());
  const int rowH = rowHeight(width());
  // Rows within half a screen of the visible stretch are made.
  const int reach = std::max(0, stretchBottom_ - stretchTop_) / 2;
  // Goes through all files, yet makes a card only near the stretch. With a stretch from 0 to 800
  // the reach is 400, so rows starting at 1200 or above get cards. A card once made stays when it
  // scrolls away and is moved along with the rest.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Files fill the rows from left to right: index 7 in 3 columns stands in row 2, column 1, both
    // counted from 0.
    const int row = static_cast<int>(i) / count;
    const int column = static_cast<int>(i) % count;
    const QRect frame(sides + column * (cardW + gap), row * (rowH + gap), cardW, rowH);
    // A reference into cards_, so that the card made below is stored in its place.
    FileCard*& card = cards_[i];
    if (!card) {
      if (frame.bottom() < stretchTop_ - reach || frame.top() > stretchBottom_ + reach) continue;
      card = cardFor(i);
      ++made_;
      // Needed for both sources: a spare card was hidden, and a new child of a visible widget
      // doesn't show by itself.
      card->show();
    }
    card->setGeometry(frame);
  }
}

// Takes a spare card before making a new one. The spare still holds its former file and mark, so
// both are set again.
FileCard* FileCardGrid::cardFor(std::size_t index) {
  const FileRow& file = files_[index];
  if (spare_.empty()) return new FileCard(file, selected_ == file.id, this);
  FileCard* card = spare_.back();
  spare_.pop_back();
  card->setFile(file, selected_ == file.id);
  return card;
}

// Looks through the placed cards; spare ones are not in this list. A point in a gap or beside the
// cards gives null.
FileCard* FileCardGrid::cardUnder(QPoint pos) const {
  for (auto* card : cards_) {
    if (card && card->geometry().contains(pos)) return card;
  }
  return nullptr;
}

void FileCardGrid::mousePressEvent(QMouseEvent* event) {
  FileCard* card = event->button() == Qt::LeftButton ? cardUnder(event->position().toPoint()) : nullptr;
  // Other buttons and clicks between the cards go to the base class, which leaves the event to the
  // parent widget.
  if (!card) return QWidget::mousePressEvent(event);
  event->accept();
  if (clicked) clicked(card->file().id);
}

void FileCardGrid::contextMenuEvent(QContextMenuEvent* event) {
  FileCard* card = cardUnder(event->pos());
  if (!card) return QWidget::contextMenuEvent(event);
  event->accept();
  if (menuAsked) menuAsked(card->file().id, event->globalPos());
}

// ---- SetPageView

std::optional<std::int64_t> SetPageView::stepped(const std::vector<FileRow>& files,
                                                 std::optional<std::int64_t> selected, int step) {
  // With no selection, or one that is no longer listed, any step leads to the first file,
  // backwards steps too.
  if (files.empty()) return std::nullopt;
  const auto found = selected ? std::find_if(files.begin(), files.end(),
                                             [&](const FileRow& file) { return file.id == *selected; })
                              : files.end();
  if (found == files.end()) return files.front().id;
  const auto last = static_cast<std::int64_t>(files.size()) - 1;
  // Held within the list instead of wrapping round: in 10 files a step of 3 from index 8 ends at
  // 9, and a step of -3 from index 1 ends at 0.
  const auto at = std::max<std::int64_t>(std::min<std::int64_t>((found - files.begin()) + step, last), 0);
  return files[static_cast<std::size_t>(at)].id;
}

SetPageView::SetPageView(std::shared_ptr<AppModel> model, SetRow set, QWidget* parent)
    : QWidget(parent), model_(model), set_(std::move(set)) {
  // The cards must be added to layouts_ before the list, because apply() chooses them by index 0
  // and 1. The watch on the model starts at the very end, since apply() uses nearly all the
  // widgets made here.
  setObjectName(QStringLiteral("SetPageView"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  layouts_ = new QStackedWidget(this);
  outer->addWidget(layouts_, 1);

  // Cards: banner, header and grid scroll as one column.
  scroll_ = new QScrollArea(layouts_);
  scroll_->setObjectName(QStringLiteral("CardsLayout"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The column follows the viewport's width, so the grid is resized with the window and can change
  // its number of columns.
  scroll_->setWidgetResizable(true);
  // The scroll area would use the arrow keys for scrolling; without focus it leaves them to the
  // page, which moves the selection.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  auto* cardsColumn = new QVBoxLayout(column);
  cardsColumn->setContentsMargins(0, 0, 0, 0);
  cardsColumn->setSpacing(0);
  fullBanner_ = new SetBanner(model, set_, false, false, column);
  cardsHeader_ = new SetPageHeader(set_, column);
  grid_ = new FileCardGrid(column);
  cardsColumn->addWidget(fullBanner_);
  cardsColumn->addWidget(cardsHeader_);
  cardsColumn->addWidget(grid_);
  // Takes up the spare height when there are few files, so the parts above stay at the top and
  // aren't spread out.
  cardsColumn->addStretch(1);
  scroll_->setWidget(column);
  layouts_->addWidget(scroll_);

  // List: banner and header stay, the table scrolls.
  auto* list = new QWidget(layouts_);
  list->setObjectName(QStringLiteral("ListLayout"));
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  compactBanner_ = new SetBanner(model, set_, false, true, list);
  listHeader_ = new SetPageHeader(set_, list);
  tableModel_ = new SetFilesTable(this);
  table_ = new QTableView(list);
  table_->setObjectName(QStringLiteral("SetFilesTable"));
  table_->setModel(tableModel_);
  // The rows must keep the model's order, since apply() and the selection handler use a row number
  // as an index into the files.
  table_->setSortingEnabled(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setWordWrap(false);
  table_->setContextMenuPolicy(Qt::NoContextMenu);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(SetFilesTable::name, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionsClickable(false);
  {
    // Each figures' column as wide as its heading and its widest typical figures in their
    // font; the name takes the rest and gives way (its whole is in its tool tip, the subject).
    const QHeaderView* header = table_->horizontalHeader();
    const int padding = ColumnWidths::itemPadding(table_);
    const QFont figures = SetFilesTable::figuresFont();
    const auto heading = [this](int column) {
      return tableModel_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    table_->setColumnWidth(SetFilesTable::size, ColumnWidths::fitting(header, heading(SetFilesTable::size), false, figures,
                                                                      ColumnWidths::typicalSizes(), padding));
    // The sample stands for the widest usual parts text. Figures wider than this would be elided,
    // as the column doesn't grow with its content.
    table_->setColumnWidth(SetFilesTable::parts, ColumnWidths::fitting(header, heading(SetFilesTable::parts), false,
                                                                       figures, {QStringLiteral("9999/9999")}, padding));
    table_->setColumnWidth(SetFilesTable::date, ColumnWidths::fitting(header, heading(SetFilesTable::date), false, figures,
                                                                      ColumnWidths::typicalDates(), padding));
    LayoutCheck::markElidingColumn(table_, SetFilesTable::name);
  }
  // Lets the page see Space and Return before the table does, which has the focus after a click in
  // it.
  table_->installEventFilter(this);
  listColumn->addWidget(compactBanner_);
  listColumn->addWidget(listHeader_);
  listColumn->addWidget(table_, 1);
  layouts_->addWidget(list);

  for (auto* header : {cardsHeader_, listHeader_}) {
    // Writes the choice to the model and changes no widget. Both headers and the layout follow in
    // apply(), so the two headers can't disagree.
    header->chose = [this](bool asList) {
      if (const auto held = model_.lock()) held->setPageAsList.set(asList);
    };
  }
  grid_->columnsChanged = [this](int count) { columns_ = count; };
  // Focus goes to the page after the click, so the arrow keys go on from the chosen card.
  grid_->clicked = [this](std::int64_t id) {
    select(id);
    setFocus(Qt::MouseFocusReason);
  };
  grid_->menuAsked = [this](std::int64_t id, QPoint global) {
    // popup() returns at once, so the menu has to live on the heap and deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // enter() and space() take no file id, so the file is selected first; in the other order they
    // would run with the earlier selection.
    menu->addAction(QStringLiteral("Download"), this, [this, id] {
      select(id);
      enter();
    });
    menu->addAction(QStringLiteral("Preview"), this, [this, id] {
      select(id);
      space();
    });
    menu->popup(global);
  };
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportStretch(); });
  scroll_->viewport()->installEventFilter(this);
  // Connected after setModel(), which gives the table a new selection model; a connection to the
  // former one would stay silent.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            const auto& files = tableModel_->files();
            if (current.row() < static_cast<int>(files.size())) select(files[static_cast<std::size_t>(current.row())].id);
          });
  setWindowTitle(qt(set_.name));
  if (model) {
    watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
  }
}

// The callback holds `this`, so the watch ends before any member goes.
SetPageView::~SetPageView() { watcher_.stop(); }

// Reuses the page for another set without making widgets anew. The files are not touched here;
// they arrive through apply(). Both layouts go back to the top, whichever is shown.
void SetPageView::open(SetRow set) {
  set_ = std::move(set);
  for (auto* banner : {fullBanner_, compactBanner_}) banner->setSet(set_);
  for (auto* header : {cardsHeader_, listHeader_}) header->setSet(set_);
  applyTitle();
  scroll_->verticalScrollBar()->setValue(0);
  table_->scrollToTop();
}

SetBanner* SetPageView::banner() const { return asList_ ? compactBanner_ : fullBanner_; }

SetPageHeader* SetPageView::header() const { return asList_ ? listHeader_ : cardsHeader_; }

void SetPageView::apply(AppModel& model) {
  const auto& files = model.setFiles();
  const bool loading = model.setFilesLoading();
  const bool truncated = model.setFilesTruncated();
  asList_ = model.setPageAsList.get();
  const auto selected = model.selectedFileID.get();
  for (auto* header : {cardsHeader_, listHeader_}) header->showState(files.size(), loading, truncated, asList_);
  layouts_->setCurrentIndex(asList_ ? 1 : 0);
  grid_->setFiles(files, selected);
  // Resetting the table and setting its row both send currentRowChanged. With the flag up the
  // handler ignores them; otherwise the table's passing state could overwrite the selection in the
  // model.
  syncing_ = true;
  tableModel_->setFiles(files);
  const auto row = selected ? tableModel_->rowOf(*selected) : std::nullopt;
  if (row) {
    const QModelIndex index = tableModel_->index(*row, 0);
    // A row that is already current is left alone. After a reset the table has no current row, so
    // this condition holds and the selection comes back.
    if (table_->selectionModel()->currentIndex().row() != *row) {
      table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  } else {
    table_->selectionModel()->clear();
  }
  syncing_ = false;
  // The number of files and the lines shown in the header can move or resize the grid, so the
  // stretch is worked out again.
  reportStretch();
}

// Changes the model alone; cards and table follow through apply(). An equal id isn't set again, so
// a second click on the same file causes no update.
void SetPageView::select(std::int64_t id) {
  if (const auto model = model_.lock()) {
    if (model->selectedFileID.get() != id) model->selectedFileID.set(id);
  }
}

void SetPageView::move(int step) {
  const auto model = model_.lock();
  if (!model) return;
  if (const auto id = stepped(model->setFiles(), model->selectedFileID.get(), step)) select(*id);
}

// Replaces whatever stands below the layouts, and null just removes it. The page deletes the old
// foot at once, so a caller must not keep using it.
void SetPageView::setFoot(QWidget* foot) {
  auto* outer = static_cast<QVBoxLayout*>(layout());
  // Entry 0 of the outer layout is layouts_, entry 1 the foot's row. This holds as long as nothing
  // else is added to that layout.
  if (outer->count() > 1) {
    QLayoutItem* item = outer->takeAt(1);
    if (QLayout* row = item->layout()) {
      // Taking an item out of a layout deletes neither the item nor its widget, so both are
      // deleted here, the widget first because it is reached through the item.
      while (QLayoutItem* inner = row->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item->widget();
    delete item;
  }
  if (!foot) return;
  // As at the list's foot: off the page's sides and bottom.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(StatusBar::footSides, StatusBar::footAbove, StatusBar::footSides, StatusBar::footBelow);
  row->addWidget(foot);
  outer->addLayout(row);
}

void SetPageView::space() {
  if (const auto model = model_.lock()) startTask(*model, model->setPageSpace());
}

void SetPageView::enter() {
  if (const auto model = model_.lock()) startTask(*model, model->setPageReturn());
}

// Left and Right go one file, Up and Down a whole row: with 4 columns, Down leads from index 2 to
// 6. Near the ends stepped() stops at the first or last file. Keys not listed go on to the base
// class.
void SetPageView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space: space(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: enter(); break;
    case Qt::Key_Left: move(-1); break;
    case Qt::Key_Right: move(1); break;
    case Qt::Key_Up: move(-columns_); break;
    case Qt::Key_Down: move(columns_); break;
    case Qt::Key_Escape:
      if (const auto model = model_.lock()) model->closeSet();
      break;
    default: return QWidget::keyPressEvent(event);
  }
  event->accept();
}

// Returning true keeps the key from the table, which would otherwise act on it as well. All other
// events pass through unchanged.
bool SetPageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The table moves its own rows; Space and Return act as on the page.
    if (key->key() == Qt::Key_Space) {
      space();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      enter();
      return true;
    }
  }
  // A taller or lower viewport shows other rows without moving the scroll bar, so valueChanged
  // alone wouldn't report it.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) reportStretch();
  return QWidget::eventFilter(watched, event);
}

void SetPageView::reportStretch() {
  // Turns the scroll position into the grid's coordinates. With the grid at y = 420 and a viewport
  // 800 high, scroll 0 gives -420 to 380, and scroll 600 gives 180 to 980.
  const int top = scroll_->verticalScrollBar()->value() - grid_->y();
  grid_->setVisibleStretch(top, top + scroll_->viewport()->height());
}

void SetPageView::applyTitle() {
  const QString title = qt(set_.name);
  setWindowTitle(title);
}

void SetPageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyTitle();
  // The page takes the focus as soon as it shows, so its keys work without a click first.
  setFocus(Qt::OtherFocusReason);
  reportStretch();
}

}  // namespace plimsa::ui
