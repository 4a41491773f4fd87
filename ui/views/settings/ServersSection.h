// ServersSection: the settings window's list of news servers, one row each (switch, name,
// summary, problem, role badge and a menu to edit, move or remove it), and below the rows one
// block chosen by the model's state: the sample server's, the demo's, or the normal one (add a
// server, partner providers, the sample-server offer, why the engine cannot start, which
// server is the main one). Keeps no state: each change of the model draws it again.
#pragma once

#include <QWidget>

#include "core/net/ServerConfig.h"
#include "ui/model/observe/Watcher.h"

class QHBoxLayout;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class SettingsWindow;

class ServersSection : public QWidget {
 public:
  ServersSection(SettingsWindow& window, QWidget* parent);

  static constexpr const char* sampleText =
      "You are trying the sample server. Your own servers are kept as they were and come back when you leave the "
      "sample.";
  static constexpr const char* demoText =
      "Demo mode uses the stand-in news server inside this app. The servers cannot be changed here.";
  static std::string mainNote();
  static std::string tryHelp();
  // "Just looking, or no news server yet?" and the sample-server button, its help the reason
  // it cannot be tried now; none in demo mode, on the sample server or without a session.
  static QHBoxLayout* sampleOffer(AppModel& model, QWidget* parent);

 private:
  void draw(AppModel& model);
  QWidget* row(AppModel& model, const ServerConfig& server, std::size_t at, std::size_t count);
  QWidget* block(AppModel& model);

  SettingsWindow& window_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
