/*
 * Builds the list from the model and sends the user's choices back to it. bind starts a watcher
 * that calls apply; apply remakes the rows through rebuild when the groups or the sort order
 * differ from those last shown, and otherwise writes counts, captions and badges into the existing
 * rows. Choosing a row runs the other way, through userSelected to the model's select. The
 * applying_ flag separates the two directions: while it is set, selection changes made by the code
 * are not reported as choices. Rows carry a tag in two data roles, by which they are found again;
 * untagged items hold the header, the gap and the add button.
 */
#include "ui/views/window/Sidebar.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionToolButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/Symbols.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/status/HeaderMoveNote.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/window/SampleBadge.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Glass.h"

namespace plimsa::ui {
namespace {

constexpr int sidebarTagRole = Qt::UserRole + 1;
constexpr int sidebarGroupRole = Qt::UserRole + 2;
constexpr const char* removingText = "Removing\u2026";

// Paints a row's background and selection but not the item's text: the row's widget draws
// its own, and the item keeps its text for type-ahead and the screen reader. (A transparent
// foreground is not enough: a selected item's text is drawn in the highlighted-text colour.)
class SidebarItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text.clear();
  }
};

// One line of text cut in the middle when it does not fit, at the width it is painted at;
// the whole text is its tooltip. Group names come from servers: both are plain.
class MiddleElidedLabel final : public QLabel {
 public:
  // The base label gets the whole text, so its text and size hint stay those of the full name;
  // only paintEvent shortens it. The ignored horizontal policy lets a long name shrink with the
  // sidebar instead of forcing it wider.
  explicit MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(qtLine(text)) {
    keepPlain(this);
    setToolTip(plainToolTip(full_));
    LayoutCheck::markEliding(this);
    setMinimumWidth(24);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(full_);
  }
  const QString& fullText() const noexcept { return full_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect box = contentsRect();
    style()->drawItemText(&painter, box, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          elided(full_, fontMetrics(), Qt::ElideMiddle, box.width()), foregroundRole());
  }

 private:
  QString full_;
};

