// SampleBadge: the panel at the foot of the sidebar while the program runs against its
// built-in sample server: the "Sample server" badge, what the sample is, a button that opens
// the sample NZB file and one that leads back to the user's own server (or to setting one up).
#pragma once

#include <QWidget>

#include <memory>

class QPushButton;

namespace plimsa::ui {

class AppModel;
class CaptionLabel;

class SampleBadge : public QWidget {
 public:
  explicit SampleBadge(std::weak_ptr<AppModel> model, QWidget* parent = nullptr);

  // Follows the model's engine and whether the user has a server of their own.
  void refresh(const AppModel& model);

  QWidget* badge() const noexcept { return badge_; }
  CaptionLabel* explanation() const noexcept { return explanation_; }
  QPushButton* openButton() const noexcept { return open_; }
  QPushButton* leaveButton() const noexcept { return leave_; }

  static QString explanationText();
  static QString leaveHelp();

 private:
  std::weak_ptr<AppModel> model_;
  QWidget* badge_;
  CaptionLabel* explanation_;
  QPushButton* open_;
  QPushButton* leave_;
};

}  // namespace plimsa::ui
