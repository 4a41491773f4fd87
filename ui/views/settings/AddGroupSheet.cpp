/*
 * Runs a dialog that searches the stored group names while the user types and can ask the news
 * server for more. The trimmed text, the sort order, the hide-empty box and a reload counter form
 * a search key, and keyChanged() replaces the running search when that key changes. Server
 * requests, additions and subscriptions run as tasks of their own and end in reloadNow(), which
 * searches again under a new key. Rows are rebuilt from results_, while draw() refreshes the texts
 * and buttons around them. Tasks can outlive the sheet, so they check their QPointer after a wait
 * before touching it.
 */
#include "ui/views/settings/AddGroupSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui {

namespace {

// The cast cuts off whatever is finer than the clock's tick; it does not round.
Clock::Duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string AddGroupSheet::trimmed(std::string_view text) { return std::string(unicode::trimSpaceSeparators(text)); }

// A running request wins over the other cases. The text must come in trimmed, or a few blanks
// would count as a typed name.
std::string AddGroupSheet::emptyText(bool fetching, const std::string& trimmedText, bool hideEmpty) {
  if (fetching) return "Asking the server\u2026";
  if (!trimmedText.empty()) {
    return hideEmpty ? "No stored group with articles matches. Press Return to ask the news server."
                     : "No stored group name matches. Press Return to ask the news server.";
  }
  return hideEmpty ? "No stored group has articles. Press \u201CFetch the whole group list\u201D to ask the news server."
                   : "No group names are stored yet. Press \u201CFetch the whole group list\u201D, or type part of a "
                     "name and press Return.";
}

std::optional<std::string> AddGroupSheet::nameToAdd(const std::string& trimmedText, const std::vector<GroupRow>& results) {
  // A dot and no space are needed: "pictures" gives nothing, "alt.pictures" goes on to the
  // comparison with the rows.
  if (trimmedText.find('.') == std::string::npos || trimmedText.find(' ') != std::string::npos) return std::nullopt;
  for (const auto& row : results) {
    // A listed name already has its own row, with an Add button or a note. The comparison is
    // exact, so a name differing only in case still counts as new.
    if (row.name == trimmedText) return std::nullopt;
  }
  return trimmedText;
}

std::string AddGroupSheet::askLabel(std::string_view typed) {
  if (!AppModel::listPattern(typed)) return "Fetch the whole group list";
  // draw() finds the name in this sentence by the opening quote and drops the last character as
  // the closing one, so the quoted name must stay at the end.
  return "Ask the server for groups with \u201C" + trimmed(typed) + "\u201D";
}

std::optional<std::string> AddGroupSheet::caption(std::size_t rows) {
  // The search asks for no more than this limit, so a full list may have been cut. A list of
  // exactly that length gets the caption too.
  if (rows < static_cast<std::size_t>(AppModel::groupListLimit)) return std::nullopt;
  return "The first " + decimal(AppModel::groupListLimit) + " are shown. Type more of the name to narrow the list.";
}

namespace {

// `before`, `name` cut in the middle, then `after`: as much of the name as a button `width`
// wide holds with its margins.
QString fittedTitle(const QPushButton& button, const QString& before, const QString& name, const QString& after,
                    int width) {
  const QFontMetricsF metrics(button.font());
  const QStyle* style = button.style();
  // The space the button needs around its text: with a margin of 6 and a frame of 2 it is 6 + 4 +
  // 2 = 12. A width of 300 and fixed words 100 wide then leave 188 for the name.
  const double chrome = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button) + 2;
  const double room = width - chrome - metrics.horizontalAdvance(before + after);
  // The room turns negative when the fixed words alone are too wide; it is held at zero and the
  // words stay whole.
  return before + elided(name, metrics, Qt::ElideMiddle, std::max(0.0, room)) + after;
}

}  // namespace

