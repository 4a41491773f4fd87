// Sheets: the main window's sheets, each a window-modal dialog shown while its flag of the
// model is true. Closing one sets its flag false (the preview sheet also clears the
// preview); a flag the model sets false closes its sheet. The first-run view and the server
// setup are closed only through their model. A sheet whose view is not in place yet is a
// placeholder that names it, so that a flag raised by a menu or a button never leaves the
// menus waiting for a sheet nobody can close. The partner providers' offers come up while
// showPartners is raised and the server setup (which shows them over itself) is not.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/observe/Observed.h"
#include "ui/model/observe/Watcher.h"

class QDialog;
class QWidget;

namespace plimsa::ui {

class AppModel;

class Sheets : public QObject {
 public:
  struct Entry {
    const char* name;
    Observed<bool> AppModel::*flag;
  };
  // The ten sheets in the order the window attaches them.
  static const std::vector<Entry>& table();

  explicit Sheets(QWidget* window);
  ~Sheets() override;

  void bind(const std::shared_ptr<AppModel>& model);
  // The sheet of that name while it is up; none otherwise.
  QDialog* sheet(const std::string& name) const;
  // The partner providers' sheet while it is up over the window (not over the server setup).
  QDialog* partners() const;

  // Takes the program's quit path (the first-run sheet's Quit).
  std::function<void()> quit;

 private:
  void apply(AppModel& model);
  void open(AppModel& model, const Entry& entry);
  // The sheet's own view; a placeholder for a sheet whose view is not built yet.
  QDialog* make(AppModel& model, const Entry& entry);
  void followPartners(AppModel& model);
  void closeAll();

  QWidget* window_;
  std::map<std::string, QDialog*> open_;
  QPointer<QDialog> partners_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
