// ConnectionTest: a server sheet's connection test: whether one runs and the last answer, kept
// until the next test, and how the answer is shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/net/ServerConfig.h"

class QObject;
class QPushButton;
class QWidget;

namespace plimsa::ui {

class AppModel;
class SignLine;

struct ConnectionTest {
  bool testing = false;
  std::optional<std::pair<bool, std::string>> result;
  // The address, encryption and user the result was had with.
  std::string testedWith;

  // The result, while what is typed is still what was tested: once the host, the port, the
  // encryption or the user changes, the last answer says nothing about the new values.
  std::optional<std::pair<bool, std::string>> resultFor(const ServerConfig& typed) const;
  static std::string whatIsTested(const ServerConfig& server);

  // Tries one connection with `server` and the typed password (none: the saved login).
  // `changed` runs now and when the answer arrives, unless `owner` (which holds this test)
  // has gone by then.
  void start(const std::shared_ptr<AppModel>& model, ServerConfig server, std::string password, QObject* owner,
             std::function<void()> changed);
};

// A connection test's answer as a server sheet shows it: the fields the sentence sends the
// user to ("in Settings, under Servers") are the sheet's own, just above the answer, so it
// points there instead of to the window the user is already in.
std::string inServerSheet(std::string sentence);
// A connection test's answer (inServerSheet): a green check when it passed, an orange
// triangle when not; nothing while there is none.
void showTestResult(SignLine& line, const std::optional<std::pair<bool, std::string>>& result);
// "Test connection", with the help that says nothing is saved by it.
QPushButton* testButton(QWidget* parent);

}  // namespace plimsa::ui
