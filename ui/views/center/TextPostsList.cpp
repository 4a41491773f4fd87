/*
 * Shows the text posts held by an AppModel and sends the user's choices back to it. A watch set up
 * by bind calls apply, which refreshes the count, the error line and the choice between table and
 * placeholder, then hands over to applyRevision for the rows and the selection. In the other
 * direction selectionChanged writes the picked row to the model, and the ways of reading a post
 * meet in read(). The model is held weakly throughout, so each use locks it first.
 * settingSelection_ separates the two directions: while it is up, changes in the table are not
 * reported.
 */
#include "ui/views/center/TextPostsList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>

#include "core/base/Clock.h"
#include "core/article/ArticleWords.h"
#include "core/headers/PosterParts.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/views/text/ColumnWidths.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

struct TextPostsColumn {
  const char* title;
  int width;
};
// Indexed by TextPostsTableModel::Column, so the entries must stay in the order subject, from,
// date, lines. Both headerData and the width loop in the constructor rely on it.
constexpr TextPostsColumn textPostsColumns[] = {{"Subject", 360}, {"From", 150}, {"Date", 124}, {"Lines", 60}};
constexpr int textPostsRowHeight = 22;

std::int64_t textPostsNow() {
  return unixSeconds();
}

// The bar above the table: the fill behind it.
class TextPostsBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::fill(palette()));
  }
};

}  // namespace

// ---- TextPostsTableModel

TextPostsTableModel::TextPostsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset also empties the view's selection model, without a selectionChanged signal, so the
// caller has to select the row again afterwards. now_ is taken once here, so the dates of one
// filling are worded against the same moment until the next one. The source is kept only weakly
// and does not live on through the table.
void TextPostsTableModel::setPosts(std::vector<TextPost> posts, std::shared_ptr<TextPostsModel> source) {
  beginResetModel();
  posts_ = std::move(posts);
  source_ = source;
  now_ = textPostsNow();
  endResetModel();
}

QString TextPostsTableModel::cellText(int row, int column) const {
  if (row < 0 || static_cast<std::size_t>(row) >= posts_.size()) return {};
  const TextPost& post = posts_[static_cast<std::size_t>(row)];
  switch (column) {
    case subject: return qt(post.subject);
    case from: return qt(PosterParts::parse(post.poster).name);
    case date:
      return qt(shortDateText(post.date, now_, DateCalendar::current(), interfaceLocale()));
    // A count below 1 leaves the cell blank instead of showing a zero.
    default:
      return post.lines >= 1 ? qt(groupedNumber(post.lines)) : QString();
  }
}

int TextPostsTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: rows have no children, so a valid parent answers 0, as Qt expects of a
  // table model.
  return parent.isValid() ? 0 : static_cast<int>(posts_.size());
}

int TextPostsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns; }

QVariant TextPostsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  // Any request for the display text counts as showing the row, not only a paint. Once the source
  // is gone the text still comes from posts_, but nothing further is loaded.
  if (role == Qt::DisplayRole) {
    // A row drawn near the end of the loaded posts pages in the next ones.
    if (const auto source = source_.lock()) source->rowShown(index.row());
    return cellText(index.row(), index.column());
  }
  // The subject and the poster give way where the table is narrow: their whole is the tip.
  if (role == Qt::ToolTipRole && (index.column() == subject || index.column() == from))
    return plainToolTip(cellText(index.row(), index.column()));
  if (role == Qt::TextAlignmentRole && index.column() == lines) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  }
  return {};
}

QVariant TextPostsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The section indexes textPostsColumns below, so it has to be within 0 to 3 by then.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns) return {};
  return QString::fromUtf8(textPostsColumns[section].title);
}

// ---- TextPostsTable

TextPostsTable::TextPostsTable(QWidget* parent) : QTableView(parent) {}

