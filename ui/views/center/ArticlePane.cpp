/*
 * Shows the article of the model's reader: a bar with title and switches, short headers, thread
 * lines and file lines over a stack with one screen per phase. The constructor builds the fixed
 * widgets, and bind starts the watch whose callback, apply, copies the reader's state into them.
 * Clicks go the other way, into the reader or the model, and the pane changes when the new state
 * comes back through apply. Copies of the header rows, files and question last shown let apply
 * skip rebuilding what is the same.
 */
#include "ui/views/center/ArticlePane.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "core/article/ArticleWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/platform/Symbols.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/text/WrappedLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/center/ArticleTextView.h"
#include "ui/views/center/ThreadLines.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

// A label of text from a server or a model: plain text in the secondary tone.
QLabel* articleSecondaryLabel(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
  return label;
}

// A sentence centred in the pane: as high as its lines at the width it is given. A plain
// wrapping label, centred, asked for a guessed width and got the height of another, and a
// server's answer in brackets came out cut below its first line.
QLabel* articleSecondaryParagraph(QWidget* parent) {
  auto* label = new WrappedLabel(QString(), parent);
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
  return label;
}

// The bar at the top: the fill behind it.
class ArticleBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Read from the palette at each paint, so the bar follows a palette change with nothing
    // stored.
    painter.fillRect(rect(), Palette::fill(palette()));
  }
};

std::int64_t articleNow() {
  return unixSeconds();
}

