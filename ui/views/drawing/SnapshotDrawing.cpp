#include "ui/views/drawing/SnapshotDrawing.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include "core/base/concurrency/OneShot.h"
#include "ui/model/base/LoopWatchdog.h"
#include "ui/views/look/FieldEdges.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"
#include "ui/views/window/ViewThatFits.h"

namespace plimsa::ui {
namespace {

// How the watchdog names the pictures' drawing in its report.
constexpr const char* unwatchedGrab = "the test harness drawing views into pictures";

// Opens an Unwatched scope around each repaint of the window it is set on (see
// SnapshotDrawing::paintsNotWatched): the event goes to the window again inside the scope.
class PaintsNotWatched final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest || inside_) return false;
    const LoopWatchdog::Unwatched painting(unwatchedGrab);
    inside_ = true;
    QCoreApplication::sendEvent(watched, event);
    inside_ = false;
    return true;
  }

 private:
  bool inside_ = false;
};

}  // namespace

QPalette SnapshotAppearance::palette() const { return dark ? Palette::snapshotDark() : Palette::snapshotLight(); }

SnapshotLook::SnapshotLook()
    : style_(QApplication::style() ? QApplication::style()->name() : QString()),
      font_(QApplication::font()),
      palette_(QApplication::palette()) {
  fontID_ = QFontDatabase::addApplicationFont(QString::fromUtf8(fontFile));
  QApplication::setStyle(new FieldEdges(QStyleFactory::create(QStringLiteral("Fusion"))));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
}

SnapshotLook::~SnapshotLook() {
  if (!style_.isEmpty()) {
    if (QStyle* style = QStyleFactory::create(style_)) QApplication::setStyle(style);
  }
  QApplication::setFont(font_);
  QApplication::setPalette(palette_);
  if (fontID_ >= 0) QFontDatabase::removeApplicationFont(fontID_);
}

namespace SnapshotDrawing {

void paintsNotWatched(QWidget* window) {
  if (window) window->installEventFilter(new PaintsNotWatched(window));
}

std::unique_ptr<QWidget> host(QWidget* view, QSize size, const SnapshotAppearance& appearance, bool background) {
  const QPalette palette = appearance.palette();
  // Views that resolve colours without a widget read the application's palette.
  QApplication::setPalette(palette);
  auto root = std::make_unique<QWidget>();
  paintsNotWatched(root.get());
  root->setAttribute(Qt::WA_DontShowOnScreen);
  root->setPalette(palette);
  root->setAutoFillBackground(background);
  Glass::setSnapshot(root.get(), true);
  auto* layout = new QVBoxLayout(root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (view) {
    // A dialog is a window of its own; in a picture it is the page it shows.
    if (view->isWindow()) view->setWindowFlags(Qt::Widget);
    layout->addWidget(view);
    // Reparented windows stay hidden until told otherwise.
    view->setVisible(true);
  }
  root->setFixedSize(size.expandedTo(QSize(0, 0)));
  root->ensurePolished();
  // Never on screen (WA_DontShowOnScreen), but shown for the views, which start their work and
  // lay themselves out when they are shown.
  root->show();
  layOut(root.get());
  return root;
}

namespace {

// A field's clear button fades in as text comes and out as it goes, by an animation of no
// parent (so never among the host's children) that runs on the clock: caught part way, a
// loaded machine drew the button half there. It is drawn as its fade ends, fully there over
// text and gone over none; its opacity moves nothing, so this may come after the layouts.
void clearButtonsAsTheyEnd(QWidget* host) {
  for (QLineEdit* field : host->findChildren<QLineEdit*>()) {
    if (!field->isClearButtonEnabled()) continue;
    for (QToolButton* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
      const QAction* action = button->defaultAction();
      if (action && action->objectName() == QLatin1String("_q_qlineeditclearaction") &&
          button->property("opacity").isValid())
        button->setProperty("opacity", field->text().isEmpty() ? 0.0 : 1.0);
    }
  }
}

}  // namespace

void layOut(QWidget* host) {
  if (!host) return;
  // A busy bar moves with the time it is drawn at: in a picture it stands still at one place.
  for (QProgressBar* bar : host->findChildren<QProgressBar*>()) {
    if (bar->minimum() == 0 && bar->maximum() == 0) {
      bar->setRange(0, 4);
      bar->setValue(1);
    }
  }
  // A fade or move under way is drawn at its end, whatever moment the picture is taken at,
  // and before the layouts, which then place what it ended as; an endless animation is left
  // as it is.
  for (QAbstractAnimation* animation : host->findChildren<QAbstractAnimation*>()) {
    if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() > 0) {
      animation->setCurrentTime(animation->totalDuration());
    }
  }
  clearButtonsAsTheyEnd(host);
  // Every layout measured again from what its widgets hold now: a size kept from before the
  // last change of a view not shown (a status line's wider level) could otherwise choose for
  // it, in one run and not in the next.
  const QList<QWidget*> children = host->findChildren<QWidget*>();
  for (QWidget* widget : children) {
    if (QLayout* layout = widget->layout()) layout->invalidate();
  }
  if (QLayout* layout = host->layout()) {
    layout->invalidate();
    layout->activate();
  }
  for (QWidget* child : children) {
    if (QLayout* layout = child->layout()) layout->activate();
  }
  // A choice among views made while the content or the width still changed could stay: each
  // chooses again over its views as they are laid out now.
  // (The class has no meta-object of its own, so findChildren cannot pick it out.)
  for (QWidget* child : host->findChildren<QWidget*>()) {
    if (auto* fits = dynamic_cast<ViewThatFits*>(child)) fits->choose();
  }
}

QImage grab(QWidget* widget, const QPalette& palette) {
  if (!widget || widget->width() <= 0 || widget->height() <= 0) return {};
  // The picture is the harness's, not a step of the program: the views drew themselves, laid
  // out and settled, under the watchdog's eye before.
  const LoopWatchdog::Unwatched grabbing(unwatchedGrab);
  clearButtonsAsTheyEnd(widget);
  QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(2);
  image.fill(palette.color(QPalette::Window));
  widget->render(&image);
  return image;
}

std::optional<QByteArray> png(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> pngData(QWidget* widget, const QPalette& palette) { return png(grab(widget, palette)); }

std::string fileName(const std::string& stem, const SnapshotAppearance& appearance) {
  return stem + "-" + appearance.label + ".png";
}

}  // namespace SnapshotDrawing

// The pictures handed over and not yet written, on a line of their own on the work pool.
struct SnapshotDrawer::Writes {
  explicit Writes(asio::any_io_executor work) : line(asio::make_strand(std::move(work))) {}

