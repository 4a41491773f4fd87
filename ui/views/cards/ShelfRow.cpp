/*
 * Joins one shelf of the shelves model to a header, an optional note and a card strip with two
 * round buttons laid over it. Model changes arrive through a watcher in apply(), which updates the
 * widgets, then the cards, then the focus and the scroll position. User actions go the other way:
 * the strip's hooks and the buttons call into the models, and new order or focus comes back
 * through apply(). Scrolling ends in geometryChanged(), which notes the offset, updates the
 * buttons and reports the cards in view. The app model is held weakly and locked for each use, so
 * the row does not keep it alive.
 */
#include "ui/views/cards/ShelfRow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/platform/Symbols.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/ShelfStrip.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

constexpr int rowPad = 20;
constexpr int buttonSide = 30;
constexpr int buttonInset = 6;

// A shelf's title: one line, plain text, losing its middle when too long.
class ShelfTitle : public QLabel {
 public:
  explicit ShelfTitle(QWidget* parent) : QLabel(parent) {
    keepPlain(this);
    setMinimumWidth(40);
    // The size hint follows the elided text, so it is ignored here; the title takes the room the
    // layout leaves it, and a long one cannot push the box and the button out of the header.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFull(const QString& text) {
    if (text == full_) return;
    // The full text is kept apart from the label's own, so a wider row can show again what a
    // narrower one had cut.
    full_ = qtLine(text);
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { setText(elided(full_, fontMetrics(), Qt::ElideMiddle, width())); }
  QString full_;
};

// A round scroll button in the glass look over the strip. Its look is drawn once into an image
// (again for another palette, font, pixel ratio or size) and blitted: the translucent glass
// and the round smoothed edges would otherwise go through the raster engine's thread pool on
// every frame of a scrolling strip.
class ScrollButton : public QAbstractButton {
 public:
  ScrollButton(const char* symbol, const char* help, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
    setFixedSize(buttonSide, buttonSide);
    setToolTip(QString::fromUtf8(help));
    setAccessibleName(QString::fromUtf8(help));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Only the circle takes clicks, so a click in a corner does not press the button. With a side of
  // 30 the point (2, 2) lies about 18.4 from the centre (15, 15), beyond the radius of 15, and
  // misses.
  bool hitButton(const QPoint& pos) const override {
    const QPointF centre = QRectF(rect()).center();
    return std::hypot(pos.x() - centre.x(), pos.y() - centre.y()) <= buttonSide / 2.0;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QTransform device = painter.deviceTransform();
    // The kept image fits only an even, positive scale with no rotation or shear; under another
    // transform the button is drawn directly.
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m11() != device.m22()) {
      draw(painter);
      return;
    }
    const Look look{palette().cacheKey(), font().key(), Glass::isSnapshot(this), device.m11(), size()};
    if (image_.isNull() || !(look == look_)) {
      // The image is sized in device pixels: 30 points at a ratio of 1.5 give 45 by 45. A new
      // QImage holds undefined pixels, so it is cleared before the round shape is drawn.
      image_ = QImage((QSizeF(size()) * look.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      image_.setDevicePixelRatio(look.ratio);
      image_.fill(Qt::transparent);
      QPainter inner(&image_);
      draw(inner);
      inner.end();
      look_ = look;
    }
    const QPointF corner = device.map(QPointF(0, 0));
    // The corner is moved to a whole device pixel so the image is not resampled and blurred. At a
    // ratio of 1.25 with the corner at device x = 7.5, it rounds to 8 and maps back to (8 - 7.5) /
    // 1.25 = 0.4 in the button's coordinates.
    painter.drawImage(device.inverted().map(QPointF(std::round(corner.x()), std::round(corner.y()))), image_);
  }

 private:
  // The inputs the kept image was drawn from. If draw() comes to depend on something more, it
  // belongs here too, or the old image stays on screen.
  struct Look {
    qint64 palette = 0;
    QString font;
    bool snapshot = false;
    double ratio = 1;
    QSize size;
    friend bool operator==(const Look&, const Look&) = default;
  };

  void draw(QPainter& painter) const {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    Glass::paint(painter, circle, palette(), Glass::isSnapshot(this));
    const double side = textFont(TextStyle::body, font(), QFont::DemiBold).pointSizeF() + 2;
    const QPointF centre = QRectF(rect()).center();
    Symbols::draw(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), symbol_,
                  Palette::text(palette()));
  }

  // Only the pointer is kept, so the text has to outlive the button; the row passes string
  // literals.
  const char* symbol_;
  Look look_;
  QImage image_;
};

int headerHeight(const QFont& base) {
  const int title = QFontMetrics(textFont(TextStyle::title2, base, QFont::DemiBold)).height();
  return std::max(title, QFontMetrics(base).height() + 10);
}

int noteHeight(const QFont& base) { return QFontMetrics(textFont(TextStyle::callout, base)).height(); }

}  // namespace

// The sum has to mirror the column layout in the constructor, where a hidden note takes neither
// its height nor its spacing. With a header of 28 and a note of 16, the part above the strip is 36
// without the note and 28 + 8 + 16 + 8 = 60 with it.
int ShelfRow::heightFor(bool note, const QFont& base) {
  return headerHeight(base) + spacing + (note ? noteHeight(base) + spacing : 0) + ShelfStrip::stripHeight;
}

ShelfRow::ShelfRow(std::shared_ptr<AppModel> model, std::shared_ptr<ShelvesModel> shelves, std::string shelf,
                   QWidget* parent, int motion)
    : QWidget(parent), model_(model), shelves_(std::move(shelves)), shelf_(std::move(shelf)), motion_(motion) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);

  header_ = new QWidget(this);
  header_->setFixedHeight(headerHeight(font()));
  auto* line = new QHBoxLayout(header_);
  line->setContentsMargins(rowPad, 0, rowPad, 0);
  auto* title = new ShelfTitle(header_);
  title->setFont(textFont(TextStyle::title2, font(), QFont::DemiBold));
  title_ = title;
  line->addWidget(title_, 1);
  oldest_ = new QCheckBox(QString::fromUtf8(oldestFirstTitle), header_);
  oldest_->setToolTip(QString::fromUtf8(oldestFirstHelp));
  oldest_->hide();
  line->addWidget(oldest_);
  showAll_ = new QPushButton(QString::fromUtf8(showAllTitle), header_);
  showAll_->setFlat(true);
  showAll_->setCursor(Qt::PointingHandCursor);
  showAll_->setFocusPolicy(Qt::NoFocus);
  keepTone(showAll_, QPalette::ButtonText, [](const QPalette& palette) { return palette.color(QPalette::Link); });
  line->addWidget(showAll_);
  column->addWidget(header_);

  note_ = plainLabel(QString(), this);
  note_->setFont(textFont(TextStyle::callout, font()));
  note_->setContentsMargins(rowPad, 0, rowPad, 0);
  note_->setFixedHeight(noteHeight(font()));
  keepTone(note_, QPalette::WindowText, Palette::secondaryText);
  note_->hide();
  column->addWidget(note_);

  strip_ = new ShelfStrip(this);
  column->addWidget(strip_);
  // The buttons are children of the strip and in no layout, so they float above the cards;
  // placeButtons() sets their position.
  back_ = new ScrollButton("chevron.left", "Scroll back", strip_);
  on_ = new ScrollButton("chevron.right", "Scroll on", strip_);
  back_->hide();
  on_->hide();
  setFixedHeight(heightFor(false, font()));

  // Qt has already flipped the box when clicked arrives, so `on` is the order asked for.
  // setChecked() does not emit clicked, so putting the box back does not run this handler again.
  QObject::connect(oldest_, &QCheckBox::clicked, this, [this](bool on) {
    // The box shows the model's order; it turns once the model has taken the change.
    oldest_->setChecked(shelves_->oldestFirst());
    if (const auto model = model_.lock()) startTask(*model, shelves_->setOldestFirst(on));
  });
  QObject::connect(showAll_, &QPushButton::clicked, this, [this] {
    const auto model = model_.lock();
    const auto* shelf = shelves_->shelf(shelf_);
    if (model && shelf) startTask(*model, model->showAllInList(*shelf));
  });
  QObject::connect(back_, &QAbstractButton::clicked, this, [this] { stepBy(-step); });
  QObject::connect(on_, &QAbstractButton::clicked, this, [this] { stepBy(step); });

  // Asked for each card at painting time; without the app model or its thumbnails the card gets no
  // picture.
  strip_->picture = [this](std::int64_t set) -> std::optional<Bitmap> {
    const auto model = model_.lock();
    return model && model->thumbnails() ? model->thumbnails()->image(set) : std::nullopt;
  };
  strip_->scrolled = [this] { geometryChanged(); };
  strip_->clicked = [this](int index) {
    // An index equal to count() is the end card, which leads to the full list as the "Show all"
    // button does.
    if (index < strip_->count()) {
      clickCard(index);
    } else if (const auto model = model_.lock(); model && shelves_->shelf(shelf_)) {
      startTask(*model, model->showAllInList(*shelves_->shelf(shelf_)));
    }
  };
  strip_->menuAsked = [this](int index, QPoint global) {
    QMenu* menu = cardMenu(index);
    // The menu is a child of the row, so without this attribute closed menus would pile up until
    // the row goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(global);
  };

  if (const auto owner = model_.lock()) {
    const auto thumbnails = owner->thumbnails();
    const auto settings = &owner->settings();
    cards_.appeared = [thumbnails, settings](std::int64_t set) {
      // The setting as it is now; a later change does not repeat the report.
      if (thumbnails) thumbnails->appeared(set, settings->fetchCardPictures.peek());
    };
    cards_.disappeared = [thumbnails](std::int64_t set) {
      if (thumbnails) thumbnails->disappeared(set);
    };
    // Watching starts last, because apply() uses the widgets and reports cards through the hooks
    // set above.
    watcher_ = watchModel(*owner, shelves_, [this](ShelvesModel& model) { apply(model); });
  }
}