AddGroupSheet::AddGroupSheet(std::shared_ptr<AppModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("AddGroupSheet"));
  // draw() works out the button titles from width(), so the size is fixed before the first call.
  setFixedSize(600, 500);
  auto* column = sheetColumn(this, margin, 12, QStringLiteral("Add a group"), 1.0);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("search"));
  field_->setPlaceholderText(QStringLiteral("Part of a group name, for example: pictures"));
  // The titles and the empty text follow each keystroke at once; the search itself may wait for a
  // pause in keyChanged().
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    text_ = text.toStdString();
    draw();
    keyChanged();
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { returnPressed(); });
  column->addWidget(field_);
  auto* choices = new QHBoxLayout;
  choices->addWidget(plainLabel(QStringLiteral("Sort by"), this));
  sortChoice_ = new QComboBox(this);
  sortChoice_->addItem(QStringLiteral("Name"));
  sortChoice_->addItem(QStringLiteral("Most articles"));
  sortChoice_->addItem(QStringLiteral("Fewest articles"));
  connect(sortChoice_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The indexes follow the order in which the entries were added above; anything but 1 or 2
    // sorts by name.
    sort_ = index == 1 ? GroupListSort::mostArticles : index == 2 ? GroupListSort::fewestArticles : GroupListSort::name;
    keyChanged();
  });
  choices->addWidget(sortChoice_);
  choices->addStretch(1);
  hideEmptyBox_ = new QCheckBox(QStringLiteral("Hide empty groups"), this);
  hideEmptyBox_->setObjectName(QStringLiteral("hideEmpty"));
  connect(hideEmptyBox_, &QCheckBox::toggled, this, [this](bool on) {
    hideEmpty_ = on;
    draw();
    keyChanged();
  });
  choices->addWidget(hideEmptyBox_);
  column->addLayout(choices);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(240);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("results"));
  rows_ = new QVBoxLayout(list_);
  // This stretch stays the last item of the layout and keeps a short list at the top; drawRows()
  // counts on it being there.
  rows_->addStretch(1);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);
  empty_ = wrappingLabel({}, this);
  empty_->setObjectName(QStringLiteral("emptyText"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setEnabled(false);
  column->addWidget(empty_);
  caption_ = noteLabel({}, this);
  caption_->setObjectName(QStringLiteral("caption"));
  column->addWidget(caption_);
  progress_ = noteLabel({}, this);
  progress_->setObjectName(QStringLiteral("progress"));
  column->addWidget(progress_);
  error_ = new SignLine(this);
  error_->setObjectName(QStringLiteral("listError"));
  column->addWidget(error_);
  hint_ = noteLabel(QStringLiteral("Check the host name in Settings, under Servers, and your internet connection."), this);
  column->addWidget(hint_);

  auto* buttons = new QHBoxLayout;
  askButton_ = new QPushButton(this);
  askButton_->setObjectName(QStringLiteral("ask"));
  // Buttons in a QDialog are auto-default unless told otherwise, and Return in the search field
  // would then press one of them as well as call returnPressed().
  askButton_->setAutoDefault(false);
  connect(askButton_, &QPushButton::clicked, this, [this] { ask(); });
  addByName_ = new QPushButton(this);
  addByName_->setObjectName(QStringLiteral("addByName"));
  addByName_->setAutoDefault(false);
  connect(addByName_, &QPushButton::clicked, this, [this] { addByName(); });
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, [this] { reject(); });
  // The asking button has a row of its own: with a typed name in both buttons' titles one
  // row held neither whole.
  auto* asking = new QHBoxLayout;
  asking->addWidget(askButton_);
  asking->addStretch(1);
  column->addLayout(asking);
  buttons->addWidget(addByName_);
  buttons->addStretch(1);
  buttons->addWidget(done);
  column->addLayout(buttons);
  // Must be set before draw(), which takes the Done button's width off the room for the
  // add-by-name title.
  done_ = done;

  draw();
  keyChanged();
  watcher_ = watchModel(model_, [this](AppModel& m) { drawProgress(m); });
}

AddGroupSheet::~AddGroupSheet() {
  // The search and its wait go with the sheet; requests to the server run to their end.
  search_.cancel();
  poll_.cancel();
  // The watcher's callback holds a bare this, so it must not run once the sheet is going.
  watcher_.stop();
}

// Done and Escape both end here. The model's progress and its flag for the sheet are reset first,
// so neither outlasts the dialog.
void AddGroupSheet::reject() {
  model_->clearListProgress();
  model_->showAddGroup.set(false);
  QDialog::reject();
}

// The text is compared trimmed, so typing a trailing space gives an equal key and starts no
// search.
AddGroupSheet::SearchKey AddGroupSheet::key() const { return SearchKey{trimmed(text_), sort_, hideEmpty_, reload_}; }

