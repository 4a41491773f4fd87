// Observed fields and watches: who is told of a change, when, and how often.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/model/observe/Observed.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui {
namespace {

// Runs a pass under track(), which notes the fields read with get(), then writes to those fields
// and counts the calls of the handler given along with it. The returned Watch holds the
// registration: the first change uses it up, and cancelling or destroying it ends it, so each test
// keeps it in a variable. A write calls the handlers before it stores the new value. A handler
// that wants to hear of the next change has to call track() again.
TEST(ObservedTest, EqualWritesAreSilentAndRealChangesFireTheWatchOnce) {
  Observed<int> field(1);
  int fired = 0;
  auto watch = track([&] { (void)field.get(); }, [&] { ++fired; });
  EXPECT_FALSE(field.set(1)) << "an equal value is no change";
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(watch.waiting());
  EXPECT_TRUE(field.set(2));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(watch.waiting()) << "a fired watch is spent";
  field.set(3);
  EXPECT_EQ(fired, 1) << "it is not told of later changes until its handler watches again";
  EXPECT_EQ(field.get(), 3);
}

TEST(ObservedTest, TheHandlerRunsBeforeTheValueIsStoredAndReArmsByWatchingAgain) {
  Observed<std::string> field("old");
  std::vector<std::string> seen;
  Watch watch;
  // A std::function, since the handler inside has to call arm again by name, which a plain lambda
  // cannot do for itself.
  std::function<void()> arm = [&] {
    watch = track([&] { (void)field.get(); },
                  [&] {
                    seen.push_back(field.peek());
                    // Replaces the Watch whose handler is running. The new one is not told of the
                    // change still in progress, or "old" would be seen again. The first write
                    // records "old", the second "new", and the third is equal and silent.
                    arm();
                  });
  };
  arm();
  field.set("new");
  field.set("newer");
  field.set("newer");
  EXPECT_EQ(seen, (std::vector<std::string>{"old", "new"})) << "each handler sees the value before its change";
  EXPECT_TRUE(watch.waiting());
}

TEST(ObservedTest, InPlaceChangesAlwaysTell) {
  Observed<std::vector<int>> list;
  int fired = 0;
  auto watch = track([&] { (void)list.get(); }, [&] { ++fired; });
  // The function gets a reference to the stored value, so no old value is left to compare with and
  // the change is reported regardless.
  list.modify([](std::vector<int>&) {});
  EXPECT_EQ(fired, 1) << "a collection changed in place tells, even when nothing visible changed";
  watch = track([&] { (void)list.get(); }, [&] { ++fired; });
  // The result of the function is passed on by modify(), here the size after adding one element.
  const auto size = list.modify([](std::vector<int>& v) {
    v.push_back(7);
    return v.size();
  });
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(fired, 2);
}

TEST(ObservedTest, AWatchFiresOnTheFirstChangeOfAnythingItReadAndOnlyThen) {
  Observed<int> a(0), b(0), unread(0);
  int fired = 0;
  auto watch = track(
      [&] {
        (void)a.get();
        (void)b.get();
        (void)b.get();
        (void)unread.peek();
      },
      [&] { ++fired; });
  unread.set(5);
  EXPECT_EQ(fired, 0) << "a value only peeked at is not watched";
  // This change uses up the watch as a whole, including its interest in a. Reading b twice in the
  // pass does not lead to a second call.
  b.set(1);
  a.set(1);
  EXPECT_EQ(fired, 1) << "one change of what the pass read, one call";
}

TEST(ObservedTest, DroppedOrCancelledWatchesAndPassesThatReadNothingNeverFire) {
  Observed<int> field(0);
  int fired = 0;
  {
    // Destroyed at the end of this block, before the field is written, so its handler must not be
    // called later.
    auto dropped = track([&] { (void)field.get(); }, [&] { ++fired; });
  }
  auto cancelled = track([&] { (void)field.get(); }, [&] { ++fired; });
  cancelled.cancel();
  auto empty = track([] {}, [&] { ++fired; });
  field.set(1);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(cancelled.waiting());
}

TEST(ObservedTest, APassThatChangesWhatItReadDoesNotFireItself) {
  Observed<int> field(0);
  int fired = 0;
  auto watch = track(
      [&] {
        const int value = field.get();
        // Changes the field from 0 to 1 after it was read in the same pass. If this counted, a
        // pass that corrects its own input would set off its handler without end.
        field.set(value + 1);
      },
      [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(watch.waiting());
  field.set(10);
  EXPECT_EQ(fired, 1) << "after the pass, a change fires as usual";
}

TEST(ObservedTest, NestedPassesEachWatchWhatTheyRead) {
  Observed<int> outer(0), inner(0);
  int outerFired = 0, innerFired = 0;
  Watch innerWatch;
  auto outerWatch = track(
      [&] {
        (void)outer.get();
        // The nested watch is stored in a variable outside the pass; as a local it would be
        // dropped when the pass ends and innerFired would stay 0.
        innerWatch = track([&] { (void)inner.get(); }, [&] { ++innerFired; });
      },
      [&] { ++outerFired; });
  inner.set(1);
  EXPECT_EQ(innerFired, 1);
  EXPECT_EQ(outerFired, 1) << "the outer pass read the inner field too, through the nested pass";
  outer.set(1);
  EXPECT_EQ(outerFired, 1);
}

TEST(ObservedTest, AThrowingHandlerDoesNotKeepTheOthersFromBeingTold) {
  Observed<int> field(0);
  int fired = 0;
  auto first = track([&] { (void)field.get(); }, [] { throw std::runtime_error("handler failed"); });
  auto second = track([&] { (void)field.get(); }, [&] { ++fired; });
  // The exception reaches the writer only after the second handler has been called, and the value
  // 1 is then not stored.
  EXPECT_THROW(field.set(1), std::runtime_error);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(field.get(), 0) << "the writer learns of the failure before anything is stored";
}

// A field read by many passes that were dropped unfired still tells the one watch alive.
TEST(ObservedTest, ManyDroppedWatchesOfAQuietFieldLeaveTheLiveOneToBeTold) {
  Observed<int> field(0);
  int fired = 0;
  // Each watch is dropped at the end of its round without the field ever changing. A field that
  // kept their entries would hold 100000 of them by the time it is written.
  for (int i = 0; i < 100000; ++i) {
    auto dropped = track([&] { (void)field.get(); }, [&] { ++fired; });
  }
  auto kept = track([&] { (void)field.get(); }, [&] { ++fired; });
  field.set(1);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace plimsa::ui
