// PreviewSheet: one picture large, in a sheet of 720 × 560 over the main window: the
// preview area with its own idle text, and a foot with the closing hint and "Close".
// Closing (Space, Escape or the button) lowers the model's sheet flag, then clears the
// preview, so the next preview starts from nothing.
#pragma once

#include <QDialog>

#include <memory>

namespace plimsa::ui {

class AppModel;
class PreviewArea;

class PreviewSheet : public QDialog {
 public:
  static constexpr int sheetWidth = 720;
  static constexpr int sheetHeight = 560;
  static constexpr int areaLeastWidth = 560;
  static constexpr int areaLeastHeight = 400;
  static constexpr const char* idleText = "No picture is shown.";
  static constexpr const char* closingHint = "Space or Esc closes this.";

  explicit PreviewSheet(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

  PreviewArea* area() const noexcept { return area_; }
  // The sheet's one action.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::weak_ptr<AppModel> model_;
  PreviewArea* area_;
};

}  // namespace plimsa::ui
