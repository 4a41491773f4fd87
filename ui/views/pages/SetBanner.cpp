/*
 * Paints the band for one set and lays out its title, fact badges and buttons, and keeps its
 * picture in step with the model's thumbnail entry. A new picture goes through applyPicture, which
 * sets the look at once and has the blurred backdrop made on the work pool. The result is taken
 * only if that picture is still the current one. Height and placement come from the same column
 * measures, so heightForWidth and place must change together. Showing, hiding, swapping the set
 * and destruction must keep the thumbnail model's appeared and disappeared calls in pairs. The
 * fact row and the button row pick their own arrangement from the width they get.
 */
#include "ui/views/pages/SetBanner.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/headers/PosterParts.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/platform/Symbols.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/CardPictureView.h"
#include "ui/views/cards/CompletenessBar.h"
#include "ui/views/cards/KindPlaceholder.h"
#include "ui/views/cards/PictureStyles.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// The longer side a picture is shrunk to before it is blown up again: a radius of 30 points
// over a band of about 900 leaves about this much detail.
constexpr int bannerBlurSide = 24;
// The longer side of the finished backdrop. It needs no more pixels than this, since the detail is
// already gone and paintEvent stretches it over the band.
constexpr int bannerBackdropSide = 640;

// A QFont carries its size either in points or in pixels, and the unit not in use reads as -1.
// Both are tried, so a font set in pixels grows too: 13 points become 22, 17 pixels become 29.
QFont bannerTitleFont(const QFont& base, bool compact) {
  if (compact) return textFont(TextStyle::title2, base, QFont::Bold);
  // The large title: nine points above the body.
  QFont font = base;
  if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() + 9);
  } else if (base.pixelSize() > 0) {
    font.setPixelSize(base.pixelSize() + 12);
  }
  font.setWeight(QFont::Bold);
  return font;
}

std::int64_t bannerNow() {
  return unixSeconds();
}

}  // namespace

// ---- SetBanner

const SetBanner::Form& SetBanner::formOf(bool compact) {
  // The values follow the order of Form's fields: least height, side and top padding, spacing,
  // tile, corner, column spacing, title lines, Download height. Both forms are static, so the
  // returned reference stays valid for the whole run.
  static const Form full{280, 28, 20, 24, 200, 18, 12, 2, 38};
  static const Form small{132, 20, 14, 16, 96, 12, 8, 1, 30};
  return compact ? small : full;
}

// The position of a text is its slot number: factSymbols() and SetFactRow::rowsOf() use the same
// numbering, so a change of order here must be made there too. `now` is passed in, which keeps the
// date text independent of the clock.
std::array<std::string, 6> SetBanner::facts(const SetRow& set, std::int64_t now) {
  return {
      "about " + byteCountText(set.approximateSize()),
      decimal(set.filesSeen) + " of " + decimal(set.expectedFiles()) + " files",
      percentText(set.completeness()),
      set.hasPar2() ? "Repair files" : "No repair files",
      PosterParts::parse(set.poster).name,
      shortDateText(set.dateMax, now, DateCalendar::current(), interfaceLocale()),
  };
}

// One symbol for each slot of facts(). Slot 2 is empty because a bar is drawn there and its symbol
// isn't looked up.
const std::array<const char*, 6>& SetBanner::factSymbols() {
  static const std::array<const char*, 6> symbols{"internaldrive", "doc.on.doc", "", "cross.case", "person",
                                                  "calendar"};
  return symbols;
}

