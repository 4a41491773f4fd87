// Updates one after another over a real engine on the built-in server: an Update asks the
// server for the group's numbers itself, whatever an Update a moment before was told, so
// posts that arrived in between are found (a caching server files a burst of them the
// moment its own fetch from upstream ends).
#include <gtest/gtest.h>

#include "ui/model/app/fetch/BeachFixture.h"

namespace plimsa::ui::test {
namespace {

// Both roads say the same of it.
const std::vector<std::string> kUpdateAgainNotes = {"3 new headers, 1 new set.", "Nothing new.", "2 new headers, 0 new sets.",
                                         "Nothing new."};

class AppUpdateAgainTest : public AppBeachTest {
 protected:
  // Notes of the Updates: the first three posts, none new, then the last two arrive.
  std::vector<std::string> postsArriveBetweenUpdates() {
    beach.serve(news, BeachGroup::firstServed);
    auto& m = started();
    addBeach(m);
    std::vector<std::string> notes;
    notes.push_back(update(m));
    notes.push_back(update(m));
    beach.serve(news, BeachGroup::allPosts);
    notes.push_back(update(m));
    notes.push_back(update(m));
    return notes;
  }
};

TEST_F(AppUpdateAgainTest, OnTheArchiveRoad) {
  EXPECT_EQ(postsArriveBetweenUpdates(), kUpdateAgainNotes);
}

TEST_F(AppUpdateAgainTest, OnTheLibraryRoad) {
  const LibraryRoad road;
  EXPECT_EQ(postsArriveBetweenUpdates(), kUpdateAgainNotes);
}

}  // namespace
}  // namespace plimsa::ui::test
