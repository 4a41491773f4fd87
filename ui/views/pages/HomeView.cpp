/*
 * Builds the two cards pages and keeps them in step with the model. Each constructor makes the
 * header with its sections hidden, hands it to a ShelvesPage and then starts a watcher, whose
 * callback apply reads the model and decides which sections show. The home page also matches its
 * download cards to the model's rows by id. Notices and the new-posts line come from outside
 * through the setters, and the page owns them from then on: giving another one deletes the one
 * before. The model is held weakly, so a click after it is gone does nothing.
 */
#include "ui/views/pages/HomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/ShelvesPage.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/center/NewPostsLine.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/pages/DownloadCard.h"
#include "ui/views/pages/PageEmptyState.h"
#include "ui/views/pages/SetBanner.h"

namespace plimsa::ui {
namespace {

// `content` centred across the width, `above` points below the item before it.
QWidget* homeSpaced(QWidget* content, int above, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, above, 0, 0);
  // Content made without a parent gets its owner here. The gap above belongs to the box, so
  // callers hide the box and not the content, and the gap goes with it.
  content->setParent(box);
  column->addWidget(content, 0, Qt::AlignHCenter);
  return box;
}

// A slot for a widget given later; empty and hidden until then.
QWidget* homeSlot(QWidget* parent) {
  auto* slot = new QWidget(parent);
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  slot->hide();
  return slot;
}

// Puts `content` in a slot made by homeSlot, whose layout is known to be a QVBoxLayout. What the
// slot held is deleted, not just taken out, so `content` must not be the widget already there, and
// pointers to the old one end here. Null leaves the slot empty. Visibility is left to the caller.
void homeFill(QWidget* slot, QWidget* content) {
  auto* column = static_cast<QVBoxLayout*>(slot->layout());
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (content) column->addWidget(content);
}

void homeSelectDownloads(const std::weak_ptr<AppModel>& weak) {
  if (const auto model = weak.lock()) startTask(*model, model->select(SidebarItem::downloads(), false));
}

}  // namespace

// ---- PageOverlay

PageOverlay::~PageOverlay() {
  // The line outlives this slot by a moment (the page deletes its children after its members).
  if (auto* posts = dynamic_cast<NewPostsLine*>(line_)) posts->onResized = nullptr;
}

// Takes ownership of `line` and deletes the one before it. The early return matters: giving the
// same line again would otherwise delete the widget about to be placed. Null just clears the slot.
void PageOverlay::set(QWidget* line) {
  if (line_ == line) return;
  delete line_;
  line_ = line;
  if (line_) {
    line_->setParent(page_);
    LayoutCheck::markFloating(line_);
    // The line says when it shows (only with new posts to offer) and when its size changes.
    if (auto* posts = dynamic_cast<NewPostsLine*>(line_)) {
      // The callback holds this slot's address, which is why the destructor clears it.
      posts->onResized = [this] { place(); };
      posts->present(posts->presented());
    } else {
      // setParent leaves a widget hidden, so a plain one has to be shown again.
      line_->show();
    }
  }
  place();
}

// Centres the line at its hinted size, but no wider than the page: a hint of 300 on a page of 500
// starts at 100, and on a page of 250 it starts at 0 and is 250 wide. The line is in no layout, so
// this has to run again whenever the page or the line changes size.
void PageOverlay::place() {
  if (!line_) return;
  const QSize size = line_->sizeHint();
  const int width = std::min(size.width(), page_->width());
  line_->setGeometry((page_->width() - width) / 2, topSpace, width, size.height());
  // Siblings made later would otherwise cover the line.
  line_->raise();
}

// ---- HomeView

bool HomeView::underWay(const DownloadRow& row) {
  return row.state == DownloadState::queued || row.state == DownloadState::running ||
         row.state == DownloadState::waitingForDoor;
}

bool HomeView::noticesShown(DoorState::Kind door) {
  using Kind = DoorState::Kind;
  return door == Kind::refused || door == Kind::failed || door == Kind::notRunning || door == Kind::busy;
}

// The spinner and the empty message exclude each other, and both need a page with neither shelves
// nor banner. With no shelves and no banner, loading shows the spinner and the end of loading the
// message; a banner alone is enough to suppress both. Loading while shelves are shown changes
// nothing here.
HomeView::Parts HomeView::partsOf(const Inputs& in) {
  Parts parts;
  parts.banner = in.hasBanner;
  parts.notices = noticesShown(in.door);
  const bool nothing = in.shelvesEmpty && !in.hasBanner;
  parts.spinner = nothing && in.loading;
  parts.empty = nothing && !in.loading;
  parts.downloads = in.downloadsUnderWay > 0;
  return parts;
}