// Works on its argument alone, because it also runs on the work pool, away from the widget. A
// picture of 1000 x 500 shrinks to 24 x 12 and grows again to 640 x 320.
QImage SetBanner::backdrop(const QImage& picture) {
  if (picture.isNull()) return {};
  // Whole-number scaling can bring the short side down to 0: 5000 x 10 would give 24 x 0, and a
  // null image from there on. The least size of 1 x 1 makes it 24 x 1.
  const QSize small = picture.size().scaled(bannerBlurSide, bannerBlurSide, Qt::KeepAspectRatio).expandedTo({1, 1});
  const QImage shrunk = picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QSize large = small.scaled(bannerBackdropSide, bannerBackdropSide, Qt::KeepAspectRatio);
  // The conversion gives the painter below a format it can draw on, whatever format the picture
  // came in.
  QImage out = shrunk.scaled(large, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // An opaque blur: no edge lets the window through.
  QPainter painter(&out);
  // DestinationOver puts the black behind the pixels already there, so it shows just where the
  // picture lets light through. The mode has to go back to SourceOver before the shade, which
  // would otherwise land behind opaque pixels and change nothing.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
  painter.fillRect(out.rect(), Qt::black);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QLinearGradient shade(0, 0, 0, out.height());
  // With 0.62 black at the top and 0.80 at the bottom, a white pixel of 255 drops to about 97 at
  // the top edge and 51 at the bottom, which keeps light text readable on bright pictures.
  shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, static_cast<float>(shadeTop)));
  shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, static_cast<float>(shadeBottom)));
  painter.fillRect(out.rect(), shade);
  return out;
}

