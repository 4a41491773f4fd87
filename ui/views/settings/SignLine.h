// SignLine: a symbol and a wrapping sentence beside it, both in one colour of the palette: the
// settings' problem lines, warnings and test results.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include "core/net/ServerConfig.h"
#include "ui/views/look/Tone.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace plimsa::ui {
class AppModel;
struct ServerForm;
}

namespace plimsa::ui {

class SymbolLabel;

class SignLine : public QWidget {
 public:
  explicit SignLine(QWidget* parent = nullptr);

  // Shows the line in `tone` of the look, kept as the look changes; an empty text hides it.
  void display(const std::string& symbol, const ToneOf& tone, const std::string& text);
  QString text() const;
  const std::string& symbol() const;

 private:
  SymbolLabel* sign_;
  QLabel* words_;
};

// A wrapping note in the caption font and the secondary colour.
QLabel* noteLabel(const QString& text, QWidget* parent);
// A plain label (PlainText.h) that wraps.
QLabel* wrappingLabel(const QString& text, QWidget* parent);

// A connection test's answer as a server sheet shows it: the fields the sentence sends the
// user to ("in Settings, under Servers") are the sheet's own, just above the answer, so it
// points there instead of to the window the user is already in.
std::string inServerSheet(std::string sentence);
// A connection test's answer (inServerSheet): a green check when it passed, an orange
// triangle when not; nothing while there is none.
void showTestResult(SignLine& line, const std::optional<std::pair<bool, std::string>>& result);
// A sheet's column: `margin` on every side, `spacing` between its items, and the title in
// bold at `scale` times the window's font size.
QVBoxLayout* sheetColumn(QWidget* sheet, int margin, int spacing, const QString& title, double scale);
// The text fields of a server sheet, made with the form's values. After each keystroke the
// form takes all five texts, then `edited` runs.
struct ServerFields {
  QLineEdit* name = nullptr;
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  QLineEdit* user = nullptr;
  QLineEdit* password = nullptr;

  static ServerFields make(QWidget* parent, ServerForm& form, const char* namePrompt, std::function<void()> edited);
  // The sheet's rows from the name to the password: the name under `nameLabel`, the host and
  // the port, the encryption box `tls` and its warning `plainWarning`, the user and the password.
  void addRows(QFormLayout* form, const QString& nameLabel, QWidget* tls, QWidget* plainWarning) const;
};

// Cuts what the owner's children report to it. A sheet calls it first in its destructor: a
// field that loses focus while the children are deleted still reports editingFinished, and by
// then the sheet's own state, destroyed before its children, is gone.
void stopChildReports(QObject* owner);

// A new SignLine named `name` at the end of `column`.
SignLine* addSignLine(QVBoxLayout* column, QWidget* parent, const char* name);
// The "Connections at once" row: a number field in the user's locale, a stepper over 1...60
// and `note`. `changed` gets each typed or stepped count (a text that is no whole number gives
// none); showConnections puts the held count back into both.
QHBoxLayout* connectionsRow(QWidget* parent, QLineEdit*& field, QSpinBox*& stepper, const QString& note,
                            std::function<void(std::int64_t)> changed);
void showConnections(QLineEdit& field, QSpinBox& stepper, int connections);
// A sheet's connection test: whether one runs and the last answer, kept until the next test.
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
// "Test connection", with the help that says nothing is saved by it.
QPushButton* testButton(QWidget* parent);

}  // namespace plimsa::ui
