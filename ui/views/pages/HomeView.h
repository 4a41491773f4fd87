// HomeView and GroupCardsView: the two cards pages, each the shelves page of its shelves
// model under a header of its own, with the new-posts line laid over the page's top. The
// home page's header holds the featured set's banner, the connection notices (only while
// the news server is in trouble), a first-use message or a spinner while nothing is shown,
// and a row of cards of the downloads under way. A group's page holds the notices always
// and, when no set matches, a message or a spinner. The notices and the new-posts line are
// the centre area's views; the pages only give them their place.
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "ui/model/app/AppModelTypes.h"
#include "ui/model/observe/Watcher.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class DownloadCard;
class PageEmptyState;
class SetBanner;
class ShelvesPage;

// The slot over a page's top edge where the new-posts line stands, 10 points down.
class PageOverlay {
 public:
  static constexpr int topSpace = 10;
  explicit PageOverlay(QWidget* page) : page_(page) {}
  ~PageOverlay();
  PageOverlay(const PageOverlay&) = delete;
  PageOverlay& operator=(const PageOverlay&) = delete;
  void set(QWidget* line);
  QWidget* line() const noexcept { return line_; }
  void place();

 private:
  QWidget* page_;
  QWidget* line_ = nullptr;
};

class HomeView : public QWidget {
 public:
  static constexpr const char* title = "Home";
  static constexpr const char* emptyTitle = "Nothing fetched yet";
  static constexpr const char* emptyHelp =
      "Choose a group on the left and press Update. Its newest posts then show up here.";
  static constexpr int spacing = 22;

  // What the header holds, in order.
  struct Parts {
    bool banner = false;
    bool notices = false;
    bool empty = false;
    bool spinner = false;
    bool downloads = false;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  struct Inputs {
    bool hasBanner = false;
    DoorState::Kind door = DoorState::Kind::unknown;
    bool shelvesEmpty = true;
    bool loading = false;
    std::size_t downloadsUnderWay = 0;
  };
  static Parts partsOf(const Inputs& in);
  // Queued, running or waiting for the news server.
  static bool underWay(const DownloadRow& row);
  static bool noticesShown(DoorState::Kind door);

  explicit HomeView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr, int motion = 150);
  ~HomeView() override;

  // The centre area's notice banners and new-posts line; the page takes them.
  void setNotices(QWidget* notices);
  void setNewPostsLine(QWidget* line);

  const Parts& parts() const noexcept { return parts_; }
  ShelvesPage* page() const noexcept { return page_; }
  SetBanner* banner() const noexcept { return banner_; }
  PageEmptyState* emptyState() const noexcept { return empty_; }
  QWidget* spinner() const noexcept { return spinner_; }
  QWidget* downloadsSection() const noexcept { return downloads_; }
  QPushButton* showAllButton() const noexcept { return showAll_; }
  std::vector<DownloadCard*> cards() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(AppModel& model);
  void showDownloads();

  std::weak_ptr<AppModel> model_;
  Parts parts_;
  QWidget* header_;
  QVBoxLayout* column_;
  QWidget* bannerSlot_;
  SetBanner* banner_ = nullptr;
  QWidget* noticesSlot_;
  QWidget* notices_ = nullptr;
  QWidget* emptyBox_;
  PageEmptyState* empty_;
  QWidget* spinnerBox_;
  QWidget* spinner_;
  QWidget* downloads_;
  QPushButton* showAll_;
  QScrollArea* cardsScroll_;
  QWidget* cardsRow_;
  std::map<std::int64_t, DownloadCard*> cards_;
  std::vector<std::int64_t> order_;
  ShelvesPage* page_;
  PageOverlay overlay_;
  Watcher watcher_;
};

class GroupCardsView : public QWidget {
 public:
  static constexpr const char* emptyTitle = "Nothing matches";
  static constexpr const char* emptyHelp = "No set in this group matches the search and filters.";
  static constexpr int spacing = 10;
  static constexpr int topSpace = 12;

  // The selected group's name; the program's name without one.
  static QString titleOf(const std::optional<std::string>& group);

  explicit GroupCardsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr, int motion = 150);
  ~GroupCardsView() override;

  void setNotices(QWidget* notices);
  void setNewPostsLine(QWidget* line);

  ShelvesPage* page() const noexcept { return page_; }
  PageEmptyState* emptyState() const noexcept { return empty_; }
  QWidget* spinner() const noexcept { return spinner_; }
  QWidget* noticesSlot() const noexcept { return noticesSlot_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(AppModel& model);

  std::weak_ptr<AppModel> model_;
  QString title_;
  QWidget* header_;
  QWidget* noticesSlot_;
  QWidget* emptyBox_;
  PageEmptyState* empty_;
  QWidget* spinnerBox_;
  QWidget* spinner_;
  ShelvesPage* page_;
  PageOverlay overlay_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