ShelfRow::~ShelfRow() {
  // Both watchers call back into this row, so they are stopped before its cards are cleared.
  pictures_.stop();
  watcher_.stop();
  // Every card still in view leaves with the row.
  cards_.clear();
}

void ShelfRow::apply(ShelvesModel& shelves) {
  (void)shelves.shelves();
  const std::int64_t revision = shelves.placeRevision();
  const std::optional<ShelvesModel::Focus> focus = shelves.focus();
  const bool oldestFirst = shelves.oldestFirst();
  const std::optional<ShelfResultsInfo> info = shelves.resultsInfo();
  const ShelvesModel::Shelf* shelf = shelves.shelf(shelf_);
  if (!shelf) return;  // the page lets the row go

  const bool results = shelf->source.which == ShelvesModel::Source::Case::results;
  static_cast<ShelfTitle*>(title_)->setFull(qt(shelf->title));
  oldest_->setVisible(results);
  oldest_->setChecked(oldestFirst);
  showAll_->setToolTip(QString::fromUtf8(shelf->source.which == ShelvesModel::Source::Case::newestIn ? groupHelp
                                                                                                     : listHelp));
  // The note needs both a results shelf and a capped search. The row's fixed height below depends
  // on hasNote_, so the two are set together.
  hasNote_ = results && info && info->matchesCapped;
  note_->setText(QString::fromUtf8(Words::matchesCapped(oldestFirst)));
  note_->setVisible(hasNote_);
  setFixedHeight(heightFor(hasNote_, font()));

  std::optional<QString> endCard;
  if (shelf->hasMoreInList()) endCard = qt(shelf->moreText());
  // The strip gets its cards before any focus or scrolling below, because scrollTo() clamps to the
  // width of the cards it holds. Unchanged cards are not set again.
  if (shelf->rows != strip_->rows() || endCard != strip_->endCard()) strip_->setCards(shelf->rows, endCard);

  std::optional<int> focused;
  if (focus && focus->shelf == shelf_) {
    const auto it = std::find_if(shelf->rows.begin(), shelf->rows.end(),
                                 [&](const SetRow& row) { return row.id == focus->set; });
    if (it != shelf->rows.end()) focused = static_cast<int>(it - shelf->rows.begin());
  }
  strip_->setFocused(focused);

  // The remembered place, once per revision; never animated.
  if (revision != placed_) {
    // The revision is stored before scrolling: scrollTo() can run geometryChanged() at once, which
    // passes placed_ to the model with the new offset and would otherwise hand over the old
    // revision.
    placed_ = revision;
    const double x = shelves.startX(shelf_);
    strip_->scrollTo(x > 0.5 ? x : 0);
  }
  // A focus that moved into this row brings its card to the leading edge.
  const bool focusMoved = !first_ && focus != focus_;
  focus_ = focus;
  first_ = false;
  if (focusMoved && focused) strip_->scrollTo(ShelfStrip::cardX(*focused), motion_);
  placeButtons();
  reportCards();
}

