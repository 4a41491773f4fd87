// The downloads dialogs' tests: an application model whose downloads model follows a
// stand-in engine (no news server, no real downloads), the downloads listed in one call, and
// keys sent to a widget the way the desktop sends them.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/model/downloads/DownloadsKit.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {

class DownloadViewTest : public ViewTest {
 protected:
  std::shared_ptr<FakeEngine> fake = std::make_shared<FakeEngine>();
  std::unique_ptr<QWidget> window;

  void SetUp() override {
    ViewTest::SetUp();
    make(credentialStore());
    model->downloads()->attach(fake);
    window = std::make_unique<QWidget>();
    settle();
  }

  void TearDown() override {
    window.reset();
    settle();
    ViewTest::TearDown();
  }

  // The model's credential store; none: the fixture's in-memory one.
  virtual std::shared_ptr<CredentialStore> credentialStore() { return nullptr; }

  DownloadsModel& downloads() { return *model->downloads(); }

  // The engine's list and the model's, as if the feed had just delivered it.
  void listed(std::vector<DownloadRow> rows) {
    fake->list = rows;
    downloads().apply(std::move(rows), loop.clock->now());
    settle();
  }

  void press(QWidget* to, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &down);
    settle();
  }

  int callsOf(const std::string& call) const {
    int count = 0;
    for (const auto& made : fake->calls) count += made == call ? 1 : 0;
    return count;
  }
};

}  // namespace plimsa::ui::test
