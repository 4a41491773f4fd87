/*
 * Builds a row of sample tiles: kindTiles() makes one KindTile for each of six kinds, and a tile
 * stacks a painted picture over a caption worded by label(). Both get the same kind, so picture
 * and name agree. The picture is drawn anew at each paint event from the widget's current palette,
 * not kept as an image.
 */
#include "ui/selfcheck/KindTile.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/views/text/CaptionLabel.h"
#include "ui/views/cards/KindPlaceholder.h"

namespace plimsa::ui::SelfCheck {

namespace {

// The placeholder in its rounded frame.
class KindTilePicture : public QWidget {
 public:
  KindTilePicture(FileKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(KindTile::pictureWidth, KindTile::pictureHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()), KindTile::cornerRadius, KindTile::cornerRadius);
    // Set before the placeholder is painted, because a clip cuts only what is drawn after it.
    painter.setClipPath(corners);
    KindPlaceholder::paint(painter, QRectF(rect()), kind_, KindTile::symbolScale, palette());
  }

 private:
  FileKind kind_;
};

}  // namespace

const char* KindTile::label(FileKind kind) {
  switch (kind) {
    case FileKind::other: return "Files";
    case FileKind::picture: return "Pictures";
    case FileKind::archive:
    case FileKind::par2: return "Archive";
    case FileKind::audio: return "Audio";
    case FileKind::video: return "Video";
    case FileKind::text: return "Document";
  }
  // Reached only by a value that no case above names.
  return "Files";
}

KindTile::KindTile(FileKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new KindTilePicture(kind, this), 0, Qt::AlignHCenter);
  auto* name = new CaptionLabel(QString::fromUtf8(label(kind)), this);
  name->setTextFormat(Qt::PlainText);
  column->addWidget(name, 0, Qt::AlignHCenter);
}

// The row has no parent, so the caller owns it; the tiles are its children and are deleted with
// it. No tile is made for par2, whose caption would be "Archive" a second time.
QWidget* kindTiles() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addStretch(1);
  for (const FileKind kind :
       {FileKind::archive, FileKind::video, FileKind::audio, FileKind::text, FileKind::picture, FileKind::other})
    layout->addWidget(new KindTile(kind, row), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

}  // namespace plimsa::ui::SelfCheck
