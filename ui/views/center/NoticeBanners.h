// NoticeBanners: at most two banners, one above the other: the news-server banner while the
// main news server cannot be used (refused, failed, not reachable, busy), with "Try again",
// and the error banner while the set list or the group shelves hold an error, with "OK",
// which clears the error it shows. It keeps no state: both come from the application model.
// The centre area and the card pages place it above their content.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "ui/model/app/AppModelTypes.h"
#include "ui/model/observe/Watcher.h"

namespace plimsa::ui {

class AppModel;
class NoteRow;

class NoticeBanners : public QWidget {
 public:
  // What the banners show; none hides a banner.
  struct Content {
    std::optional<std::string> door;
    std::optional<std::string> error;
    // The error shown is the shelves' (the list has none).
    bool shelvesError = false;
    bool operator==(const Content&) const = default;
  };
  static Content contentOf(const AppModel& model);
  // The rule: the door's banner in its four unusable states; the list's error, else the
  // shelves'.
  static Content contentOf(const DoorState& door, const std::string& doorSentence,
                           const std::optional<std::string>& listError,
                           const std::optional<std::string>& shelvesError);

  explicit NoticeBanners(QWidget* parent = nullptr);
  ~NoticeBanners() override;

  void bind(const std::shared_ptr<AppModel>& model);
  void present(const Content& content);

  NoteRow* doorBanner() const noexcept { return door_; }
  NoteRow* errorBanner() const noexcept { return error_; }

 private:
  void tryAgain();
  void dismiss();

  NoteRow* door_;
  NoteRow* error_;
  Content content_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