void ShelfRow::setOnScreen(bool on) {
  if (on == onScreen_) return;
  onScreen_ = on;
  // A row off the page keeps its cards' layouts but not their images.
  if (!on) strip_->releaseImages();
  reportCards();
}

// The target is held within the cards: with ten cards, leading card 7 and a step of 4 give min(11,
// 9) = 9, and leading card 2 with a step of -4 gives 0. An empty strip does nothing.
void ShelfRow::stepBy(int by) {
  const auto last = static_cast<std::int64_t>(strip_->count()) - 1;
  if (last < 0) return;
  const std::int64_t lead = shelves_->leadingCard(shelf_);
  const std::int64_t target = std::max<std::int64_t>(std::min(lead + by, last), 0);
  strip_->scrollTo(ShelfStrip::cardX(target), motion_);
  // Reports a card beyond the target so the model can page before the scroll gets there: a step
  // from card 0 to card 4 reports card 10, or the last one if there are fewer.
  shelves_->cardAppeared(shelf_, std::min(target + stepAhead, last));
}

// An index outside the set cards, the end card's included, gives an empty menu rather than null.
// The actions hold a copy of the set and a weak model, so they still work on the right set if the
// strip's rows change while the menu is open.
QMenu* ShelfRow::cardMenu(int index) {
  auto* menu = new QMenu(this);
  if (index < 0 || index >= strip_->count()) return menu;
  const SetRow set = strip_->rows()[static_cast<std::size_t>(index)];
  const std::weak_ptr<AppModel> weak = model_;
  QObject::connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, menu, [weak, set] {
    if (const auto model = weak.lock()) model->open(set);
  });
  QObject::connect(menu->addAction(QStringLiteral("Download")), &QAction::triggered, menu, [weak, set] {
    if (const auto model = weak.lock()) startTask(*model, model->downloadSet(set));
  });
  QObject::connect(menu->addAction(QStringLiteral("Preview")), &QAction::triggered, menu, [weak, set] {
    if (const auto model = weak.lock()) startTask(*model, model->preview(set));
  });
  return menu;
}