SetBanner::SetBanner(std::shared_ptr<AppModel> model, SetRow set, bool offersOpen, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), set_(std::move(set)), offersOpen_(offersOpen), compact_(compact) {
  // The order matters: applyLook() ends in place(), which needs the title, the buttons and, in the
  // full form, the fact row. The watch on the picture starts last, since its callback touches all
  // of them.
  setObjectName(QStringLiteral("SetBanner"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  const Form& form = formOf(compact_);
  title_ = plainLabel(QString(), this);
  title_->setObjectName(QStringLiteral("BannerTitle"));
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title_->setFont(bannerTitleFont(font(), compact_));
  // The label must not wrap by itself: place() hands it text that is already cut and broken into
  // lines for the column's width.
  title_->setWordWrap(false);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The compact form has no fact row, so facts_ stays null there and each use of it has to check.
  if (!compact_) {
    facts_ = new SetFactRow(facts(set_, bannerNow()), set_.completeness(), set_.isComplete(), this);
  }
  buttons_ = new BannerButtons(offersOpen_, form.downloadHeight, this);
  buttons_->download = [this] { download(); };
  buttons_->open = [this] { open(); };
  buttons_->preview = [this] { preview(); };
  buttons_->save = [this] { saveNZB(); };
  applyLook();
  if (model) watchPicture(*model);
}

// Assigning watcher_ puts the new watch in place of the old one. The entry belongs to the id set_
// has now, so setSet() must change set_ before it calls this.
void SetBanner::watchPicture(AppModel& model) {
  const auto entry = model.thumbnails()->entry(set_.id);
  watcher_ = watchModel(model, entry, [this](ThumbnailModel::Entry& e) { applyPicture(e.image()); });
}

// The old id has to be reported as gone before set_ is overwritten, and the new one as appeared
// after it. The watch stops first, so that a late picture of the old set can't reach the banner
// under the new name.
void SetBanner::setSet(SetRow set) {
  if (set == set_) return;
  const auto model = model_.lock();
  watcher_.stop();
  if (onScreen_ && model) model->thumbnails()->disappeared(set_.id);
  set_ = std::move(set);
  if (facts_) facts_->setFacts(facts(set_, bannerNow()), set_.completeness(), set_.isComplete());
  // With no picture before, this returns early without placing or painting anything. The three
  // calls after it are therefore needed to bring the new name and facts on screen.
  applyPicture(std::nullopt);
  updateGeometry();
  place();
  update();
  if (!model) return;
  watchPicture(*model);
  if (onScreen_) model->thumbnails()->appeared(set_.id, model->settings().fetchCardPictures.get());
}

// A widget destroyed while visible gets no hideEvent of this class, because the base destructor no
// longer reaches the override. The open appeared call is closed here instead.
SetBanner::~SetBanner() {
  watcher_.stop();
  if (onScreen_) {
    if (const auto model = model_.lock()) model->thumbnails()->disappeared(set_.id);
  }
}

// An empty bitmap counts as no picture. The same picture again changes nothing, which saves a
// second blur.
void SetBanner::applyPicture(const std::optional<Bitmap>& picture) {
  const std::optional<Bitmap> shown = picture && !picture->empty() ? picture : std::nullopt;
  if (shown == picture_) return;
  picture_ = shown;
  image_ = picture_ ? CardPictureView::imageOf(*picture_) : QImage();
  backdrop_ = QImage();
  // The number marks which picture a running backdrop task belongs to. If picture 1 is still being
  // blurred when picture 2 arrives, the counter reads 2 and the late result for 1 is dropped.
  // Clearing the picture counts up too.
  ++backdropOf_;
  const auto model = model_.lock();
  // Without a model there is no work pool to use, so the backdrop is made right here and is ready
  // before the first paint.
  if (!image_.isNull() && !model) backdrop_ = backdrop(image_);
  applyLook();
  update();
  // Scaling the whole picture down for the blur takes longer than a frame: on the work pool,
  // while the banner shows the picture's look without it for a moment.
  if (!image_.isNull() && model)
    startTask(*model, makeBackdrop(QPointer<SetBanner>(this), backdropOf_, image_, model->runtime().work));
}

Task<void> SetBanner::makeBackdrop(QPointer<SetBanner> self, std::uint64_t picture, QImage image,
                                   asio::any_io_executor work) {
  // The coroutine can outlive the banner, so it is static and has its own copies of all it needs.
  // The work lambda gets the image alone, and `self` is looked at again only after the wait, when
  // it may have turned null.
  QImage made = co_await Offload::run([image = std::move(image)](const Offload::CancelCheck&) { return backdrop(image); },
                                      {}, std::move(work));
  // A banner gone, or shown another picture meanwhile, takes nothing.
  if (!self || self->backdropOf_ != picture) co_return;
  self->backdrop_ = std::move(made);
  self->applyLook();
  self->update();
}

// Called whenever the picture, the backdrop or the palette changes. The look follows picture_, not
// backdrop_, so ink and buttons switch as soon as a picture is there. The title's palette starts
// from the widget's own each time, so nothing of the picture look remains when the picture goes.
void SetBanner::applyLook() {
  const bool on = picture_.has_value();
  QPalette titlePalette = palette();
  titlePalette.setColor(QPalette::WindowText, on ? pictureInk() : Palette::text(palette()));
  titlePalette.setColor(QPalette::Text, titlePalette.color(QPalette::WindowText));
  title_->setPalette(titlePalette);
  // On a picture the title stands on the darkened backdrop: its mean colour is what it reads on.
  LayoutCheck::markBackground(
      title_, on && !backdrop_.isNull()
                  ? std::optional<QColor>(backdrop_.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0))
                  : std::nullopt);
  if (facts_) facts_->setOnPicture(on);
  buttons_->setOnPicture(on);
  // The two looks have separate buttons that may differ in size, so the column has to be placed
  // again after the switch.
  place();
}

// The title has a font and a palette of its own, derived from the banner's. A change of the
// banner's doesn't carry the derived size or ink along, so both are worked out again here.
void SetBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyLook();
  if (event->type() == QEvent::FontChange) {
    title_->setFont(bannerTitleFont(font(), compact_));
    updateGeometry();
    place();
  }
}

// What is left beside the tile. The full form at 900 gives 900 - 56 - 200 - 24 = 620. A width too
// small for tile and padding gives 0 instead of a negative number.
int SetBanner::columnWidth(int width) const {
  const Form& form = formOf(compact_);
  return std::max(0, width - 2 * form.padX - form.tile - form.spacing);
}

// columnFor() counts these lines for the height and place() shows them, so both must ask with the
// same column width. The font is the label's own, which has to be set before measuring.
QStringList SetBanner::titleLines(int width) const {
  const QString name = qt(set_.name);
  const QFont font = title_->font();
  // One line, whatever breaks the poster put into the name (qt).
  if (formOf(compact_).titleLines <= 1) return {elided(name, QFontMetricsF(font), Qt::ElideMiddle, std::max(0, width))};
  return twoLines(name, font, std::max(0, width), Qt::ElideMiddle);
}