void AddGroupSheet::keyChanged() {
  const SearchKey now = key();
  // running_ keeps its key after the search has ended, so an unchanged key is not searched twice;
  // a repeat needs a new reload_.
  if (running_ && *running_ == now) return;
  running_ = now;
  search_.cancel();
  // Only a changed text waits. With rows for "pic" on screen, typing "pict" waits for searchWait,
  // while a new sort order, the box, a reload or the very first search goes ahead at once.
  const bool wait = shownText_ && *shownText_ != now.text;
  QPointer<AddGroupSheet> self(this);
  const auto model = model_;
  search_ = ModelTask::start(model_->runtime().main, [self, model, now, wait](CancelToken token) -> Task<void> {
    if (wait) {
      try {
        co_await model->runtime().clock->sleepFor(secondsOf(searchWait), token);
      } catch (...) {
        // Stopped while waiting: a newer search has taken over.
        co_return;
      }
      if (token.cancelled()) co_return;
    }
    auto rows = co_await model->searchGroupList(now.text, now.sort, now.hideEmpty, AppModel::groupListLimit);
    // A search overtaken by a newer key never writes its rows.
    if (token.cancelled() || !self) co_return;
    self->shownText_ = now.text;
    ++self->searches_;
    // Equal rows leave the widgets alone, so a reload that finds nothing new does not rebuild the
    // list under the user's pointer.
    if (rows != self->results_) {
      self->results_ = std::move(rows);
      self->drawRows();
    }
    // Needed even when the rows are the same, since the caption, the empty text and the
    // add-by-name button depend on results_.
    self->draw();
  });
}

void AddGroupSheet::reloadNow() {
  ++reload_;
  keyChanged();
}

void AddGroupSheet::returnPressed() {
  // fetching_ is shared with ask(), so Return and the asking button cannot have two requests
  // running at once.
  if (fetching_) return;
  fetching_ = true;
  draw();
  // The lambda captures nothing and takes its values as parameters: a coroutine keeps its
  // parameters in its own frame, while captures would die with this temporary lambda.
  startTask(*model_, [](QPointer<AddGroupSheet> self, std::shared_ptr<AppModel> model, std::string text,
                        GroupListSort sort, bool hideEmpty) -> Task<void> {
    (void)co_await model->findGroups(std::move(text), sort, hideEmpty);
    if (!self) co_return;
    self->fetching_ = false;
    self->draw();
    self->reloadNow();
  }(QPointer<AddGroupSheet>(this), model_, trimmed(text_), sort_, hideEmpty_));
}

void AddGroupSheet::ask() {
  if (fetching_) return;
  fetching_ = true;
  draw();
  QPointer<AddGroupSheet> self(this);
  const auto model = model_;
  // While names arrive into an empty list, the stored names are read again now and then.
  poll_ = ModelTask::start(model_->runtime().main, [self, model](CancelToken token) -> Task<void> {
    for (;;) {
      try {
        co_await model->runtime().clock->sleepFor(secondsOf(pollSeconds), token);
      } catch (...) {
        // Stopped while waiting: the poll ends with the sheet.
        co_return;
      }
      // The poll is over once any row is listed or the request has ended; until then each round
      // starts a fresh search.
      if (token.cancelled() || !self || !self->fetching_ || !self->results_.empty()) co_return;
      self->reloadNow();
    }
  });
  startTask(*model_, [](QPointer<AddGroupSheet> self, std::shared_ptr<AppModel> model, std::string typed,
                        ModelTask poll) -> Task<void> {
    co_await model->fetchGroupList(std::move(typed));
    // The task has its own handle on the poll, so it can stop it before checking whether the sheet
    // still exists.
    poll.cancel();
    if (!self) co_return;
    self->fetching_ = false;
    self->draw();
    self->reloadNow();
  }(self, model_, text_, poll_));
}

void AddGroupSheet::addByName() {
  // Worked out again at the click, from the present text and rows; nothing is added if the name no
  // longer qualifies.
  const auto name = nameToAdd(trimmed(text_), results_);
  if (!name) return;
  startTask(*model_, [](QPointer<AddGroupSheet> self, std::shared_ptr<AppModel> model, std::string name) -> Task<void> {
    co_await model->addGroup(std::move(name));
    if (self) self->reloadNow();
  }(QPointer<AddGroupSheet>(this), model_, *name));
}

