// DownloadCard: one download that is under way, on the home page: its title with the
// download symbol (shortened in the middle), a progress bar and a caption of its state and
// bytes, on a rounded card 280 points wide. The whole card answers a click.
#pragma once

#include <QWidget>

#include <functional>

#include "core/db/DownloadRecords.h"

class QLabel;
class QProgressBar;

namespace plimsa::ui {

class CaptionLabel;
class ElidedLabel;

class DownloadCard : public QWidget {
 public:
  static constexpr int cardWidth = 280;
  static constexpr double radius = 14;

  // "Downloading · 1.0 MB of 4.0 MB".
  static QString captionOf(const DownloadRow& row);

  explicit DownloadCard(const DownloadRow& row, QWidget* parent = nullptr);

  void setRow(const DownloadRow& row);
  const DownloadRow& row() const noexcept { return row_; }
  ElidedLabel* title() const noexcept { return title_; }
  QProgressBar* bar() const noexcept { return bar_; }
  CaptionLabel* caption() const noexcept { return caption_; }

  std::function<void()> tapped;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  DownloadRow row_;
  ElidedLabel* title_;
  QProgressBar* bar_;
  CaptionLabel* caption_;
};

}  // namespace plimsa::ui