// The small turning circle of a running header fetch; still in pictures.
class FetchSpinner final : public QWidget {
 public:
  // Steps of 30 degrees every 80 ms make one turn in 12 steps, about a second. The timer runs only
  // between show and hide, so the hidden spinners of idle rows cause no repaints.
  explicit FetchSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override {
    if (!Glass::isSnapshot(this)) timer_.start();
  }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(colour.alphaF() * 0.74f);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and grow anticlockwise, so the negative start turns the
    // arc clockwise; 270 * 16 leaves a quarter of the circle open. The inset of 2 leaves room for
    // the pen.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

// The count of active downloads on a faint capsule of the accent colour.
class CountBadge final : public QLabel {
 public:
  explicit CountBadge(QWidget* parent) : QLabel(parent) {
    keepPlain(this);
    setFont(CaptionLabel::captionFont(font()));
    setContentsMargins(6, 1, 6, 1);
    setAlignment(Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.25f);
    painter.fillPath(capsule, accent);
    // The painter must be closed here: QLabel::paintEvent opens its own on the same widget, and
    // only one may be active at a time. The label's text then lands on top of the capsule.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// Where a row's parts stand: its inset, its symbol's side and the space after the symbol.
constexpr int rowInsetX = 8;
constexpr int rowInsetY = 3;
constexpr int rowSymbol = 16;
constexpr int rowGap = 6;

// "Add group…", a flat button that reads as one more row of the list: its symbol and title
// stand where the rows' do. Painted here rather than by the style, whose tool button puts its
// symbol by margins of its own, out of line with the rows above it.
class AddGroupButton final : public QToolButton {
 public:
  explicit AddGroupButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setForegroundRole(QPalette::WindowText);
  }

  // Follows the rows' measures: the title starts at 8 + 16 + 6 = 30, and a font 18 high gives a
  // height of 2 * 3 + 18 = 24.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {titleLeft() + metrics.horizontalAdvance(text()) + rowInsetX,
            2 * rowInsetY + std::max(rowSymbol, metrics.height())};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  static constexpr int titleLeft() { return rowInsetX + rowSymbol + rowGap; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The panel a flat tool button shows under the pointer or while pressed.
    if (isEnabled() && (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken)))
      style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    const QColor colour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
    painter.setRenderHint(QPainter::Antialiasing, true);
    Symbols::draw(painter, QRectF(rowInsetX, (height() - rowSymbol) / 2, rowSymbol, rowSymbol), "plus.circle", colour);
    painter.setPen(colour);
    painter.drawText(QRect(titleLeft(), 0, width() - titleLeft(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

QListWidgetItem* tagged(QListWidgetItem* item, const SidebarItem& tag) {
  item->setData(sidebarTagRole, static_cast<int>(tag.kind));
  item->setData(sidebarGroupRole, QVariant::fromValue<qlonglong>(tag.group));
  return item;
}

// Gives nothing for a null item and for one without the kind role, which is how the header, the
// gap and the add button are told from real rows.
std::optional<SidebarItem> tagOf(const QListWidgetItem* item) {
  if (!item || !item->data(sidebarTagRole).isValid()) return std::nullopt;
  return SidebarItem{static_cast<SidebarItem::Kind>(item->data(sidebarTagRole).toInt()),
                     item->data(sidebarGroupRole).toLongLong()};
}

}  // namespace

// A row of the list: symbol, title (and for groups an optional second line), then at most
// one trailing item: a caption, the fetch spinner or the count badge.
class Sidebar::Row final : public QWidget {
 public:
  // The text column takes the spare width and the parts after it keep their own. Caption, trailing
  // text, spinner and badge start hidden and take no room until a setter shows them.
  Row(const std::string& symbol, const QString& title, bool secondarySymbol, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(rowInsetX, rowInsetY, rowInsetX, rowInsetY);
    layout->setSpacing(rowGap);
    layout->addWidget(new SymbolLabel(symbol, rowSymbol, this, secondarySymbol ? 0.74 : 1.0), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    title_ = new MiddleElidedLabel(title, this);
    lines->addWidget(title_);
    caption_ = new CaptionLabel(QString(), this);
    caption_->hide();
    lines->addWidget(caption_);
    layout->addLayout(lines, 1);
    layout->addSpacing(4);
    trailing_ = new CaptionLabel(QString(), this);
    trailing_->hide();
    layout->addWidget(trailing_, 0, Qt::AlignVCenter);
    spinner_ = new FetchSpinner(this);
    spinner_->hide();
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    badge_ = new CountBadge(this);
    badge_->hide();
    layout->addWidget(badge_, 0, Qt::AlignVCenter);
  }

  void setCaption(const QString& text) {
    caption_->setText(text);
    caption_->setVisible(!text.isEmpty());
  }
  // Text wins over the spinner: with a text set, the spinner stays hidden even if `spinning` is
  // true. An empty text without spinning clears both.
  void setTrailing(const QString& text, bool spinning, const QString& tip) {
    trailing_->setText(text);
    trailing_->setToolTip(plainToolTip(tip));
    trailing_->setVisible(!text.isEmpty());
    spinner_->setVisible(spinning && text.isEmpty());
  }
  // A selected row's texts take the selection's text colour, so they read on its accent.
  void setSelected(bool selected) {
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::WindowText;
    for (QWidget* text : std::initializer_list<QWidget*>{title_, caption_, trailing_}) text->setForegroundRole(role);
  }
  void setBadge(const QString& text) {
    badge_->setText(text);
    badge_->setVisible(!text.isEmpty());
  }
  QString title() const { return title_->fullText(); }
  // isVisibleTo asks whether the part is shown within this row, so the answers hold even while the
  // row or its window is hidden.
  QString caption() const { return caption_->isVisibleTo(this) ? caption_->text() : QString(); }
  QString trailing() const { return trailing_->isVisibleTo(this) ? trailing_->text() : QString(); }
  bool spinning() const { return spinner_->isVisibleTo(this); }
  QString badge() const { return badge_->isVisibleTo(this) ? badge_->text() : QString(); }

 private:
  MiddleElidedLabel* title_;
  CaptionLabel* caption_;
  CaptionLabel* trailing_;
  FetchSpinner* spinner_;
  CountBadge* badge_;
};

Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidebar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAccessibleName(QStringLiteral("Sidebar"));
  list_->setItemDelegate(new SidebarItemDelegate(list_));
  layout->addWidget(list_, 1);
  foot_ = new QWidget(this);
  auto* footLayout = new QVBoxLayout(foot_);
  footLayout->setContentsMargins(0, 0, 0, 0);
  footLayout->setSpacing(0);
  layout->addWidget(foot_);
  // Runs for selections made by the user and by the code alike. The rows are recoloured in both
  // cases; userSelected then tells the two apart. Items that hold no Row fail the cast and are
  // passed over.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    for (int i = 0; i < list_->count(); ++i) {
      QListWidgetItem* item = list_->item(i);
      if (auto* row = dynamic_cast<Row*>(list_->itemWidget(item))) row->setSelected(item->isSelected());
    }
    userSelected();
  });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    // With no item at that point the current row is used. The menu opens at the middle of the row
    // it concerns, not at the pointer.
    if (!item) item = list_->currentItem();
    const auto tag = tagOf(item);
    if (!tag || !tag->isGroup()) return;
    QMenu* menu = groupMenu(tag->group);
    // The sidebar is the menu's parent, so without this each opened menu would stay until the
    // sidebar goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(item ? list_->visualItemRect(item).center() : at));
  });
}

