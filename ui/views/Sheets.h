// Sheets: the main window's sheets, each a window-modal dialog shown while its flag of the
// model is true. Closing one sets its flag false (the preview sheet also clears the
// preview); a flag the model sets false closes its sheet. A sheet whose own view is not in
// place yet is a placeholder that names it, so that a flag raised by a menu or a button never
// leaves the menus waiting for a sheet nobody can close.
#pragma once

#include <QObject>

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

 private:
  void apply(AppModel& model);
  void open(AppModel& model, const Entry& entry);
  // The sheet's own view; none for a sheet still drawn as a placeholder.
  QDialog* make(const std::string& name) const;
  void closeAll();

  QWidget* window_;
  std::map<std::string, QDialog*> open_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