void TextPostsTable::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Without a handler the key goes on to QTableView; with one it stops here, so the view does
      // not act on it as well.
      if (onRead) {
        onRead();
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

// ---- TextPostsList

std::string TextPostsList::countLine(std::int64_t total) {
  // Zero takes the plural along with the larger counts.
  if (total == 1) return "1 text post, newest first";
  return groupedNumber(total) + " text posts, newest first";
}

TextPostsList::TextPostsList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TextPostsView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new TextPostsBar(this);
  bar->setFont(textFont(TextStyle::callout, font()));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(8);
  row->addWidget(new SymbolLabel("text.bubble", 14, bar, 0.74));
  count_ = plainLabel(QString(), bar);
  row->addWidget(count_);
  row->addStretch(1);
  showFiles_ = new QPushButton(QStringLiteral("Show Files"), bar);
  showFiles_->setAutoDefault(false);
  row->addWidget(showFiles_);
  column->addWidget(bar);

  error_ = plainLabel(QString(), this);
  error_->setWordWrap(true);
  error_->setMargin(8);
  keepTone(error_, QPalette::WindowText, Palette::secondaryText);
  error_->hide();
  column->addWidget(error_);

  stack_ = new QStackedWidget(this);
  table_ = new TextPostsTable(stack_);
  rows_ = new TextPostsTableModel(table_);
  // setModel gives the view a fresh selection model, so the selectionChanged connection further
  // down must come after this line. Setting another model later would leave that connection on the
  // old object.
  table_->setModel(rows_);
  table_->setAlternatingRowColors(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setShowGrid(false);
  table_->setSortingEnabled(false);
  table_->setWordWrap(false);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(textPostsRowHeight);
  QHeaderView* header = table_->horizontalHeader();
  header->setMinimumSectionSize(50);
  header->setSectionsClickable(false);
  header->setStretchLastSection(false);
  // Starting widths only: From, Date and Lines are measured again just below, and Subject is
  // stretched over what remains.
  for (int c = 0; c < TextPostsTableModel::columns; ++c) table_->setColumnWidth(c, textPostsColumns[c].width);
  {
    // The poster, the date and the count as wide as their headings and widest typical texts
    // in the table's font.
    const int padding = ColumnWidths::itemPadding(table_);
    const auto title = [](int column) { return QString::fromUtf8(textPostsColumns[column].title); };
    const QFont font = table_->font();
    table_->setColumnWidth(TextPostsTableModel::from,
                           ColumnWidths::fitting(header, title(TextPostsTableModel::from), false, font,
                                                 {QStringLiteral("Alexandra Example")}, padding));
    table_->setColumnWidth(TextPostsTableModel::date, ColumnWidths::fitting(header, title(TextPostsTableModel::date), false,
                                                                            font, ColumnWidths::typicalDates(), padding));
    table_->setColumnWidth(TextPostsTableModel::lines,
                           ColumnWidths::fitting(header, title(TextPostsTableModel::lines), false, font,
                                                 {QString::fromStdString(groupedNumber(99'999))}, padding));
    LayoutCheck::markElidingColumn(table_, TextPostsTableModel::subject);
    LayoutCheck::markElidingColumn(table_, TextPostsTableModel::from);
  }
  // Only the subject follows the table's width.
  header->setSectionResizeMode(TextPostsTableModel::subject, QHeaderView::Stretch);
  table_->setAccessibleName(QStringLiteral("Text posts"));
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->onRead = [this] { read(); };
  stack_->addWidget(table_);

  CenterScreen empty;
  empty.look = CenterScreen::Look::message;
  empty.symbol = "text.bubble";
  empty.title = ArticleWords::noTextPosts;
  placeholder_ = new CenterScreenView(empty, stack_);
  stack_->addWidget(placeholder_);
  column->addWidget(stack_, 1);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  // The first press of the pair has already selected the row, so read() needs no row of its own.
  connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.row() >= 0) read();
  });
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The position is in viewport coordinates, which is what indexAt takes and why the menu is
    // placed through the viewport. Below the last row the index is invalid, its row is -1 and no
    // menu opens.
    const int row = table_->indexAt(at).row();
    if (row < 0) return;
    QMenu menu(this);
    QAction* readAction = menu.addAction(QString::fromUtf8(ArticleWords::readArticle));
    if (menu.exec(table_->viewport()->mapToGlobal(at)) == readAction) readRow(row);
  });
  connect(showFiles_, &QPushButton::clicked, this, [this] {
    if (const auto model = model_.lock()) startTask(*model, model->toggleTextPosts());
  });
  // Looks up the model at the time of the call, so a later bind needs no new handler, and without
  // a model it does nothing.
  onRead = [this] {
    if (const auto model = model_.lock()) startTask(*model, model->readArticle());
  };
}

// The watch's callback captures this, so it is stopped before any member is destroyed.
TextPostsList::~TextPostsList() { watcher_.stop(); }

void TextPostsList::bind(const std::shared_ptr<AppModel>& model) {
  // The old watch ends before model_ changes, so the previous model can no longer fill a list that
  // belongs to the next one.
  watcher_.stop();
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

QWidget* TextPostsList::shown() const { return stack_->currentWidget(); }

void TextPostsList::apply(AppModel& model) {
  TextPostsModel& posts = *model.textPosts();
  count_->setText(qt(countLine(posts.total())));
  const auto& error = posts.errorText();
  error_->setText(qt(error.value_or(std::string())));
  error_->setVisible(error.has_value());
  // The placeholder needs both an empty list and the end reached. With 0 posts loaded and more
  // still to come, the table stays up.
  const bool table = !posts.posts().empty() || !posts.atEnd();
  stack_->setCurrentWidget(table ? static_cast<QWidget*>(table_) : placeholder_);
  // Read in the pass, so a change of the selection by the model brings the table along.
  posts.selected();
  applyRevision(posts, posts.revision());
}

void TextPostsList::applyRevision(TextPostsModel& posts, std::int64_t revision) {
  // This gate covers the selection as well as the rows: a selection changed by the model reaches
  // the table only together with a different revision. seen_ starts at -1, so revision 0 passes
  // the first time.
  if (revision == seen_) return;
  seen_ = revision;
  rows_->setPosts(posts.posts(), model_.lock() ? model_.lock()->textPosts() : nullptr);
  // Raised around the selection calls below, which signal at once. Otherwise selectionChanged
  // would send the model its own selection back and, with the reader open, start a read.
  settingSelection_ = true;
  // The previous count is needed for the comparison below. It starts at -1, so a model still at 0
  // moves counts as moved on the first pass, and its selected row is scrolled to.
  const std::int64_t movesBefore = seenMoves_;
  seenMoves_ = posts.selectionMoves();
  const auto& selected = posts.selected();
  // The model's row can lie outside the rows given here: row 500 with 200 posts loaded clears the
  // table's selection, while the model keeps its own.
  if (selected && *selected >= 0 && *selected < rows_->rowCount()) {
    const int row = static_cast<int>(*selected);
    table_->selectionModel()->select(rows_->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Makes the row current as well, so the arrow keys go on from it; NoUpdate leaves the
    // selection just made as it is.
    table_->selectionModel()->setCurrentIndex(rows_->index(row, 0), QItemSelectionModel::NoUpdate);
    // Only a move the model made itself is followed; a reload alone never jumps.
    if (seenMoves_ != movesBefore) table_->scrollTo(rows_->index(row, 0));
  } else {
    table_->clearSelection();
  }
  settingSelection_ = false;
}

void TextPostsList::selectionChanged() {
  if (settingSelection_) return;
  const auto model = model_.lock();
  if (!model) return;
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  const std::optional<std::int64_t> row =
      rows.isEmpty() ? std::nullopt : std::optional<std::int64_t>(rows.front().row());
  // Has to come before read(): the default onRead passes no row, so the model must already know
  // the new one. A cleared selection is passed on too, as nullopt, but reads nothing.
  model->textPosts()->setSelected(row);
  // The open reader follows the selection.
  if (row && model->reader()->isOpen()) read();
}

void TextPostsList::readRow(int row) {
  if (row < 0 || row >= rows_->rowCount()) return;
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  // Selecting signals at once, so selectionChanged has given the model the row by the time read()
  // runs below. A row that is already selected raises no signal and needs none.
  if (rows.isEmpty() || rows.front().row() != row) {
    table_->selectionModel()->select(rows_->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  read();
}

// Keys, double click, menu and the following reader all end here, so replacing onRead redirects
// all of them.
void TextPostsList::read() {
  if (onRead) onRead();
}

}  // namespace plimsa::ui
