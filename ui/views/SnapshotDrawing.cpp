#include "ui/views/SnapshotDrawing.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QLayout>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"
#include "ui/views/ViewThatFits.h"

namespace plimsa::ui {

QPalette SnapshotAppearance::palette() const { return dark ? Palette::snapshotDark() : Palette::snapshotLight(); }

SnapshotLook::SnapshotLook()
    : style_(QApplication::style() ? QApplication::style()->name() : QString()),
      font_(QApplication::font()),
      palette_(QApplication::palette()) {
  fontID_ = QFontDatabase::addApplicationFont(QString::fromUtf8(fontFile));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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

std::unique_ptr<QWidget> host(QWidget* view, QSize size, const SnapshotAppearance& appearance, bool background) {
  const QPalette palette = appearance.palette();
  // Views that resolve colours without a widget read the application's palette.
  QApplication::setPalette(palette);
  auto root = std::make_unique<QWidget>();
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

void layOut(QWidget* host) {
  if (!host) return;
  // A busy bar moves with the time it is drawn at: in a picture it stands still at one place.
  for (QProgressBar* bar : host->findChildren<QProgressBar*>()) {
    if (bar->minimum() == 0 && bar->maximum() == 0) {
      bar->setRange(0, 4);
      bar->setValue(1);
    }
  }
  if (QLayout* layout = host->layout()) layout->activate();
  for (QWidget* child : host->findChildren<QWidget*>()) {
    if (QLayout* layout = child->layout()) layout->activate();
  }
  // A choice among views made while the content or the width still changed could stay: each
  // chooses again over its views as they are laid out now.
  // (The class has no meta-object of its own, so findChildren cannot pick it out.)
  for (QWidget* child : host->findChildren<QWidget*>()) {
    if (auto* fits = dynamic_cast<ViewThatFits*>(child)) fits->choose();
  }
}

std::optional<QByteArray> pngData(QWidget* widget, const QPalette& palette) {
  if (!widget || widget->width() <= 0 || widget->height() <= 0) return std::nullopt;
  QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return std::nullopt;
  image.setDevicePixelRatio(2);
  image.fill(palette.color(QPalette::Window));
  widget->render(&image);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::string fileName(const std::string& stem, const SnapshotAppearance& appearance) {
  return stem + "-" + appearance.label + ".png";
}

}  // namespace SnapshotDrawing

SnapshotDrawer::SnapshotDrawer(std::string folder, Settle settle) : folder_(std::move(folder)), settle_(std::move(settle)) {}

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
    std::unique_ptr<QWidget> root = SnapshotDrawing::host(make ? make() : nullptr, size, appearance, background);
    try {
      co_await settle_(settle);
    } catch (const std::exception&) {
      // An interrupted settle: the picture is taken of the view as it is.
    }
    SnapshotDrawing::layOut(root.get());
    const std::string picture = SnapshotDrawing::fileName(stem, appearance);
    for (LayoutFinding& finding : LayoutCheck::findings(root.get())) findings_.push_back({picture, std::move(finding)});
    const auto png = SnapshotDrawing::pngData(root.get(), appearance.palette());
    if (png) {
      QFile file(QDir(QString::fromStdString(folder_)).filePath(QString::fromStdString(SnapshotDrawing::fileName(stem, appearance))));
      if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(*png) == png->size() && file.flush()) ++written_;
    }
    root->hide();
    root.reset();
  }
}

}  // namespace plimsa::ui
