// SetBanner: the wide band that introduces one set, on its own page and as the home page's
// featured set. The set's card picture shows twice: blurred and darkened behind the band, and
// sharp in a rounded tile beside the name, the facts (full form only) and the set's buttons.
// Until the picture arrives the band is a soft wash with the kind's placeholder in the tile;
// when it arrives the same banner switches to the picture's look (white text, picture
// buttons). The facts and the buttons take the first arrangement that fits their width.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "core/article/Bitmap.h"
#include "core/base/concurrency/Task.h"
#include "core/db/SetRecords.h"
#include "ui/model/observe/Watcher.h"
#include "ui/views/pages/SaveNZBPanel.h"

class QAbstractButton;
class QLabel;

namespace plimsa::ui {

class AppModel;
class SetFactRow;
class BannerButtons;

class SetBanner : public QWidget {
 public:
  // The measures of one form.
  struct Form {
    int minHeight;
    int padX;
    int padY;
    int spacing;
    int tile;
    double corner;
    int columnSpacing;
    int titleLines;
    int downloadHeight;
  };
  static const Form& formOf(bool compact);

  static constexpr double blurRadius = 30;
  static constexpr double shadeTop = 0.62;
  static constexpr double shadeBottom = 0.80;
  static constexpr double placeholderScale = 0.42;

  // The six fact texts; slot 2 (the percentage) is drawn as a bar.
  static std::array<std::string, 6> facts(const SetRow& set, std::int64_t now);
  static const std::array<const char*, 6>& factSymbols();
  // The band's background for a picture, made once per picture: blurred (a strong downscale,
  // then a smooth upscale), then darkened top to bottom.
  static QImage backdrop(const QImage& picture);

  SetBanner(std::shared_ptr<AppModel> model, SetRow set, bool offersOpen, bool compact, QWidget* parent = nullptr);
  ~SetBanner() override;

  const SetRow& set() const noexcept { return set_; }
  // Introduces another set: its name, facts and picture (the kind's placeholder until its
  // picture arrives), nothing of the set before.
  void setSet(SetRow set);
  bool compact() const noexcept { return compact_; }
  bool offersOpen() const noexcept { return offersOpen_; }
  bool onPicture() const noexcept { return picture_.has_value(); }
  // The steps of the Save NZB flow (a test's own answers).
  void setSaveSteps(SaveNZBPanel::Steps steps) { steps_ = std::move(steps); }

  // ---- The parts, for the tests and the self-check.
  QLabel* title() const noexcept { return title_; }
  SetFactRow* factRow() const noexcept { return facts_; }
  BannerButtons* buttons() const noexcept { return buttons_; }
  // Where the tile stands.
  QRect tileRect() const;
  const QImage& cachedBackdrop() const noexcept { return backdrop_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Column {
    int titleHeight = 0;
    int factsHeight = 0;
    int buttonsHeight = 0;
    int height = 0;
  };
  Column columnFor(int width) const;
  int columnWidth(int width) const;
  QStringList titleLines(int width) const;
  void applyPicture(const std::optional<Bitmap>& picture);
  // Follows the card picture of the set.
  void watchPicture(AppModel& model);
  // Makes the backdrop of `image` on `work` and hands it to the banner, if it still shows that
  // picture (the `picture`-th it was given).
  static Task<void> makeBackdrop(QPointer<SetBanner> self, std::uint64_t picture, QImage image,
                                 asio::any_io_executor work);
  void applyLook();
  void place();
  void download();
  void open();
  void preview();
  void saveNZB();

  std::weak_ptr<AppModel> model_;
  SetRow set_;
  bool offersOpen_;
  bool compact_;
  bool onScreen_ = false;
  std::optional<Bitmap> picture_;
  QImage image_;
  QImage backdrop_;
  std::uint64_t backdropOf_ = 0;
  QLabel* title_;
  SetFactRow* facts_ = nullptr;
  BannerButtons* buttons_;
  SaveNZBPanel::Steps steps_ = SaveNZBPanel::desktopSteps();
  Watcher watcher_;
};

// The six facts as badges and a completeness bar, in one row, in 4 + 2 or in 2 + 2 + 2.
class SetFactRow : public QWidget {
 public:
  static constexpr double spacing = 6;
  static constexpr double barWidth = 104;
  static constexpr double barPadX = 9;
  static constexpr double barPadY = 3;

  SetFactRow(std::array<std::string, 6> texts, double fraction, bool complete, QWidget* parent = nullptr);
  void setFacts(std::array<std::string, 6> texts, double fraction, bool complete);

  void setOnPicture(bool on);
  bool onPicture() const noexcept { return onPicture_; }
  const std::array<std::string, 6>& texts() const noexcept { return texts_; }
  // The arrangement for a width: 0 one row, 1 four and two, 2 three rows of two.
  int arrangementFor(int width) const;
  int arrangement() const { return arrangementFor(width()); }
  // The slots of each row of an arrangement.
  static const std::vector<std::vector<int>>& rowsOf(int arrangement);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF slotSize(int slot) const;
  double rowWidth(const std::vector<int>& row) const;
  double rowHeight(const std::vector<int>& row) const;
  double heightOf(int arrangement) const;

  std::array<std::string, 6> texts_;
  double fraction_;
  bool complete_;
  bool onPicture_ = false;
};

// The banner's buttons: Download, then Open (when offered), Preview and "Save NZB…", in one
// row, or Download above a row of the others. Both looks are made once; the banner shows the
// one for its background.
class BannerButtons : public QWidget {
 public:
  static constexpr int rowSpacing = 10;
  static constexpr int lineSpacing = 8;
  static constexpr const char* downloadTitle = "Download";
  static constexpr const char* openTitle = "Open";
  static constexpr const char* previewTitle = "Preview";
  static constexpr const char* saveTitle = "Save NZB\u2026";

  BannerButtons(bool offersOpen, int downloadHeight, QWidget* parent = nullptr);

  void setOnPicture(bool on);
  bool onPicture() const noexcept { return onPicture_; }
  // The buttons shown now, Download first.
  std::vector<QAbstractButton*> shown() const;
  QAbstractButton* button(const char* title) const;
  // Whether the buttons of a width stand in two lines.
  bool twoLinesFor(int width) const;
  bool twoLines() const { return twoLinesFor(width()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  std::function<void()> download;
  std::function<void()> open;
  std::function<void()> preview;
  std::function<void()> save;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int rowWidth() const;
  void place();

  std::vector<QAbstractButton*> plain_;
  std::vector<QAbstractButton*> pictureButtons_;
  bool onPicture_ = false;
};

}  // namespace plimsa::ui