// The watcher's callback uses this sidebar, so it is stopped before the members and child widgets
// are torn down.
Sidebar::~Sidebar() { watcher_.stop(); }

// Gives the order in which rebuild lays out the rows, leaving out the "Groups" header as
// shownTitles does. The two are written separately, so a row added or moved in rebuild needs the
// same change here. Two groups give seven titles.
std::vector<std::string> Sidebar::rowTitles(const std::vector<GroupRow>& groups) {
  std::vector<std::string> titles{"Search", "Home"};
  for (const auto& group : groups) titles.push_back(group.name);
  for (const char* title : {"Downloads", "Saved", "Add group\u2026"}) titles.emplace_back(title);
  return titles;
}

// Removal wins over a fetch, and a fetch over the count. A count of 1200 during a fetch gives only
// the spinner; a count of 0 with nothing running gives an empty trailing item.
Sidebar::Trailing Sidebar::trailingOf(bool removing, bool refreshing, std::int64_t count, const std::string& tip) {
  if (removing) return {QString::fromUtf8(removingText), false, {}};
  if (refreshing) return {QString(), true, {}};
  if (count >= 1) return {qt(groupedNumber(count)), false, qt(tip)};
  return {};
}

QString Sidebar::badgeText(int active) { return active >= 1 ? QString::number(active) : QString(); }

void Sidebar::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  model_ = model;
  shownGroups_.clear();
  // An unset sort never equals a real one, so the next pass rebuilds even if the new model has the
  // same groups.
  shownSort_.reset();
  list_->clear();
  // The move note and the sample badge were given the former model when made, so they are removed
  // here; later ones are made with the new model_.
  showFoot(std::nullopt, std::nullopt);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

// The item's size is taken from the row once, here. A part shown later does not make the item
// taller, so whatever adds height must already be visible when the row is added.
QListWidgetItem* Sidebar::addRow(Row* row, std::optional<SidebarItem> tag) {
  auto* item = new QListWidgetItem(list_);
  if (tag) tagged(item, *tag);
  item->setText(row->title());
  item->setSizeHint(row->sizeHint());
  list_->setItemWidget(item, row);
  return item;
}

