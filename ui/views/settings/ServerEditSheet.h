// ServerEditSheet: the settings window's sheet for adding or changing one news server. It
// keeps the typed fields (ServerForm's rules read them), shows at once what is wrong, can try
// one connection, and on Save hands the server and the typed password to the model. It never
// writes settings or logins itself. A typed password goes to the desktop's keyring, which may
// take a long while to answer (or not answer at all): the sheet says at once that it is being
// asked and stays until the model has its answer.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>

#include "ui/model/settings/ServerForm.h"
#include "ui/views/settings/ConnectionTest.h"
#include "ui/views/settings/ServerFields.h"
#include "ui/views/settings/SignLine.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace plimsa::ui {

class AppModel;
class SignLine;

class ServerEditSheet : public QDialog {
 public:
  ServerEditSheet(std::shared_ptr<AppModel> model, ServerDraft draft, QWidget* parent);
  ~ServerEditSheet() override;

  static constexpr const char* askingKeyring = "Asking the desktop's keyring to keep the password\u2026";

  const ServerEdit& state() const noexcept { return edit_; }
  // The password is with the keyring and the sheet waits for its answer.
  bool saving() const noexcept { return saving_; }

 private:
  void build();
  void draw();
  void test();
  void save();

  std::shared_ptr<AppModel> model_;
  ServerEdit edit_;
  ConnectionTest test_;

  ServerFields fields_;
  QCheckBox* tls_ = nullptr;
  QLabel* plainWarning_ = nullptr;
  SignLine* keyNote_ = nullptr;
  QLineEdit* connections_ = nullptr;
  QSpinBox* connectionStepper_ = nullptr;
  QLabel* keptShown_ = nullptr;
  QSpinBox* keptStepper_ = nullptr;
  QLabel* share_ = nullptr;
  QLabel* notMain_ = nullptr;
  QCheckBox* several_ = nullptr;
  SignLine* problem_ = nullptr;
  SignLine* result_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QWidget* spinner_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  bool saving_ = false;
  // Something was typed into the fields since the sheet opened.
  bool typed_ = false;
};

}  // namespace plimsa::ui