  // One picture's way to its file; however it ends (written, failed, or dropped unrun by a
  // pool that stopped), it is no longer pending.
  class Ticket {
   public:
    Ticket(std::shared_ptr<Writes> writes, bool counted) : writes_(std::move(writes)), counted_(counted) {}
    ~Ticket() { writes_->ended(counted_ && written); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    bool written = false;

   private:
    std::shared_ptr<Writes> writes_;
    bool counted_;
  };

  void ended(bool counted) {
    std::optional<OneShot<void>> wake;
    {
      std::lock_guard hold(lock);
      if (counted) ++written;
      if (--pending == 0) wake = std::exchange(drained, std::nullopt);
    }
    if (wake) wake->settle();
  }

  asio::strand<asio::any_io_executor> line;
  mutable std::mutex lock;
  std::int64_t pending = 0;
  std::int64_t written = 0;
  std::optional<OneShot<void>> drained;
};

SnapshotDrawer::SnapshotDrawer(std::string folder, Settle settle, asio::any_io_executor work)
    : folder_(std::move(folder)), settle_(std::move(settle)), writes_(std::make_shared<Writes>(std::move(work))) {}

SnapshotDrawer::~SnapshotDrawer() = default;

std::int64_t SnapshotDrawer::written() const {
  std::lock_guard hold(writes_->lock);
  return writes_->written;
}

void SnapshotDrawer::keep(QImage image, std::string fileName) { write(std::move(image), std::move(fileName), false); }

void SnapshotDrawer::write(QImage image, std::string fileName, bool counted) {
  {
    std::lock_guard hold(writes_->lock);
    ++writes_->pending;
  }
  auto ticket = std::make_unique<Writes::Ticket>(writes_, counted);
  const QString path = QDir(QString::fromStdString(folder_)).filePath(QString::fromStdString(fileName));
  // The image is handed over whole (no copy stays here); encoding a large view takes longer
  // than a frame, and the file is a disk write: neither belongs on the GUI thread.
  asio::post(writes_->line, [image = std::move(image), path, ticket = std::move(ticket)] {
    const auto bytes = SnapshotDrawing::png(image);
    if (!bytes) return;
    QFile file(path);
    ticket->written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(*bytes) == bytes->size() &&
                      file.flush();
  });
}

Task<void> SnapshotDrawer::finished() {
  std::optional<OneShot<void>> drained;
  {
    std::lock_guard hold(writes_->lock);
    if (writes_->pending > 0) {
      if (!writes_->drained) writes_->drained.emplace();
      drained = *writes_->drained;
    }
  }
  if (drained) co_await drained->wait();
}

Task<void> SnapshotDrawer::draw(MakeView make, std::string stem, double width, double height,
                                std::chrono::nanoseconds settle, bool background) {
  // Points to whole pixels of the host, cut toward zero; below zero is no size.
  const QSize size(static_cast<int>(std::max(0.0, std::trunc(width))), static_cast<int>(std::max(0.0, std::trunc(height))));
  for (const SnapshotAppearance& appearance : snapshotAppearances) {
    ++tried_;
    // A window is never smaller than the platform allows, so a view of no size is no picture
    // whatever the host would measure.
    if (size.isEmpty()) continue;
    // The look is in place before the view is made: what a view reads from the palette as
    // it is built (a style sheet's colours) is of this look, not of the picture before.
    QApplication::setPalette(appearance.palette());
    std::unique_ptr<QWidget> root;
    {
      const LoopWatchdog::Unwatched hosting(SnapshotDrawing::hostingNotWatched);
      root = SnapshotDrawing::host(make ? make() : nullptr, size, appearance, background);
    }
    try {
      co_await settle_(settle);
    } catch (const std::exception&) {
      // An interrupted settle: the picture is taken of the view as it is.
    }
    const std::string picture = SnapshotDrawing::fileName(stem, appearance);
    {
      const LoopWatchdog::Unwatched hosting(SnapshotDrawing::hostingNotWatched);
      SnapshotDrawing::layOut(root.get());
      for (LayoutFinding& finding : LayoutCheck::findings(root.get())) findings_.push_back({picture, std::move(finding)});
    }
    QImage image = SnapshotDrawing::grab(root.get(), appearance.palette());
    if (!image.isNull()) write(std::move(image), picture, true);
    const LoopWatchdog::Unwatched hosting(SnapshotDrawing::hostingNotWatched);
    root->hide();
    root.reset();
  }
}

}  // namespace plimsa::ui