QListWidgetItem* Sidebar::addPlain(QWidget* widget) {
  auto* item = new QListWidgetItem(list_);
  // Headers and buttons are passed over by the arrow keys; buttons take the focus by Tab.
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(widget->sizeHint());
  list_->setItemWidget(item, widget);
  return item;
}

void Sidebar::rebuild(AppModel& model) {
  const bool wasApplying = applying_;
  // Clearing the list drops the selection, which would otherwise reach the model as the user
  // choosing nothing. The former value is put back at the end, since apply calls this with the
  // flag set and goes on writing.
  applying_ = true;
  list_->clear();
  const std::weak_ptr<AppModel> weak = model.weak_from_this();
  addRow(new Row("magnifyingglass", QStringLiteral("Search"), false, list_), SidebarItem::search())
      ->setToolTip(QStringLiteral("Search the group that is shown (Ctrl+F)"));
  addRow(new Row("house", QStringLiteral("Home"), false, list_), SidebarItem::home());

  auto* header = new QWidget(list_);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(8, 10, 4, 2);
  headerLayout->addWidget(new CaptionLabel(QStringLiteral("Groups"), header));
  headerLayout->addStretch(1);
  sortButton_ = new QToolButton(header);
  sortButton_->setIcon(Symbols::icon("arrow.up.arrow.down"));
  sortButton_->setAutoRaise(true);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  sortButton_->setToolTip(QStringLiteral("Sort the groups"));
  sortButton_->setAccessibleName(QStringLiteral("Sort the groups"));
  sortButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  auto* sortMenu = new QMenu(sortButton_);
  sortMenu->addSection(QStringLiteral("Sort groups by"));
  // The group is exclusive, so one order is ticked at a time. The tick is set from the model as
  // the menu is built, and a change of order brings a rebuild and with it a new menu.
  auto* choices = new QActionGroup(sortMenu);
  const std::pair<const char*, SubscribedSort> orders[] = {
      {"Name", SubscribedSort::name}, {"Articles on server", SubscribedSort::articles},
      {"Last updated", SubscribedSort::updated}};
  const SubscribedSort current = model.settings().groupSort.peek();
  for (const auto& [title, order] : orders) {
    QAction* action = sortMenu->addAction(QString::fromUtf8(title));
    action->setCheckable(true);
    action->setChecked(order == current);
    choices->addAction(action);
    connect(action, &QAction::triggered, this, [weak, order = order] {
      if (const auto held = weak.lock()) startTask(*held, held->setGroupSort(order));
    });
  }
  sortButton_->setMenu(sortMenu);
  headerLayout->addWidget(sortButton_);
  addPlain(header);

  for (const auto& group : model.groups()) {
    auto* row = new Row("tray.full", qt(group.name), true, list_);
    // The second line is there from the start, so the row's height holds it.
    if (current == SubscribedSort::articles) row->setCaption(QStringLiteral(" "));
    addRow(row, SidebarItem::ofGroup(group.id));
  }

  auto* gap = new QWidget(list_);
  gap->setFixedHeight(10);
  addPlain(gap);
  // Kept in a member, unlike the other fixed rows, because apply writes its badge on each pass.
  downloads_ = new Row("arrow.down.circle", QStringLiteral("Downloads"), false, list_);
  addRow(downloads_, SidebarItem::downloads());
  addRow(new Row("tray.full", QStringLiteral("Saved"), false, list_), SidebarItem::saved());
  // A flat tool button rather than a push button styled by a style sheet: a style-sheeted
  // button kept the text colour of the look it was made in when light and dark changed.
  // At the holder's left edge, where the rows begin, so its symbol and title stand in line
  // with theirs.
  auto* addHolder = new QWidget(list_);
  auto* addLine = new QHBoxLayout(addHolder);
  addLine->setContentsMargins(0, 0, 0, 0);
  addGroup_ = new AddGroupButton(addHolder);
  addLine->addWidget(addGroup_);
  addLine->addStretch(1);
  addGroup_->setIconSize(QSize(rowSymbol, rowSymbol));
  addGroup_->setIcon(Symbols::icon("plus.circle"));
  addGroup_->setText(QStringLiteral("Add group\u2026"));
  addGroup_->setToolTip(QStringLiteral("Add a newsgroup to the list (Ctrl+N)"));
  connect(addGroup_, &QToolButton::clicked, this, [weak] {
    if (const auto held = weak.lock()) held->showAddGroup.set(true);
  });
  // Must follow setText: addPlain reads the size hint once, and the button's hint is measured from
  // its title.
  addPlain(addHolder);
  applying_ = wasApplying;
}