HomeView::HomeView(std::shared_ptr<AppModel> model, QWidget* parent, int motion)
    : QWidget(parent), model_(model), overlay_(this) {
  setObjectName(QStringLiteral("HomeView"));
  setWindowTitle(QString::fromUtf8(title));
  header_ = new QWidget;
  header_->setObjectName(QStringLiteral("HomeHeader"));
  column_ = new QVBoxLayout(header_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(spacing);
  bannerSlot_ = homeSlot(header_);
  noticesSlot_ = homeSlot(header_);
  empty_ = new PageEmptyState("house", QString::fromUtf8(emptyTitle), QString::fromUtf8(emptyHelp));
  emptyBox_ = homeSpaced(empty_, 60, header_);
  spinner_ = pageSpinner(nullptr);
  spinnerBox_ = homeSpaced(spinner_, 80, header_);

  downloads_ = new QWidget(header_);
  downloads_->setObjectName(QStringLiteral("HomeDownloads"));
  auto* section = new QVBoxLayout(downloads_);
  section->setContentsMargins(20, 0, 20, 0);
  section->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  auto* heading = plainLabel(QStringLiteral("Downloads"), downloads_);
  heading->setFont(textFont(TextStyle::title2, font(), QFont::DemiBold));
  showAll_ = new QPushButton(QStringLiteral("Show all"), downloads_);
  showAll_->setObjectName(QStringLiteral("ShowAllDownloads"));
  showAll_->setFlat(true);
  showAll_->setCursor(Qt::PointingHandCursor);
  keepTone(showAll_, QPalette::ButtonText, [](const QPalette& palette) { return palette.color(QPalette::Link); });
  connect(showAll_, &QPushButton::clicked, this, [this] { homeSelectDownloads(model_); });
  titleRow->addWidget(heading, 0, Qt::AlignBaseline);
  titleRow->addStretch(1);
  titleRow->addWidget(showAll_, 0, Qt::AlignBaseline);
  section->addLayout(titleRow);
  cardsScroll_ = new QScrollArea(downloads_);
  cardsScroll_->setFrameShape(QFrame::NoFrame);
  cardsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cardsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cardsScroll_->setWidgetResizable(true);
  cardsRow_ = new QWidget;
  auto* row = new QHBoxLayout(cardsRow_);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(14);
  // The stretch stays last, since apply inserts the cards before it; it takes the spare width and
  // keeps the cards at the left.
  row->addStretch(1);
  cardsScroll_->setWidget(cardsRow_);
  section->addWidget(cardsScroll_);

  column_->addWidget(bannerSlot_);
  column_->addWidget(noticesSlot_);
  column_->addWidget(emptyBox_);
  column_->addWidget(spinnerBox_);
  column_->addWidget(downloads_);
  // This matches parts_, whose fields all start false, until apply sets both.
  for (auto* part : {emptyBox_, spinnerBox_, downloads_}) part->hide();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  page_ = new ShelvesPage(model, model->home(), header_, this, motion);
  outer->addWidget(page_);
  // Started last, because apply uses the sections, slots and card row made above.
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

// The callback captures this, so the watcher is stopped before the members and child widgets it
// reaches are torn down.
HomeView::~HomeView() { watcher_.stop(); }

void HomeView::setNotices(QWidget* notices) {
  notices_ = notices;
  homeFill(noticesSlot_, notices);
  // Two conditions meet here: there must be notices, and the last apply must have found the news
  // server in trouble. Both this method and apply test them, so either may come first.
  noticesSlot_->setVisible(notices_ && parts_.notices);
}

void HomeView::setNewPostsLine(QWidget* line) { overlay_.set(line); }

std::vector<DownloadCard*> HomeView::cards() const {
  std::vector<DownloadCard*> out;
  // cards_ is sorted by id, so order_ gives the order on screen. Each id in it has a card, because
  // apply changes the two together.
  for (const auto id : order_) out.push_back(cards_.at(id));
  return out;
}

void HomeView::apply(AppModel& model) {
  const ShelvesModel& home = *model.home();
  const auto& featured = home.banner();
  std::vector<DownloadRow> underWayRows;
  for (const auto& row : model.downloads()->rows()) {
    if (underWay(row)) underWayRows.push_back(row);
  }
  parts_ = partsOf(Inputs{featured.has_value(), model.door().kind, home.visible().empty(), home.isLoading(),
                          underWayRows.size()});

  // A different featured set gets a banner of its own.
  if (!featured) {
    if (banner_) homeFill(bannerSlot_, nullptr);
    banner_ = nullptr;
  } else if (!banner_ || banner_->set().id != featured->id) {
    banner_ = new SetBanner(model.shared_from_this(), *featured, true, false);
    // homeFill deletes the old banner, so banner_ must already point to the new one or be set to
    // null right after, as above.
    homeFill(bannerSlot_, banner_);
  }
  bannerSlot_->setVisible(parts_.banner);
  noticesSlot_->setVisible(notices_ && parts_.notices);
  emptyBox_->setVisible(parts_.empty);
  spinnerBox_->setVisible(parts_.spinner);
  downloads_->setVisible(parts_.downloads);

  // One card per download under way, in the model's order, kept by id.
  auto* row = static_cast<QHBoxLayout*>(cardsRow_->layout());
  // Cards are reused so that a progress change only calls setRow. Say order_ is 4, 7 and the model
  // now has 7, 9: card 7 is updated, card 9 is made, card 4 is deleted, and then 7 and 9 are put
  // at places 0 and 1.
  std::vector<std::int64_t> order;
  for (const auto& download : underWayRows) {
    order.push_back(download.id);
    auto found = cards_.find(download.id);
    if (found == cards_.end()) {
      auto* card = new DownloadCard(download, cardsRow_);
      card->tapped = [this] { homeSelectDownloads(model_); };
      found = cards_.emplace(download.id, card).first;
    } else {
      found->second->setRow(download);
    }
  }
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (std::find(order.begin(), order.end(), it->first) == order.end()) {
      // Deleting a widget also takes it out of its layout, so no item of the old card is left in
      // the row.
      delete it->second;
      it = cards_.erase(it);
    } else {
      ++it;
    }
  }
  // The layout is touched only when ids or their order changed. All cards come out before any goes
  // in, so the insert positions count from an emptied row; removing a new card that is not in it
  // yet does nothing.
  if (order != order_) {
    for (const auto id : order) row->removeWidget(cards_.at(id));
    for (std::size_t i = 0; i < order.size(); ++i) row->insertWidget(static_cast<int>(i), cards_.at(order[i]));
    order_ = std::move(order);
  }
  int tallest = 0;
  for (const auto& [id, card] : cards_) tallest = std::max(tallest, card->sizeHint().height());
  // The 6 is the row's margins, 3 above and 3 below. The scroll area has no bars, so a smaller
  // height would cut the cards.
  cardsScroll_->setFixedHeight(tallest + 6);
}

void HomeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_.place();
}