// Taking an item out of the grid leaves its widget a visible child of the box. It is hidden at
// once, since deleteLater waits for the event loop and the old row would meanwhile stand among the
// new ones. The item itself belongs to the caller after takeAt, hence the delete.
void clearGrid(QGridLayout* grid) {
  while (QLayoutItem* item = grid->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace

ArticlePane::ArticlePane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ArticlePane"));
  setAccessibleName(QStringLiteral("Article"));
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new ArticleBar(this);
  barColumn_ = new QVBoxLayout(bar);
  barColumn_->setContentsMargins(10, 6, 10, 6);
  barColumn_->setSpacing(4);
  barRow_ = new QHBoxLayout();
  barRow_->setSpacing(10);
  barColumn_->addLayout(barRow_);
  title_ = new ElidedLabel(bar, Qt::ElideMiddle);
  title_->setFont(textFont(TextStyle::body, font(), QFont::DemiBold));
  boxes_ = new QWidget(bar);
  auto* boxRow = new QHBoxLayout(boxes_);
  boxRow->setContentsMargins(0, 0, 0, 0);
  boxRow->setSpacing(10);
  allHeaders_ = new QCheckBox(QString::fromUtf8(ArticleWords::showAllHeaders), boxes_);
  raw_ = new QCheckBox(QString::fromUtf8(ArticleWords::showRaw), boxes_);
  boxRow->addWidget(allHeaders_);
  boxRow->addWidget(raw_);
  close_ = new QToolButton(bar);
  close_->setAutoRaise(true);
  close_->setIcon(Symbols::icon("xmark.circle"));
  close_->setToolTip(QStringLiteral("Close the article"));
  close_->setAccessibleName(QStringLiteral("Close the article"));
  barRow_->addWidget(title_, 1);
  // This space is item 1 of the row and the boxes are item 2. placeBar relies on both: it puts the
  // boxes back at index 2 and counts these 8 points in its sum.
  barRow_->addSpacing(8);
  barRow_->addWidget(boxes_);
  barRow_->addWidget(close_);
  column->addWidget(bar);

  shortBox_ = new QWidget(this);
  // Set on the box, so the labels put into it later take the font from their parent.
  shortBox_->setFont(textFont(TextStyle::callout, font()));
  shortGrid_ = new QGridLayout(shortBox_);
  shortGrid_->setContentsMargins(10, 6, 10, 6);
  shortGrid_->setHorizontalSpacing(8);
  shortGrid_->setVerticalSpacing(2);
  column->addWidget(shortBox_);

  thread_ = new ThreadLines(this);
  column->addWidget(thread_);

  filesBox_ = new QWidget(this);
  filesBox_->setFont(textFont(TextStyle::callout, font()));
  filesColumn_ = new QVBoxLayout(filesBox_);
  filesColumn_->setContentsMargins(0, 0, 0, 0);
  filesColumn_->setSpacing(0);
  column->addWidget(filesBox_);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);

  phases_ = new QStackedWidget(this);
  idle_ = new QWidget(phases_);
  loading_ = new QWidget(phases_);
  {
    auto* stack = new QVBoxLayout(loading_);
    stack->setSpacing(8);
    stack->addStretch(1);
    auto* spinner = new QProgressBar(loading_);
    // An empty range makes the bar a busy indicator, as the length of the load is not shown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    stack->addWidget(articleSecondaryLabel(QString::fromUtf8(ArticleWords::loading), loading_), 0, Qt::AlignHCenter);
    stack->addStretch(1);
  }
  text_ = new ArticleTextView(phases_);
  gone_ = articleSecondaryLabel(QString::fromUtf8(ArticleWords::gone), phases_);
  gone_->setAlignment(Qt::AlignCenter);
  failed_ = new QWidget(phases_);
  {
    auto* stack = new QVBoxLayout(failed_);
    stack->setSpacing(10);
    stack->addStretch(1);
    failedText_ = articleSecondaryParagraph(failed_);
    failedText_->setAlignment(Qt::AlignCenter);
    failedText_->setMaximumWidth(460);
    stack->addWidget(failedText_, 0, Qt::AlignHCenter);
    auto* retry = new QPushButton(QStringLiteral("Try again"), failed_);
    retry->setObjectName(QStringLiteral("retry"));
    stack->addWidget(retry, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    connect(retry, &QPushButton::clicked, this, [this] {
      // The model is held weakly and locked at the click, so a pane that outlives its model does
      // nothing here.
      if (const auto model = model_.lock()) startTask(*model, model->reader()->retry());
    });
  }
  ask_ = new QWidget(phases_);
  {
    auto* stack = new QVBoxLayout(ask_);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    stack->addStretch(1);
    auto* details = new QWidget(ask_);
    details->setFont(textFont(TextStyle::callout, font()));
    askGrid_ = new QGridLayout(details);
    askGrid_->setContentsMargins(0, 0, 0, 0);
    askGrid_->setHorizontalSpacing(8);
    askGrid_->setVerticalSpacing(2);
    stack->addWidget(details, 0, Qt::AlignHCenter);
    askText_ = articleSecondaryParagraph(ask_);
    askText_->setAlignment(Qt::AlignCenter);
    stack->addWidget(askText_, 0, Qt::AlignHCenter);
    askButton_ = new QPushButton(ask_);
    stack->addWidget(askButton_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    connect(askButton_, &QPushButton::clicked, this, [this] {
      if (const auto model = model_.lock()) startTask(*model, model->reader()->loadAnyway());
    });
  }
  // The first widget added becomes the current one, so the pane shows the idle screen until apply
  // picks another. The casts give the list one element type.
  for (QWidget* w : {idle_, loading_, static_cast<QWidget*>(text_), static_cast<QWidget*>(gone_), failed_, ask_}) {
    phases_->addWidget(w);
  }
  column->addWidget(phases_, 1);

  // The clicked signal comes from the user and not from setChecked, so setting the box back here,
  // or from apply, does not start another switch. With the headers off, a click brings on = true,
  // the box returns to off, and apply checks it once the reader has switched.
  connect(allHeaders_, &QCheckBox::clicked, this, [this](bool on) {
    if (applying_) return;
    const auto model = model_.lock();
    if (!model) return;
    // The box shows the reader's value until the reader has switched.
    allHeaders_->setChecked(model->reader()->showAllHeaders());
    startTask(*model, model->reader()->setShowAllHeaders(on));
  });
  connect(raw_, &QCheckBox::clicked, this, [this](bool on) {
    if (applying_) return;
    const auto model = model_.lock();
    if (!model) return;
    // Set back before the task starts; afterwards it could overwrite a switch that the task had
    // already brought about.
    raw_->setChecked(model->reader()->showRaw());
    startTask(*model, model->reader()->setShowRaw(on));
  });
  connect(close_, &QToolButton::clicked, this, [this] { closeReader(); });
  thread_->onRead = [this](const TextPost& post) {
    if (const auto model = model_.lock()) startTask(*model, model->readTextPost(post));
  };
  // Both boxes start hidden, as they have no rows until apply fills them.
  shortBox_->hide();
  filesBox_->hide();
}

// Stopped first, so that apply cannot run while the pane's members are being taken down.
ArticlePane::~ArticlePane() { watcher_.stop(); }

// May be called again for another model: the old watch ends before the new one starts, so two
// models never feed the pane at once.
void ArticlePane::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

QWidget* ArticlePane::phaseScreen() const { return phases_->currentWidget(); }

void ArticlePane::apply(AppModel& model) {
  const ReaderModel& reader = *model.reader();
  // Keeps the check box handlers quiet while the reader's values are written into the boxes.
  applying_ = true;
  const auto& phase = reader.phase();
  const bool shown = phase.kind == ReaderModel::Phase::Kind::shown;
  // Read inside the pass so a new text (or a new phase) brings the pane back.
  const std::int64_t revision = reader.textRevision();
  title_->setText(qt(reader.title()));
  // Comes after the new title is set, since the room the title wants decides where the boxes
  // stand.
  placeBar();
  allHeaders_->setChecked(reader.showAllHeaders());
  raw_->setChecked(reader.showRaw());
  allHeaders_->setEnabled(shown);
  raw_->setEnabled(shown);

  const auto& rows = reader.shortHeaders();
  // The grid goes with the plain view only: showing raw text or all headers hides it, as does an
  // article without short headers. While hidden it keeps its old rows, and setHeaderRows replaces
  // them if the next ones differ.
  const bool grid = shown && !reader.showRaw() && !reader.showAllHeaders() && !rows.empty();
  if (grid) setHeaderRows(rows);
  shortBox_->setVisible(grid);
  // In any phase other than shown the thread lines are given no thread, so those of the last
  // article do not linger.
  thread_->setThread(shown ? reader.thread() : std::nullopt, articleNow());
  const auto& files = reader.files();
  if (shown && !files.empty()) setFiles(files);
  filesBox_->setVisible(shown && !files.empty());

  switch (phase.kind) {
    case ReaderModel::Phase::Kind::idle: phases_->setCurrentWidget(idle_); break;
    case ReaderModel::Phase::Kind::loading: phases_->setCurrentWidget(loading_); break;
    case ReaderModel::Phase::Kind::shown:
      // The text goes in before its screen is made current, so the previous article is not brought
      // up first. The revision goes along with it.
      text_->apply(reader.text(), revision);
      phases_->setCurrentWidget(text_);
      break;
    case ReaderModel::Phase::Kind::gone: phases_->setCurrentWidget(gone_); break;
    case ReaderModel::Phase::Kind::failed:
      failedText_->setText(qt(phase.text));
      phases_->setCurrentWidget(failed_);
      break;
    case ReaderModel::Phase::Kind::ask:
      setAsk(reader, phase.size);
      phases_->setCurrentWidget(ask_);
      break;
  }
  applying_ = false;
}

void ArticlePane::setHeaderRows(const std::vector<ArticleHeader>& rows) {
  // apply runs on every change of the reader; without this check each pass would rebuild the
  // labels and drop a selection the user had made in a value.
  if (rows == shownRows_) return;
  shownRows_ = rows;
  clearGrid(shortGrid_);
  int row = 0;
  for (const auto& header : rows) {
    // Aligned to the top, so the name stands beside the first line of a value that wraps.
    shortGrid_->addWidget(articleSecondaryLabel(qt(header.name) + QLatin1Char(':'), shortBox_), row, 0,
                          Qt::AlignLeft | Qt::AlignTop);
    auto* value = plainLabel(qt(header.value), shortBox_);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Two lines at most; a longer value is cut.
    value->setMaximumHeight(2 * value->fontMetrics().lineSpacing() + 2);
    shortGrid_->addWidget(value, row, 1);
    ++row;
  }
  // The spare width goes to the values, and the names keep to what they need.
  shortGrid_->setColumnStretch(1, 1);
}

void ArticlePane::setFiles(const std::vector<ArticleBinary>& files) {
  // Unchanged files keep their lines, so a button is not replaced under the pointer by an
  // unrelated change.
  if (files == shownFiles_) return;
  shownFiles_ = files;
  while (QLayoutItem* item = filesColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once and deleted later, as in clearGrid. The late delete also lets a Download
      // button finish its own click if that click leads to new files.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const auto& file : files) {
    auto* line = new QWidget(filesBox_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(10, 3, 10, 3);
    row->addWidget(new SymbolLabel("doc.text", 14, line, 0.74));
    // Cut in the middle, so that both the start and the end of a long line stay readable.
    auto* name = new ElidedLabel(line, Qt::ElideMiddle);
    name->setText(qt(ArticleWords::binaryLine(file)));
    row->addWidget(name, 1);
    auto* download = new QPushButton(QStringLiteral("Download"), line);
    download->setAutoDefault(false);
    row->addWidget(download);
    // The file is captured by value: the list passed in belongs to the reader and may have changed
    // by the time of the click.
    connect(download, &QPushButton::clicked, this, [this, file] {
      if (const auto model = model_.lock()) startTask(*model, model->downloadFromArticle(file));
    });
    filesColumn_->addWidget(line);
  }
}

void ArticlePane::setAsk(const ReaderModel& reader, std::int64_t size) {
  const auto& source = reader.source();
  // The size alone does not tell two articles apart, so the source's identity is compared too;
  // without a source it is empty. Both must match for the question to stay as it is.
  const std::string identity = source ? source->identity() : std::string();
  if (shownAsk_ && shownAsk_->first == size && shownAsk_->second == identity) return;
  shownAsk_ = std::make_pair(size, identity);
  clearGrid(askGrid_);
  // A size below the whole means that only a part is on offer: 5 MB of a 20 MB source gets the
  // wording for a part, while 20 of 20 gets the wording for the whole. Without a source it counts
  // as whole.
  const bool part = source && size < source->wholeBytes();
  if (source) {
    int row = 0;
    for (const auto& header : source->details()) {
      // The parent is the details widget made in the constructor, whose callout font the labels
      // take.
      askGrid_->addWidget(articleSecondaryLabel(qt(header.name) + QLatin1Char(':'), askGrid_->parentWidget()),
                          row, 0);
      auto* value = new ElidedLabel(askGrid_->parentWidget(), Qt::ElideMiddle);
      value->setText(qt(header.value));
      askGrid_->addWidget(value, row, 1);
      ++row;
    }
  }
  askText_->setText(qt(part ? ArticleWords::largePart(size) : ArticleWords::large(size)));
  askButton_->setText(qt(part ? ArticleWords::loadPartSize(size) : ArticleWords::loadSize(size)));
}

// Beside the check boxes the title keeps the room of about two dozen characters (or its
// whole, when shorter); a narrower pane, such as the reader split allows, puts the boxes on a
// line of their own under it, so that the title is never cut to a stub.
void ArticlePane::placeBar() {
  const QMargins margins = barColumn_->contentsMargins();
  // The boxes count even while they stand on the line below, so the answer does not depend on
  // where they are and cannot swing back and forth. At width 400, with side margins of 10, spacing
  // 10, boxes 180 and button 24 wide, the room is 400 - 20 - 8 - 30 - 180 - 24 = 138. A long title
  // at 7 per character wants 168, so the boxes go below; from width 430 they fit beside it.
  const int room = width() - margins.left() - margins.right() - 8 - 3 * barRow_->spacing() -
                   boxes_->sizeHint().width() - close_->sizeHint().width();
  const int wanted = std::min(title_->sizeHint().width(), 24 * title_->fontMetrics().averageCharWidth());
  const bool inRow = room >= wanted;
  // Stops here unless the side changes, so a resize does not disturb the layouts at every step.
  if (inRow == boxesInRow_) return;
  boxesInRow_ = inRow;
  if (inRow) {
    // Leaving a layout neither deletes the boxes nor changes their parent: both layouts belong to
    // the bar, so the boxes only change place in it.
    barColumn_->removeWidget(boxes_);
    barRow_->insertWidget(2, boxes_);
  } else {
    barRow_->removeWidget(boxes_);
    barColumn_->addWidget(boxes_, 0, Qt::AlignLeft);
  }
}

void ArticlePane::resizeEvent(QResizeEvent* event) {
  // The pane already has its new width when this event arrives, so placeBar can measure with it.
  placeBar();
  QWidget::resizeEvent(event);
}

// Closes the reader and not the widget: the pane stays and shows whatever phase the reader then
// reports. The close button and Escape both come here.
void ArticlePane::closeReader() {
  if (const auto model = model_.lock()) model->reader()->close();
}

void ArticlePane::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closeReader();
    event->accept();
    return;
  }
  // Other keys go to the base class, which leaves them unaccepted so that they can reach the
  // parent.
  QWidget::keyPressEvent(event);
}

}  // namespace plimsa::ui
