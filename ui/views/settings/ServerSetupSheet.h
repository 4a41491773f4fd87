// ServerSetupSheet: what the main window shows while no news server is set up: the
// provider's server and login, a connection test that saves nothing, and Save and Start,
// which puts the server first and builds the engine. From here the user can also get a server
// from a partner, try the sample server, or start without a server ("Not now", also Escape).
// It closes only when the model lowers showServerSetup.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/model/observe/Watcher.h"
#include "ui/model/settings/ServerForm.h"
#include "ui/views/settings/ConnectionTest.h"
#include "ui/views/settings/ServerFields.h"
#include "ui/views/settings/SignLine.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace plimsa::ui {

class AppModel;
class PartnersSheet;
class SignLine;

class ServerSetupSheet : public QDialog {
 public:
  ServerSetupSheet(std::shared_ptr<AppModel> model, QWidget* parent);
  ~ServerSetupSheet() override;

  // Escape is "Not now".
  void reject() override;
  const ServerSetup& state() const noexcept { return setup_; }
  PartnersSheet* partners() const;

 private:
  void draw();
  void follow(AppModel& model);
  void test();
  void saveAndStart();

  std::shared_ptr<AppModel> model_;
  ServerSetup setup_;
  bool saving_ = false;
  ConnectionTest test_;
  ServerFields fields_;
  QCheckBox* tls_;
  QWidget* plainWarning_;
  QLineEdit* connections_;
  QSpinBox* stepper_;
  SignLine* problem_;
  SignLine* result_;
  QPushButton* testButton_;
  QPushButton* saveButton_;
  QPointer<QDialog> partnersSheet_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
