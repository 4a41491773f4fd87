// PreviewArea: the picture preview of one file, as the preview model holds it: a hint while
// idle (each caller brings its own), a spinner and the file's name while it loads, the
// picture fitted into the area with its caption line, or the sentence why nothing can be
// shown. It only displays; loading and refusing are the model's.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "ui/model/observe/Watcher.h"
#include "ui/model/reader/PreviewModel.h"

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace plimsa::ui {

class AppModel;
class ElidedLabel;

// The picture drawn as large as fits, its shape kept, never cut.
class PreviewPicture : public QWidget {
 public:
  explicit PreviewPicture(QWidget* parent = nullptr);
  void setImage(QImage image);
  const QImage& image() const noexcept { return image_; }
  // Where the picture stands in an area: fitted and centred.
  static QRectF fitted(QSizeF image, const QRectF& area);
  QRectF shownRect() const;
  QSize sizeHint() const override { return {200, 150}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class PreviewArea : public QWidget {
 public:
  static constexpr const char* fetching = "Fetching ";
  // "name  ·  4000 × 3000  ·  1.2 MB"
  static QString caption(const std::string& name, std::int64_t width, std::int64_t height, std::int64_t bytes);

  PreviewArea(std::shared_ptr<AppModel> model, QString idleText, QWidget* parent = nullptr);
  ~PreviewArea() override;

  PreviewModel::State::Kind shown() const noexcept { return shown_; }
  QLabel* idleLabel() const noexcept { return idle_; }
  QLabel* loadingLabel() const noexcept { return loading_; }
  QLabel* messageLabel() const noexcept { return message_; }
  ElidedLabel* captionLabel() const noexcept { return caption_; }
  PreviewPicture* picture() const noexcept { return picture_; }

  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(PreviewModel& preview);
  void fitLoadingText();

  QString idleText_;
  QString loadingName_;
  PreviewModel::State::Kind shown_ = PreviewModel::State::Kind::idle;
  QStackedWidget* states_;
  QLabel* idle_;
  QProgressBar* spinner_;
  QLabel* loading_;
  PreviewPicture* picture_;
  ElidedLabel* caption_;
  QLabel* message_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