// ---- GroupCardsView

QString GroupCardsView::titleOf(const std::optional<std::string>& group) {
  return group ? qt(*group) : QString::fromUtf8(Brand::appName);
}

GroupCardsView::GroupCardsView(std::shared_ptr<AppModel> model, QWidget* parent, int motion)
    : QWidget(parent), model_(model), overlay_(this) {
  setObjectName(QStringLiteral("GroupCardsView"));
  header_ = new QWidget;
  header_->setObjectName(QStringLiteral("GroupHeader"));
  auto* column = new QVBoxLayout(header_);
  column->setContentsMargins(0, topSpace, 0, 0);
  column->setSpacing(spacing);
  noticesSlot_ = homeSlot(header_);
  empty_ = new PageEmptyState("magnifyingglass", QString::fromUtf8(emptyTitle), QString::fromUtf8(emptyHelp));
  emptyBox_ = homeSpaced(empty_, 40, header_);
  spinner_ = pageSpinner(nullptr);
  spinnerBox_ = homeSpaced(spinner_, 60, header_);
  column->addWidget(noticesSlot_);
  column->addWidget(emptyBox_);
  column->addWidget(spinnerBox_);
  emptyBox_->hide();
  spinnerBox_->hide();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  page_ = new ShelvesPage(model, model->shelves(), header_, this, motion);
  outer->addWidget(page_);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

GroupCardsView::~GroupCardsView() { watcher_.stop(); }

void GroupCardsView::setNotices(QWidget* notices) {
  // Unlike on the home page, no pointer is kept, since apply never changes this slot's visibility.
  homeFill(noticesSlot_, notices);
  // The notices decide for themselves what to show; here they are always in place.
  noticesSlot_->setVisible(notices != nullptr);
}

void GroupCardsView::setNewPostsLine(QWidget* line) { overlay_.set(line); }

// With no visible shelves, exactly one of spinner and message shows; with some, neither does. The
// title is set on each run, so it follows a change of the selected group.
void GroupCardsView::apply(AppModel& model) {
  const ShelvesModel& shelves = *model.shelves();
  const bool nothing = shelves.visible().empty();
  const bool loading = shelves.isLoading();
  spinnerBox_->setVisible(nothing && loading);
  emptyBox_->setVisible(nothing && !loading);
  const auto group = model.selectedGroup();
  title_ = titleOf(group ? std::optional<std::string>(group->name) : std::nullopt);
  setWindowTitle(title_);
}

void GroupCardsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_.place();
}

}  // namespace plimsa::ui
