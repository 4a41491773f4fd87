// KindTile: one file kind's placeholder picture with its name under it, as the snapshot
// catalogue lays the kinds out side by side.
#pragma once

#include <QWidget>

#include "core/headers/FileKind.h"

namespace plimsa::ui::SelfCheck {

class KindTile : public QWidget {
 public:
  static constexpr int pictureWidth = 150;
  static constexpr int pictureHeight = 112;
  static constexpr double cornerRadius = 12;
  static constexpr double symbolScale = 0.34;

  // "Archive" (also for PAR2), "Video", "Audio", "Document", "Pictures", "Files".
  static const char* label(FileKind kind);

  explicit KindTile(FileKind kind, QWidget* parent = nullptr);
  FileKind kind() const noexcept { return kind_; }

 private:
  FileKind kind_;
};

// A row of tiles for archive, video, audio, text, picture and other, centred, 12 points apart.
QWidget* kindTiles();

}  // namespace plimsa::ui::SelfCheck