void AddGroupSheet::drawRows() {
  // Stops at one item, the stretch at the end.
  while (rows_->count() > 1) {
    QLayoutItem* item = rows_->takeAt(0);
    if (QWidget* widget = item->widget()) {
      // deleteLater() acts only when control returns to the event loop; hiding makes the old row
      // vanish at once.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands over the layout item, which does not own its widget, so the two are disposed
    // of separately.
    delete item;
  }
  int at = 0;
  for (const auto& group : results_) {
    auto* row = new QWidget(list_);
    row->setObjectName(QString::fromStdString("group:" + group.name));
    auto* line = new QHBoxLayout(row);
    auto* texts = new QVBoxLayout;
    auto* name = wrappingLabel({}, row);
    name->setWordWrap(false);
    name->setText(elided(qt(group.name), name->fontMetrics(), Qt::ElideMiddle, 420));
    name->setToolTip(plainToolTip(qt(group.name)));
    texts->addWidget(name);
    texts->addWidget(noteLabel(qt(articleCountText(group.countEstimate)), row));
    line->addLayout(texts, 1);
    if (group.subscribed) {
      auto* inList = noteLabel(QStringLiteral("In your list"), row);
      inList->setObjectName(QStringLiteral("inList"));
      line->addWidget(inList);
    } else {
      auto* add = new QPushButton(QStringLiteral("Add"), row);
      add->setObjectName(QStringLiteral("add"));
      add->setAutoDefault(false);
      // The group is copied because the loop's reference points into results_, which a later
      // search replaces.
      connect(add, &QPushButton::clicked, this, [this, group] {
        startTask(*model_, [](QPointer<AddGroupSheet> self, std::shared_ptr<AppModel> model, GroupRow row) -> Task<void> {
          co_await model->subscribe(std::move(row));
          if (self) self->reloadNow();
        }(QPointer<AddGroupSheet>(this), model_, group));
      });
      line->addWidget(add);
    }
    // Counting up from zero keeps the order of the results and puts each row ahead of the stretch.
    rows_->insertWidget(at++, row);
  }
}

void AddGroupSheet::draw() {
  const std::string trimmedText = trimmed(text_);
  empty_->setText(qt(emptyText(fetching_, trimmedText, hideEmpty_)));
  empty_->setVisible(results_.empty());
  const auto captionText = caption(results_.size());
  caption_->setText(qt(captionText.value_or("")));
  caption_->setVisible(captionText.has_value());
  const QString ask = qt(askLabel(text_));
  const qsizetype quote = ask.indexOf(QChar(0x201C));
  const int row = width() - 2 * margin;
  // A long name loses its middle in a title, never the title its ends; the whole is the help.
  if (quote < 0) {
    askButton_->setText(ask);
    askButton_->setToolTip(QString());
  } else {
    // For a title ending in “pictures”, the left part runs through the opening quote, the middle
    // is the name with its closing quote chopped off, and that quote is put back after the
    // shortening.
    askButton_->setText(fittedTitle(*askButton_, ask.left(quote + 1), ask.mid(quote + 1).chopped(1), QString(QChar(0x201D)), row));
    askButton_->setToolTip(plainToolTip(ask));
  }
  askButton_->setEnabled(!fetching_);
  const auto name = nameToAdd(trimmedText, results_);
  const QString add = qt("Add \u201C" + name.value_or("") + "\u201D by name");
  // This button shares its row with Done, so Done's preferred width and 12 more are taken off
  // first.
  addByName_->setText(fittedTitle(*addByName_, QStringLiteral("Add \u201C"), qt(name.value_or("")),
                                  QStringLiteral("\u201D by name"), row - done_->sizeHint().width() - 12));
  addByName_->setToolTip(plainToolTip(add));
  // Without a name to add the title has empty quotes, but the button is hidden then.
  addByName_->setVisible(name.has_value());
}

void AddGroupSheet::drawProgress(AppModel& model) {
  const auto& progress = model.listProgress();
  const bool failed = progress && progress->error;
  // Drawn on each call, with an empty text when there is no failure, so that an earlier message
  // does not stay.
  error_->display("exclamationmark.triangle.fill", Palette::orange, failed ? *progress->error : std::string());
  // The advice about host and connection appears only if the request failed while the door is not
  // running; other failures show just their message.
  hint_->setVisible(failed && model.door().kind == DoorState::Kind::notRunning);
  progress_->setVisible(progress && !failed);
  // The progress line is hidden in these cases, so its old text may stay.
  if (!progress || failed) return;
  progress_->setText(qt(progress->finished ? "The server sent " + countedText(progress->groups, "group name", "group names") + "."
                                           : "Receiving group names: " + groupedNumber(progress->groups) + "\u2026"));
}

}  // namespace plimsa::ui