SetBanner::Column SetBanner::columnFor(int width) const {
  const Form& form = formOf(compact_);
  const int column = columnWidth(width);
  Column out;
  // An empty name still takes the height of one line, so the facts and buttons keep their distance
  // from the top.
  const int lines = std::max<int>(1, static_cast<int>(titleLines(column).size()));
  out.titleHeight = static_cast<int>(std::ceil(QFontMetricsF(title_->font()).lineSpacing() * lines)) + 2;
  out.factsHeight = facts_ ? facts_->heightForWidth(column) : 0;
  // The 4 points are extra air above the buttons. place() takes them off again, moving the row
  // down by 4 and making it 4 lower, so the two numbers belong together.
  out.buttonsHeight = 4 + buttons_->heightForWidth(column);
  out.height = out.titleHeight + out.buttonsHeight + form.columnSpacing;
  if (facts_) out.height += out.factsHeight + form.columnSpacing;
  return out;
}

// In the full form the tile needs 200 + 40 = 240, so the least height of 280 holds until the
// column is taller than 240. In the compact form 96 + 28 = 124 stays under 132, and the column
// takes over above 104.
int SetBanner::heightForWidth(int width) const {
  const Form& form = formOf(compact_);
  const int content = std::max(form.tile, columnFor(width).height) + 2 * form.padY;
  return std::max(form.minHeight, content);
}

QSize SetBanner::sizeHint() const {
  const int width = 900;
  return {width, heightForWidth(width)};
}

QSize SetBanner::minimumSizeHint() const {
  const Form& form = formOf(compact_);
  return {2 * form.padX + form.tile, form.minHeight};
}

// Centred in the band's height: 40 from the top in a full band of 280. The column is centred
// separately, so tile and title need not start level.
QRect SetBanner::tileRect() const {
  const Form& form = formOf(compact_);
  return {form.padX, (height() - form.tile) / 2, form.tile, form.tile};
}

void SetBanner::place() {
  const Form& form = formOf(compact_);
  const int width = this->width();
  const int columnX = form.padX + form.tile + form.spacing;
  const int column = columnWidth(width);
  const Column parts = columnFor(width);
  // The column is centred while it fits: 140 high in a band of 280, it starts at 70. A column too
  // tall for the band starts at the top padding and runs on downwards, so the title stays in view.
  int y = std::max(form.padY, (height() - parts.height) / 2);
  // Where the name is cut depends on the width, so the text is set anew with each placing and not
  // just when the set changes.
  title_->setText(titleLines(column).join(QLatin1Char('\n')));
  title_->setGeometry(columnX, y, column, parts.titleHeight);
  y += parts.titleHeight + form.columnSpacing;
  if (facts_) {
    facts_->setGeometry(columnX, y, column, parts.factsHeight);
    y += parts.factsHeight + form.columnSpacing;
  }
  buttons_->setGeometry(columnX, y + 4, column, parts.buttonsHeight - 4);
}

void SetBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// onScreen_ lets one appeared call through for each time on screen. If the model is gone the flag
// stays false, and hideEvent then has nothing to take back.
void SetBanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (onScreen_) return;
  const auto model = model_.lock();
  if (!model) return;
  onScreen_ = true;
  model->thumbnails()->appeared(set_.id, model->settings().fetchCardPictures.get());
}

void SetBanner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!onScreen_) return;
  // Cleared before the model is asked for, so the state is right even when the model no longer
  // exists.
  onScreen_ = false;
  if (const auto model = model_.lock()) model->thumbnails()->disappeared(set_.id);
}

void SetBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRectF band = rect();
  if (!backdrop_.isNull()) {
    // cropOf() picks the part of the backdrop to draw from the sizes of both, and the painter
    // scales that part to the band. A resize therefore needs no new backdrop.
    painter.drawImage(band, backdrop_, CardPictureView::cropOf(QSizeF(backdrop_.size()), band.size()));
  } else {
    QLinearGradient wash(0, 0, 0, band.height());
    wash.setColorAt(0, Palette::placeholderTop(palette()));
    wash.setColorAt(1, Palette::placeholderBottom(palette()));
    painter.fillRect(band, wash);
  }
  const Form& form = formOf(compact_);
  const QRectF tile = tileRect();
  QPainterPath shape;
  shape.addRoundedRect(tile, form.corner, form.corner);
  // The rounded clip holds for the tile's content alone. Without the restore it would also cut
  // into the outline drawn afterwards.
  painter.save();
  painter.setClipPath(shape);
  if (!image_.isNull()) {
    painter.drawImage(tile, image_, CardPictureView::cropOf(QSizeF(image_.size()), tile.size()));
  } else {
    KindPlaceholder::paint(painter, tile, set_.kind, placeholderScale, palette());
  }
  painter.restore();
  painter.setPen(QPen(picture_ ? pictureInkSoft() : Palette::line(palette()), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), form.corner, form.corner);
}

void SetBanner::download() {
  const auto model = model_.lock();
  if (model) startTask(*model, model->downloadSet(set_));
}

void SetBanner::open() {
  if (const auto model = model_.lock()) model->open(set_);
}

void SetBanner::preview() {
  const auto model = model_.lock();
  if (model) startTask(*model, model->preview(set_));
}

void SetBanner::saveNZB() {
  const auto model = model_.lock();
  if (model) saveNZBWithPanel(set_, model, window(), steps_);
}

// ---- SetFactRow

SetFactRow::SetFactRow(std::array<std::string, 6> texts, double fraction, bool complete, QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)), fraction_(fraction), complete_(complete) {
  setObjectName(QStringLiteral("SetFactRow"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// New texts can change the badges' widths and with them the number of rows, so the layout is told
// before the repaint.
void SetFactRow::setFacts(std::array<std::string, 6> texts, double fraction, bool complete) {
  texts_ = std::move(texts);
  fraction_ = fraction;
  complete_ = complete;
  updateGeometry();
  update();
}

// A repaint is enough, since no measure of this row depends on the look.
void SetFactRow::setOnPicture(bool on) {
  if (on == onPicture_) return;
  onPicture_ = on;
  update();
}

// The numbers are slots of facts(). Each arrangement names all six once and has no empty row,
// which rowWidth() and heightOf() rely on when they subtract one from a size.
const std::vector<std::vector<int>>& SetFactRow::rowsOf(int arrangement) {
  static const std::vector<std::vector<int>> one{{0, 1, 2, 3, 4, 5}};
  static const std::vector<std::vector<int>> two{{0, 1, 2, 3}, {4, 5}};
  static const std::vector<std::vector<int>> three{{0, 1}, {2, 3}, {4, 5}};
  return arrangement <= 0 ? one : arrangement == 1 ? two : three;
}

// Slot 2 has the bar's fixed size with its padding, 104 + 18 = 122 wide, whatever its text is. The
// others are as large as their badge.
QSizeF SetFactRow::slotSize(int slot) const {
  if (slot == 2) return {barWidth + 2 * barPadX, CompletenessBar::height(font()) + 2 * barPadY};
  const auto symbol = std::string(SetBanner::factSymbols()[static_cast<std::size_t>(slot)]);
  return Badge::of(qt(texts_[static_cast<std::size_t>(slot)]), symbol, font()).size();
}

// Widths are rounded up one by one, just as paintEvent() steps along. Slots of 40.2 and 30 with
// one gap give 41 + 30 + 6 = 77. Rounding the sum instead could let a row pass as fitting and
// still run over.
double SetFactRow::rowWidth(const std::vector<int>& row) const {
  double width = 0;
  for (const int slot : row) width += std::ceil(slotSize(slot).width());
  return width + spacing * static_cast<double>(row.size() - 1);
}

double SetFactRow::rowHeight(const std::vector<int>& row) const {
  double height = 0;
  for (const int slot : row) height = std::max(height, std::ceil(slotSize(slot).height()));
  return height;
}

double SetFactRow::heightOf(int arrangement) const {
  const auto& rows = rowsOf(arrangement);
  double height = 0;
  for (const auto& row : rows) height += rowHeight(row);
  return height + spacing * static_cast<double>(rows.size() - 1);
}

// Tries one row, then 4 + 2, and takes the first whose rows all fit. Three rows are the last
// resort and are returned without a check, so a very narrow width may still cut them.
int SetFactRow::arrangementFor(int width) const {
  for (int arrangement = 0; arrangement < 2; ++arrangement) {
    bool fits = true;
    for (const auto& row : rowsOf(arrangement)) fits = fits && rowWidth(row) <= width;
    if (fits) return arrangement;
  }
  return 2;
}

int SetFactRow::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(heightOf(arrangementFor(width))));
}

QSize SetFactRow::sizeHint() const {
  return {static_cast<int>(std::ceil(rowWidth(rowsOf(0).front()))), static_cast<int>(std::ceil(heightOf(0)))};
}

// No least width is asked for, as the row rearranges itself; the height is that of three rows.
QSize SetFactRow::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(heightOf(2)))}; }

void SetFactRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  double y = 0;
  for (const auto& row : rowsOf(arrangement())) {
    const double height = rowHeight(row);
    double x = 0;
    for (const int slot : row) {
      const QSizeF size = slotSize(slot);
      const QPointF at(x, y + (height - size.height()) / 2);
      if (slot == 2) {
        const QRectF capsule(at, size);
        CompletenessBar bar{fraction_, complete_, onPicture_};
        bar.paint(painter, capsule.adjusted(barPadX, barPadY, -barPadX, -barPadY), palette(), font());
        // The outline lies half a point inside the capsule, so its radius shrinks by the same
        // half. A capsule 22 high has r = 11, and an outline 21 high with a radius of 10.5 keeps
        // its ends round.
        const double r = capsule.height() / 2;
        painter.setPen(QPen(onPicture_ ? pictureInkSoft() : Palette::tertiaryText(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);
      } else {
        const auto symbol = std::string(SetBanner::factSymbols()[static_cast<std::size_t>(slot)]);
        Badge::paint(painter, Badge::of(qt(texts_[static_cast<std::size_t>(slot)]), symbol, font()),
                     at, onPicture_, palette());
      }
      x += std::ceil(size.width()) + spacing;
    }
    y += height + spacing;
  }
}

// ---- BannerButtons

BannerButtons::BannerButtons(bool offersOpen, int downloadHeight, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BannerButtons"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Each offer points to a member, not to a function. The banner fills in the callbacks after this
  // constructor has run, so they have to be looked up at the click.
  struct Offer {
    const char* title;
    const char* help;
    std::function<void()> BannerButtons::*action;
  };
  // Download must stay first: the loop gives entry 0 the main look, and heightForWidth() and
  // place() treat the front button as the one that can stand alone on a line.
  std::vector<Offer> offers{{downloadTitle, "Download this set (Return)", &BannerButtons::download}};
  if (offersOpen) offers.push_back({openTitle, "Show this set's page with its files", &BannerButtons::open});
  offers.push_back({previewTitle, "Show the set's first picture (Space)", &BannerButtons::preview});
  offers.push_back({saveTitle, "Save an NZB file of this set for another program", &BannerButtons::save});
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const Offer& offer = offers[i];
    const bool main = i == 0;
    auto* plain = new QPushButton(QString::fromUtf8(offer.title), this);
    auto* picture = new PictureButton(QString::fromUtf8(offer.title),
                                      main ? PictureButton::Look::primary : PictureButton::Look::secondary, this);
    if (main) {
      plain->setIcon(Symbols::icon("arrow.down.circle.fill"));
      plain->setDefault(true);
      plain->setMinimumHeight(downloadHeight);
      // Six points more at each side than the text needs.
      plain->setMinimumWidth(plain->sizeHint().width() + 12);
    } else {
      plain->setMinimumHeight(30);
    }
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(plain), static_cast<QAbstractButton*>(picture)}) {
      // The title doubles as the object name button() searches for. Both looks share it, which
      // works because button() goes through the shown ones alone.
      button->setObjectName(QString::fromUtf8(offer.title));
      button->setToolTip(QString::fromUtf8(offer.help));
      const auto action = offer.action;
      connect(button, &QAbstractButton::clicked, this, [this, action] {
        // A callback nobody has set is empty, and the click then does nothing.
        if (const auto& run = this->*action) run();
      });
    }
    plain_.push_back(plain);
    pictureButtons_.push_back(picture);
  }
  setOnPicture(false);
}

