// CenterScreenView: a message or progress screen of the centre area, built from its value:
// a message screen is a large symbol, the title, the description and the buttons in a
// column centred in the area; a progress screen an indicator and lines of text, 12 points
// apart, centred. All texts are plain text. A button's press is handed to `onAction`.
#pragma once

#include <QWidget>

#include <functional>

#include "ui/views/center/CenterScreen.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace plimsa::ui {

class CenterScreenView : public QWidget {
 public:
  CenterScreenView(const CenterScreen& screen, QWidget* parent = nullptr);

  const CenterScreen& screen() const noexcept { return screen_; }
  // The title of a message screen; none on a progress screen.
  QLabel* title() const noexcept { return title_; }
  QLabel* description() const noexcept { return description_; }
  QProgressBar* indicator() const noexcept { return indicator_; }
  const QList<QLabel*>& lines() const noexcept { return lines_; }
  const QList<QPushButton*>& buttons() const noexcept { return buttons_; }
  // The button titled `title`; none when there is none.
  QPushButton* button(const QString& title) const;

  std::function<void(const CenterScreen::Button&)> onAction;

 private:
  CenterScreen screen_;
  QLabel* title_ = nullptr;
  QLabel* description_ = nullptr;
  QProgressBar* indicator_ = nullptr;
  QList<QLabel*> lines_;
  QList<QPushButton*> buttons_;
};

}  // namespace plimsa::ui