void Sidebar::apply(AppModel& model) {
  applying_ = true;
  const auto& groups = model.groups();
  const auto sort = model.settings().groupSort.get();
  // The rows are made again only when the groups or their order change; counts that move
  // during a fetch are written into the rows, so the list keeps its place and focus.
  std::vector<std::pair<std::int64_t, std::string>> shape;
  // The comparison includes order, so the same groups in another order count as a change, while a
  // new countEstimate does not.
  for (const auto& group : groups) shape.emplace_back(group.id, group.name);
  // The sort is compared as well as the groups: with a single group, a change to sorting by
  // articles leaves the ids as they were, yet the row needs its second line.
  if (shape != shownGroups_ || shownSort_ != static_cast<int>(sort) || !downloads_) {
    rebuild(model);
    shownGroups_ = std::move(shape);
    shownSort_ = static_cast<int>(sort);
  }
  const auto& removing = model.removing();
  // A fetch's start and end show in the progress map; reading it re-runs this pass then.
  (void)model.progress();
  for (const auto& group : groups) {
    Row* row = rowOf(group.id);
    if (!row) continue;
    if (sort == SubscribedSort::articles) row->setCaption(qt(articleCountText(group.countEstimate)));
    const AppModel::ListedCount listed = model.listedCount(group);
    const Trailing trailing = trailingOf(removing.count(group.id) != 0, model.isRefreshing(group.id), listed.count,
                                         AppModel::listedCountTip(listed));
    row->setTrailing(trailing.text, trailing.spinner, trailing.tip);
  }
  downloads_->setBadge(badgeText(model.downloads()->activeCount()));
  addGroup_->setEnabled(model.engine() != nullptr);
  std::optional<DemoEnvironment::Kind> kind;
  if (model.demo()) kind = model.demo()->kind();
  showFoot(model.headerMove(), kind);
  // Comes after showFoot, which may just have made the badge or deleted it.
  if (sampleBadge_) sampleBadge_->refresh(model);
  selectShown(model.sidebar());
  applying_ = false;
}

// An absent selection, or one whose row is not listed, leaves no row selected. The flag is
// restored rather than cleared, as this runs inside apply.
void Sidebar::selectShown(const std::optional<SidebarItem>& selected) {
  const bool wasApplying = applying_;
  applying_ = true;
  QListWidgetItem* item = selected ? itemOf(*selected) : nullptr;
  if (item) {
    list_->setCurrentItem(item);
  } else {
    list_->clearSelection();
  }
  applying_ = wasApplying;
}

// Stops when the change came from the code, when the model is gone, or when the model already
// shows this item, so no needless select is started. An emptied selection is passed on as no item.
void Sidebar::userSelected() {
  if (applying_) return;
  const auto model = model_.lock();
  if (!model) return;
  const auto selected = list_->selectedItems();
  const std::optional<SidebarItem> item = selected.isEmpty() ? std::nullopt : tagOf(selected.front());
  if (item == model->sidebar()) return;
  startTask(*model, model->select(item, false));
}

QListWidgetItem* Sidebar::itemOf(const SidebarItem& wanted) const {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (tagOf(item) == wanted) return item;
  }
  return nullptr;
}

