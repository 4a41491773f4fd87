// Updater: where a desktop whose programs update themselves would hold the update framework.
// Here updates come with the system's packages, so there is no updater: makeShared creates
// nothing, shared stays none, and the settings window's "Updates" section shows nothing.
#pragma once

class QWidget;

namespace plimsa::ui {

class Updater {
 public:
  // Called once at launch, outside the demo mode; a later call keeps what the first made.
  static void makeShared() {}
  // The one updater, or none: always none here.
  static Updater* shared() noexcept { return nullptr; }

 private:
  Updater() = default;
};

namespace UpdateSettings {

// The "Updates" section for the settings window, made as a child of `parent`; none, so the
// window places nothing, when there is no updater, which is always here.
inline QWidget* make(QWidget* /*parent*/) { return nullptr; }

}  // namespace UpdateSettings

}  // namespace plimsa::ui
