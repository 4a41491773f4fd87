/*
 * Runs one connection test for a server sheet and keeps its answer together with a key of the
 * values it was run with. start clears the old answer, reports the change, and reports again once
 * the new answer is stored. The sheet asks resultFor with the current values, so an answer that
 * arrives after the user has edited a keyed field stays hidden until the old values are typed
 * again.
 */
#include "ui/views/settings/ConnectionTest.h"

#include <QPointer>
#include <QPushButton>

#include <string_view>

#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/settings/SignLine.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

std::string inServerSheet(std::string sentence) {
  const std::pair<std::string_view, std::string_view> places[] = {
      {" in Settings, under Servers", " above"},
      {"\u201CConnections at once\u201D in Settings", "\u201CConnections at once\u201D above"},
  };
  // The order matters. “Connections at once” in Settings, under Servers becomes “Connections at
  // once” above through the first pair; with the second pair first, a stray ", under Servers"
  // would remain.
  for (const auto& [place, here] : places) {
    for (auto at = sentence.find(place); at != std::string::npos; at = sentence.find(place, at + here.size())) {
      sentence.replace(at, place.size(), here);
    }
  }
  return sentence;
}

void showTestResult(SignLine& line, const std::optional<std::pair<bool, std::string>>& result) {
  if (!result) {
    line.display("", Palette::text, "");
    return;
  }
  line.display(result->first ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
               result->first ? Palette::green : Palette::orange, inServerSheet(result->second));
}

std::string ConnectionTest::whatIsTested(const ServerConfig& server) {
  // The line breaks keep neighbouring fields apart: without them host news1 with port 19 and host
  // news with port 119 would both begin news119.
  return server.host + '\n' + decimal(server.port) + '\n' + (server.useTLS ? "tls" : "plain") + '\n' +
         server.user;
}

std::optional<std::pair<bool, std::string>> ConnectionTest::resultFor(const ServerConfig& typed) const {
  if (whatIsTested(typed) != testedWith) return std::nullopt;
  return result;
}

void ConnectionTest::start(const std::shared_ptr<AppModel>& model, ServerConfig server, std::string password,
                           QObject* owner, std::function<void()> changed) {
  testing = true;
  result.reset();
  // The key is taken before the server is moved into the task below.
  testedWith = whatIsTested(server);
  changed();
  startTask(*model, [](QPointer<QObject> owner, ConnectionTest* test, std::shared_ptr<AppModel> model,
                       ServerConfig server, std::string password, std::function<void()> changed) -> Task<void> {
    const ServerTestResult answer = co_await model->testServer(std::move(server), std::move(password));
    // A sheet closed meanwhile shows the answer nowhere.
    if (!owner) co_return;
    // The bare test pointer is valid only while its owner lives, so it is not touched before the
    // check above.
    test->result = std::make_pair(answer.ok, answer.text);
    test->testing = false;
    changed();
  }(QPointer<QObject>(owner), this, model, std::move(server), std::move(password), std::move(changed)));
}

QPushButton* testButton(QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("Test connection"), parent);
  button->setObjectName(QStringLiteral("test"));
  button->setToolTip(plainToolTip(QStringLiteral("Tries one connection with what is typed here. Nothing is saved by it.")));
  // Keeps Return in the dialog from starting a test.
  button->setAutoDefault(false);
  return button;
}

}  // namespace plimsa::ui