Sidebar::Row* Sidebar::rowOf(std::int64_t group) const {
  QListWidgetItem* item = itemOf(SidebarItem::ofGroup(group));
  // The plain cast holds because items tagged with a group are made only by addRow, which takes a
  // Row. Another kind of widget under a group tag would break it.
  return item ? static_cast<Row*>(list_->itemWidget(item)) : nullptr;
}

// The add button sits inside a holder widget, so it is recognised by ancestry; the header and the
// gap match neither test and are left out.
std::vector<std::string> Sidebar::shownTitles() const {
  std::vector<std::string> titles;
  for (int i = 0; i < list_->count(); ++i) {
    QWidget* widget = list_->itemWidget(list_->item(i));
    if (auto* row = dynamic_cast<Row*>(widget)) {
      titles.push_back(row->title().toStdString());
    } else if (widget && widget->isAncestorOf(addGroup_)) {
      titles.push_back(addGroup_->text().toStdString());
    }
  }
  return titles;
}

QString Sidebar::trailingText(std::int64_t group) const {
  const Row* row = rowOf(group);
  return row ? row->trailing() : QString();
}

bool Sidebar::spinning(std::int64_t group) const {
  const Row* row = rowOf(group);
  return row && row->spinning();
}

QString Sidebar::captionText(std::int64_t group) const {
  const Row* row = rowOf(group);
  return row ? row->caption() : QString();
}

QString Sidebar::downloadsBadge() const { return downloads_ ? downloads_->badge() : QString(); }

// The group is copied into the handler, so the row set in pendingRemoval is the one the menu was
// made for, even if the model's list has changed since. The entry is disabled without a model, for
// a group not listed, and for one already being removed.
QMenu* Sidebar::groupMenu(std::int64_t group) {
  auto* menu = new QMenu(this);
  QAction* remove = menu->addAction(QStringLiteral("Remove\u2026"));
  const auto model = model_.lock();
  std::optional<GroupRow> row;
  if (model) {
    for (const auto& candidate : model->groups()) {
      if (candidate.id == group) row = candidate;
    }
  }
  remove->setEnabled(model && row && !model->removing().count(group));
  const std::weak_ptr<AppModel> weak = model_;
  connect(remove, &QAction::triggered, menu, [weak, row] {
    if (const auto held = weak.lock(); held && row) held->pendingRemoval.set(*row);
  });
  return menu;
}

// May be called repeatedly with the same values: each part is made when first needed, kept while
// wanted, then deleted and its pointer set to null. The sample badge and the demo note exclude
// each other, as `kind` holds one value; with no kind, neither is shown.
void Sidebar::showFoot(const std::optional<HeaderMove>& move, std::optional<DemoEnvironment::Kind> kind) {
  auto* layout = static_cast<QVBoxLayout*>(foot_->layout());
  if (move) {
    if (!moveNote_) {
      moveNote_ = new HeaderMoveNote(model_, *move, foot_);
      // Put at the top, since the badge or the demo note may already be in the foot.
      layout->insertWidget(0, moveNote_);
    }
    moveNote_->setMove(*move);
  } else if (moveNote_) {
    delete moveNote_;
    moveNote_ = nullptr;
  }
  const bool sample = kind == DemoEnvironment::Kind::sample;
  if (sample && !sampleBadge_) {
    sampleBadge_ = new SampleBadge(model_, foot_);
    layout->addWidget(sampleBadge_);
  } else if (!sample && sampleBadge_) {
    delete sampleBadge_;
    sampleBadge_ = nullptr;
  }
  const bool demo = kind == DemoEnvironment::Kind::demo;
  if (demo && !demoNote_) {
    demoNote_ = new CaptionLabel(QString::fromUtf8(demoNoteText), foot_);
    demoNote_->setWordWrap(true);
    demoNote_->setMargin(10);
    layout->addWidget(demoNote_);
  } else if (!demo && demoNote_) {
    delete demoNote_;
    demoNote_ = nullptr;
  }
}

}  // namespace plimsa::ui