// Has no early return for an unchanged value: the constructor calls it with false, the value
// already stored, to hide the picture buttons and place the plain ones.
void BannerButtons::setOnPicture(bool on) {
  onPicture_ = on;
  for (auto* button : plain_) button->setVisible(!on);
  for (auto* button : pictureButtons_) button->setVisible(on);
  updateGeometry();
  place();
}

std::vector<QAbstractButton*> BannerButtons::shown() const { return onPicture_ ? pictureButtons_ : plain_; }

QAbstractButton* BannerButtons::button(const char* title) const {
  for (auto* button : shown()) {
    if (button->objectName() == QString::fromUtf8(title)) return button;
  }
  return nullptr;
}

// Sums the widths of the shown buttons and the gaps between them: 110, 70 and 80 give 260 + 20 =
// 280. The minimum size counts too, because Download's is wider than its hint.
int BannerButtons::rowWidth() const {
  const auto buttons = shown();
  int width = 0;
  for (const auto* button : buttons) width += button->sizeHint().expandedTo(button->minimumSize()).width();
  return width + rowSpacing * (static_cast<int>(buttons.size()) - 1);
}

bool BannerButtons::twoLinesFor(int width) const { return rowWidth() > width; }

// On two lines the height is Download, the gap and the tallest of the others, for instance 38 + 8
// + 30 = 76. On one line the tallest button decides, here 38.
int BannerButtons::heightForWidth(int width) const {
  const auto buttons = shown();
  const auto heightOf = [](const QAbstractButton* b) { return b->sizeHint().expandedTo(b->minimumSize()).height(); };
  int rest = 0;
  for (std::size_t i = 1; i < buttons.size(); ++i) rest = std::max(rest, heightOf(buttons[i]));
  if (twoLinesFor(width)) return heightOf(buttons.front()) + lineSpacing + rest;
  return std::max(rest, heightOf(buttons.front()));
}

QSize BannerButtons::sizeHint() const { return {rowWidth(), heightForWidth(rowWidth())}; }

// At a width of 0 the row can't fit on one line, so this is the height of the two-line form.
QSize BannerButtons::minimumSizeHint() const { return {0, heightForWidth(0)}; }

void BannerButtons::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void BannerButtons::place() {
  const auto buttons = shown();
  const bool two = twoLinesFor(width());
  const int total = heightForWidth(width());
  const auto sizeOf = [](const QAbstractButton* b) { return b->sizeHint().expandedTo(b->minimumSize()); };
  int x = 0;
  // The others stand in a strip from restTop, restHeight high, and are centred in it. On one line
  // the strip is the whole height and starts right of Download; on two it begins below Download,
  // at the left edge.
  int restTop = 0;
  int restHeight = total;
  const QSize first = sizeOf(buttons.front());
  if (two) {
    buttons.front()->setGeometry(0, 0, first.width(), first.height());
    restTop = first.height() + lineSpacing;
    restHeight = total - restTop;
  } else {
    buttons.front()->setGeometry(0, (total - first.height()) / 2, first.width(), first.height());
    x = first.width() + rowSpacing;
  }
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    const QSize size = sizeOf(buttons[i]);
    buttons[i]->setGeometry(x, restTop + (restHeight - size.height()) / 2, size.width(), size.height());
    x += size.width() + rowSpacing;
  }
}

}  // namespace plimsa::ui
