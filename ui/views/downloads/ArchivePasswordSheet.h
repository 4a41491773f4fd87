// ArchivePasswordSheet: asks for the password of a locked archive of one download. It only
// collects the answer, the password exactly as typed and whether to keep it for other
// locked archives, and hands it to onClose once; the presenter stores and retries. The
// field shows what is typed, since the user copies it from a post and needs to see it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/views/sheets/SheetDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace plimsa::ui {

class ArchivePasswordSheet : public SheetDialog {
 public:
  // The password, or none when cancelled; and the remember switch (false when cancelled).
  using OnClose = std::function<void(std::optional<std::string> password, bool remember)>;

  static constexpr const char* rememberText = "Also try it on other locked archives";

  // `note`: why the password is needed (the download's stage message); none for the usual words.
  ArchivePasswordSheet(const std::string& title, const std::optional<std::string>& note, OnClose onClose,
                       QWidget* parent);

  static QString heading(const std::string& title);
  static QString explanationText();

  QLabel* note() const noexcept { return note_; }
  QLineEdit* field() const noexcept { return field_; }
  QCheckBox* remember() const noexcept { return remember_; }
  QPushButton* unpackButton() const noexcept { return unpack_; }
  QPushButton* cancelButton() const noexcept { return cancel_; }

  // Cancel, Escape and the window's close all cancel.
  void reject() override;

 private:
  void unpack();
  void answer(std::optional<std::string> password, bool remember);

  OnClose onClose_;
  bool answered_ = false;
  QLabel* note_;
  QLineEdit* field_;
  QCheckBox* remember_;
  QPushButton* cancel_;
  QPushButton* unpack_;
};

}  // namespace plimsa::ui