void ShelfRow::clickCard(int index) {
  if (index < 0 || index >= strip_->count()) return;
  // A copy, so the set stays whole for open() even if moving the focus leads to new rows in the
  // strip.
  const SetRow set = strip_->rows()[static_cast<std::size_t>(index)];
  const ShelvesModel::Focus focus{shelf_, set.id};
  // The focus moves first, so the page that opens finds it.
  if (shelves_->focus() != std::optional<ShelvesModel::Focus>(focus)) shelves_->setFocus(focus);
  if (const auto model = model_.lock()) model->open(set);
}

void ShelfRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void ShelfRow::placeButtons() {
  // A button shows only if the shelf has at least five cards and there is something to scroll to
  // on its side.
  const bool buttons = static_cast<std::size_t>(strip_->count()) >= leastForButtons;
  const int y = (strip_->height() - buttonSide) / 2;
  back_->move(buttonInset, y);
  on_->move(strip_->width() - buttonInset - buttonSide, y);
  back_->setVisible(buttons && ends_.back);
  on_->setVisible(buttons && ends_.on);
}

void ShelfRow::geometryChanged() {
  shelves_->noteScrolled(shelf_, strip_->offset(), placed_);
  const double x = strip_->offset();
  // The one-point tolerance absorbs fractions at the ends. With a content width of 1000 and a
  // strip of 600, offset 398 can still scroll on (998 < 999), while 399.5 counts as the end.
  const Ends ends{x > 1, x + strip_->width() < strip_->contentWidth() - 1};
  // Compared first, so a scroll that crosses no end leaves the buttons alone.
  if (ends != ends_) {
    ends_ = ends;
    placeButtons();
  }
  reportCards();
}

// Rebuilds the list of cards in view and acts only if it differs from the last one. A row off the
// page yields an empty list, so its cards count as gone from view.
void ShelfRow::reportCards() {
  std::vector<CardsOnScreen::Card> cards;
  if (onScreen_) {
    const auto [first, end] = strip_->visibleRange();
    for (int i = first; i < end; ++i) cards.push_back({i, strip_->rows()[static_cast<std::size_t>(i)].id});
  }
  if (cards == cards_.shown()) return;
  const auto came = cards_.show(std::move(cards));
  // Only cards that were not in view before are reported to the model; those that stayed are not
  // repeated.
  for (const auto& card : came) shelves_->cardAppeared(shelf_, card.index);
  watchPictures();
}

void ShelfRow::watchPictures() {
  // The old watch covers the former cards, so it ends first; with no cards in view or no
  // thumbnails, none replaces it.
  pictures_.stop();
  const auto model = model_.lock();
  if (!model || !model->thumbnails() || cards_.shown().empty()) return;
  pictures_ = watchModel(*model, model->thumbnails(), [this](ThumbnailModel& thumbnails) {
    // The images are read for the cards in view and dropped here; the repaint fetches them again
    // through the strip's picture hook.
    for (const auto& card : cards_.shown()) (void)thumbnails.entry(card.set)->image();
    strip_->update();
  });
}

}  // namespace plimsa::ui
