// An engine over the built-in server carrying the beach group (support/BeachGroup.h), with
// the steps a user takes with it before reading, previewing or downloading: the group added,
// subscribed and fetched, the picture's set (the group's one set) and file as its list shows
// them.
#pragma once

#include <gtest/gtest.h>

#include "RefreshEngineKit.h"
#include "support/BeachGroup.h"

namespace plimsa::test {

class BeachEngineTest : public RefreshEngineTest {
 public:
  // For tables of cases, which walk the engine as the interface does.
  using RefreshEngineTest::archivedRows;
  using RefreshEngineTest::credentials;
  using RefreshEngineTest::downloadsFolder;
  using RefreshEngineTest::drain;
  using RefreshEngineTest::engine;
  using RefreshEngineTest::news;
  using RefreshEngineTest::run;
  using RefreshEngineTest::scratch;

  BeachGroup beach;
  // How many of the group's posts the server carries from the start.
  std::int64_t served = BeachGroup::allPosts;
  std::int64_t group = 0;

  void SetUp() override {
    RefreshEngineTest::SetUp();
    beach.serve(news, served);
  }

  // The group added, subscribed and fetched whole.
  void fetchGroup() {
    group = run(engine->addGroup(BeachGroup::name, true)).id;
    run(engine->setSubscribed(group, true));
    const auto fetched = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
    ASSERT_EQ(fetched.phase, HeaderProgress::Phase::finished()) << fetched.phase.sentence;
  }

  // The picture's set, as the group's list shows it.
  std::int64_t pictureSet() {
    const auto window = run(engine->openSetWindow(group, SetQuery{}));
    const auto rows = run(engine->rows(window, 0, 10));
    run(engine->closeSetWindow(window));
    if (rows.size() != 1) {
      ADD_FAILURE() << "the list shows " << rows.size() << " rows";
      return 0;
    }
    return rows.front().id;
  }

  std::int64_t pictureFile() {
    const auto made = run(engine->materializeSets({pictureSet()}, true, false, false));
    if (made.size() != 1) {
      ADD_FAILURE() << "the picture's post was not made a set";
      return 0;
    }
    const auto files = run(engine->files(made.begin()->second, 0, 10));
    if (files.size() != 1) {
      ADD_FAILURE() << "the picture's set has " << files.size() << " files";
      return 0;
    }
    return files.front().id;
  }
};

}  // namespace plimsa::test
