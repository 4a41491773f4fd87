#include "core/refresh/archive/LandingBacklog.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <map>
#include <vector>

namespace plimsa {
namespace {

// Readers on one single-threaded context: poll() runs every one that can go on, so what has
// entered after each step is exact.
struct Readers {
  asio::io_context context;
  LandingBacklog backlog;
  std::vector<int> entered;
  std::vector<int> cancelled;
  std::map<int, LandingBacklog::Place> places;

  explicit Readers(int most) : backlog(most) {}

  // Runs every reader that can go on (a context that ran out of work must be restarted).
  void poll() {
    context.restart();
    context.poll();
  }

  void enter(int reader, CancelToken token = {}) {
    asio::co_spawn(context, backlog.enter(token), [this, reader](std::exception_ptr error, LandingBacklog::Place place) {
      if (error) {
        cancelled.push_back(reader);
        return;
      }
      entered.push_back(reader);
      places[reader] = std::move(place);
    });
    poll();
  }
  void giveBack(int reader) {
    places.at(reader).reset();
    poll();
  }
};

TEST(LandingBacklog, AReaderWaitsWhileEveryPlaceIsTakenAndEachPlaceGivenBackLetsOneOn) {
  Readers readers(2);
  for (const int reader : {1, 2, 3, 4, 5}) readers.enter(reader);
  EXPECT_EQ(readers.entered, (std::vector<int>{1, 2}));
  EXPECT_EQ(readers.backlog.taken(), 2);

  struct Step {
    int givenBack;
    std::vector<int> entered;
    int taken;
  };
  const Step steps[] = {
      {1, {1, 2, 3}, 2},
      {3, {1, 2, 3, 4}, 2},
      {2, {1, 2, 3, 4, 5}, 2},
      {4, {1, 2, 3, 4, 5}, 1},
      {5, {1, 2, 3, 4, 5}, 0},
  };
  for (const auto& step : steps) {
    readers.giveBack(step.givenBack);
    EXPECT_EQ(readers.entered, step.entered) << "after " << step.givenBack << " gave its place back";
    EXPECT_EQ(readers.backlog.taken(), step.taken) << "after " << step.givenBack << " gave its place back";
  }
  EXPECT_TRUE(readers.cancelled.empty());
}

TEST(LandingBacklog, AWaitingReaderThatIsCancelledTakesNoPlaceAndAPlaceMovedIsGivenBackOnce) {
  Readers readers(1);
  CancelSource stop;
  readers.enter(1);
  readers.enter(2, stop.token());
  readers.enter(3);
  stop.cancel();
  readers.poll();
  EXPECT_EQ(readers.cancelled, (std::vector<int>{2}));
  EXPECT_EQ(readers.entered, (std::vector<int>{1}));

  // A place handed on (as a fetched answer moves from the reader to the landing) stays one.
  LandingBacklog::Place moved = std::move(readers.places.at(1));
  EXPECT_FALSE(readers.places.at(1).held());
  readers.giveBack(1);
  EXPECT_EQ(readers.entered, (std::vector<int>{1}));
  EXPECT_EQ(readers.backlog.taken(), 1);
  moved.reset();
  readers.poll();
  EXPECT_EQ(readers.entered, (std::vector<int>{1, 3}));
  EXPECT_EQ(readers.backlog.taken(), 1);
  readers.giveBack(3);
  EXPECT_EQ(readers.backlog.taken(), 0);
  EXPECT_EQ(readers.backlog.most(), 1);
}

}  // namespace
}  // namespace plimsa
