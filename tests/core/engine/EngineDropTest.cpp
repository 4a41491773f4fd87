// An engine let go while its own work still runs: the last reference is then held by that
// work, and goes with it on one of the engine's own threads. The engine still ends every
// thread and descriptor it had, and its library opens again at once. And an engine let go
// while one of its calls waits: every call answers, and nothing of the engine stays.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <functional>

#include "BeachEngineKit.h"
#include "core/net/door/DoorStatus.h"
#include "support/WaitUntil.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;
using test::BeachGroup;

constexpr std::int64_t kDropHeaders = 4000;

class EngineDropTest : public test::RefreshEngineTest {};

TEST_F(EngineDropTest, AnEngineWhoseLastReferenceGoesOnOneOfItsOwnThreadsEndsCleanly) {
  struct Case {
    const char* what;
    // Where the test's own reference goes while the refresh runs.
    bool droppedOnANetworkThread;
    // How the refresh ends afterwards: cancelled by the caller, or finished once the
    // server lets its answers go.
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"dropped by the caller, the refresh cancelled", false, true},
      {"dropped by the caller, the refresh finished", false, false},
      {"dropped on a network thread, the refresh cancelled", true, true},
      {"dropped on a network thread, the refresh finished", true, false},
  };
  // Nothing is made on the test's own context before the count.
  const auto threadsBefore = test::threadIDs();
  const auto descriptorsBefore = test::openDescriptors();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    data = scratch.file("data-" + std::to_string(++round));
    start(refreshConfig(false));
    const auto group = serve(stream(kDropHeaders, std::string(kGroup) + "." + std::to_string(round)));
    news.setOverviewRate(200);
    CancelSource stop;
    auto queue = engine->refreshHeaders(group, RefreshMode::fetch(FetchAmount::everything()), stop.token());
    ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 1; })) << "the refresh asks the server";

    // From here on the refresh's own work holds the engine.
    const std::weak_ptr<Engine> watched = engine;
    const auto letGo = std::make_shared<std::atomic<bool>>(false);
    if (c.droppedOnANetworkThread) {
      const auto network = engine->pool()->executor();
      asio::post(network, [last = std::move(engine), letGo]() mutable {
        last.reset();
        letGo->store(true);
      });
    } else {
      engine.reset();
      letGo->store(true);
    }
    ASSERT_TRUE(test::eventually([&] { return letGo->load(); })) << "the test's reference went";
    ASSERT_FALSE(watched.expired()) << "the refresh holds the engine";
    if (c.cancelled) stop.cancel();
    else news.setOverviewRate(std::nullopt);

    std::optional<HeaderProgress> last;
    for (auto& record : drain(std::move(queue))) last = std::move(record);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->phase, c.cancelled ? Phase::cancelled() : Phase::finished()) << last->phase.sentence;
    EXPECT_TRUE(test::eventually([&] { return watched.expired(); })) << "the engine was released";
    // The built-in server runs in this process: its own sides of the connections the engine
    // closed stay open until it next reads from them, and are not the engine's.
    news.setOverviewRate(std::nullopt);
    EXPECT_TRUE(test::eventually([&] {
      return test::onlyThreadsOf(threadsBefore) &&
             test::openDescriptors() == descriptorsBefore + static_cast<std::size_t>(news.openConnections());
    })) << test::threadsAgainst(threadsBefore) << "; " << test::openDescriptors() << " descriptors ("
        << descriptorsBefore << " before, " << news.openConnections() << " the server's):\n"
        << test::describeDescriptors();

    // The library was closed whole: it opens again, holding what the refresh stored.
    start(refreshConfig(false));
    const auto stored = count("SELECT count(*) FROM segments");
    if (c.cancelled) EXPECT_LT(stored, kDropHeaders);
    else EXPECT_EQ(stored, kDropHeaders);
    run(engine->shutdown(true));
    engine.reset();
  }
}

// ---- An engine let go while one of its calls waits on the server.

// What the call waits on when the engine is let go, and what lets it go on.
enum class Hold {
  none,      // nothing: the call waits for the engine's own news
  greeting,  // the server greets no new connection
  body,      // the server answers no article
  writer,    // the library's writer is held by other work
};

// What a dropped engine does with the call: it lives until the call has answered, or it ends
// at once and the call answers that it ended.
enum class Dropped { keepsTheEngine, endsTheCall };

// What is made before the hold.
enum class Needs {
  nothing,   // the server carries the group, the library knows none
  group,     // the group, known to the library only: the server is asked nothing before the call
  fetched,   // the group fetched whole (its connections kept), the picture's set and file and a text post
  download,  // all that, and a download of the picture started
};

// What a call needs: the group, and after a fetch the picture's set and file, the text post's
// reference and a download started.
struct Subject {
  std::int64_t group = 0;
  std::int64_t set = 0;
  std::int64_t file = 0;
  std::int64_t download = 0;
  std::optional<ArticleRef> note;
};

struct PendingCall {
  const char* name;  // a test name's suffix
  bool archives;     // headers go into the group's archive rather than the library
  Needs needs;
  Hold hold;
  Dropped dropped;
  // The call, its answer as text. It uses the engine only to make the call: after the first
  // wait it touches nothing of it.
  std::function<Task<std::string>(Engine&, Subject)> call;
  std::string answer;
};

// A case's name in a failure's message.
void PrintTo(const PendingCall& c, std::ostream* out) { *out << c.name; }

std::string phaseText(const std::optional<HeaderProgress>& p) {
  if (!p) return "no record";
  switch (p->phase.kind) {
    case Phase::Kind::finished: return "finished, " + std::to_string(p->scanned) + " scanned";
    case Phase::Kind::cancelled: return "cancelled";
    case Phase::Kind::failed: return "failed: " + p->phase.sentence;
    case Phase::Kind::running: return "running";
    case Phase::Kind::diskLow: return "disk low";
    case Phase::Kind::waitingForNetwork: return "waiting for the network";
    case Phase::Kind::capReached: return "cap reached";
  }
  return "?";
}

template <class T>
Task<std::string> lastOfQueue(AsyncQueue<T> queue, std::function<std::string(const std::optional<T>&)> text) {
  std::optional<T> last;
  while (auto item = co_await queue.pop()) last = std::move(item);
  co_return text(last);
}

const std::vector<PendingCall> kPendingCalls = {
    {"DoorCheck", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject) -> Task<std::string> {
       const auto status = co_await e.doorCheck(false);
       co_return status.kind == DoorStatus::Kind::ready ? "ready" : "not ready";
     },
     "ready"},
    {"Capabilities", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject) -> Task<std::string> {
       std::string all;
       for (const auto& line : co_await e.capabilities()) all += line + ";";
       co_return all;
     },
     "VERSION 2;READER;OVER;LIST ACTIVE;"},
    {"AddGroupAskingTheServer", false, Needs::nothing, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject) -> Task<std::string> {
       const auto row = co_await e.addGroup(BeachGroup::name, true);
       co_return row.name + " " + std::to_string(row.low) + "-" + std::to_string(row.high);
     },
     std::string(BeachGroup::name) + " 1-5"},
    {"PlanRefresh", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto plan = co_await e.planRefresh(s.group, RefreshMode::fetch(FetchAmount::everything()));
       co_return std::to_string(plan.total) + " numbers";
     },
     "5 numbers"},
    {"RefreshHeadersAndWait", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       co_return phaseText(co_await e.refreshHeadersAndWait(s.group, RefreshMode::fetch(FetchAmount::everything())));
     },
     "finished, 5 scanned"},
    {"RunRefresh", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       co_return phaseText(co_await e.runRefresh(s.group, RefreshMode::fetch(FetchAmount::everything()), std::nullopt, {}));
     },
     "finished, 5 scanned"},
    {"RefreshHeadersIntoAnArchive", true, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       co_return phaseText(
           co_await e.fetchHeadersIntoArchive(s.group, RefreshMode::fetch(FetchAmount::everything()), std::nullopt, {}));
     },
     "finished, 5 scanned"},
    {"FetchArchive", true, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto report = co_await e.fetchArchive(s.group, {}, 1, {});
       co_return std::string(report.outcome.kind == ArchiveFetchOutcome::Kind::finished ? "finished" : "not finished") +
           ", " + std::to_string(report.received) + " received";
     },
     "finished, 5 received"},
    {"RefreshHeadersQueue", false, Needs::group, Hold::greeting, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       co_return co_await lastOfQueue<HeaderProgress>(e.refreshHeaders(s.group, RefreshMode::fetch(FetchAmount::everything())),
                                                      phaseText);
     },
     "finished, 5 scanned"},
    {"GroupListQueue", false, Needs::group, Hold::greeting, Dropped::endsTheCall,
     [](Engine& e, Subject) -> Task<std::string> {
       co_return co_await lastOfQueue<ListProgress>(
           e.refreshGroupList(std::nullopt), [](const std::optional<ListProgress>& p) -> std::string {
             if (!p) return "no record";
             return std::string(p->finished ? "finished" : "not finished") + ", " + std::to_string(p->groups) +
                    " groups, " + p->error.value_or("no error");
           });
     },
     "finished, 0 groups, Stopped."},
    {"ActivityFeed", false, Needs::group, Hold::none, Dropped::endsTheCall,
     [](Engine& e, Subject) -> Task<std::string> {
       co_return co_await lastOfQueue<ActivitySnapshot>(e.activity(),
                                                        [](const std::optional<ActivitySnapshot>&) -> std::string { return "ended"; });
     },
     "ended"},
    {"DownloadsFeed", false, Needs::group, Hold::none, Dropped::endsTheCall,
     [](Engine& e, Subject) -> Task<std::string> {
       co_return co_await lastOfQueue<DownloadList>(
           e.downloads(), [](const std::optional<DownloadList>&) -> std::string { return "ended"; });
     },
     "ended"},
    {"AddGroupToTheLibrary", false, Needs::nothing, Hold::writer, Dropped::keepsTheEngine,
     [](Engine& e, Subject) -> Task<std::string> { co_return (co_await e.addGroup(BeachGroup::name, false)).name; },
     BeachGroup::name},
    {"SubscribedGroups", false, Needs::group, Hold::writer, Dropped::keepsTheEngine,
     [](Engine& e, Subject) -> Task<std::string> {
       std::string names;
       for (const auto& row : co_await e.subscribedGroups(SubscribedSort::name)) names += row.name + ";";
       co_return names;
     },
     std::string(BeachGroup::name) + ";"},
    {"RemoveHeaders", false, Needs::group, Hold::writer, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       co_await e.removeHeaders(s.group);
       co_return "removed";
     },
     "removed"},
    {"ReadArticle", false, Needs::fetched, Hold::body, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto bytes = co_await e.readArticle(*s.note);
       co_return std::string(bytes.begin(), bytes.end());
     },
     [] {
       const auto source = BeachGroup::noteSource(2);
       return std::string(source.begin(), source.end());
     }()},
    {"Preview", false, Needs::fetched, Hold::body, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto picture = co_await e.preview(s.file);
       co_return picture.data == BeachGroup().picture ? picture.name : "another picture";
     },
     BeachGroup::pictureName},
    {"CardPicture", false, Needs::fetched, Hold::body, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto card = co_await e.cardPicture(s.set, true);
       co_return card.kind == CardPicture::Kind::image ? "image" : "no image";
     },
     "image"},
    {"WaitForDownload", false, Needs::download, Hold::body, Dropped::keepsTheEngine,
     [](Engine& e, Subject s) -> Task<std::string> {
       const auto row = co_await e.waitForDownload(s.download);
       co_return row.state == DownloadState::done ? "done" : "not done";
     },
     "done"},
};

class EngineDropWhileWaitingTest : public test::BeachEngineTest, public ::testing::WithParamInterface<PendingCall> {
 protected:
  // Timeouts far beyond any hold: the call waits for the server, never for them.
  EngineConfig dropConfig(bool archives) {
    auto c = refreshConfig(archives);
    c.nntp.greetingTimeout = 3600;
    c.nntp.readTimeout = 3600;
    return c;
  }

  Subject prepare(const PendingCall& c) {
    Subject s;
    if (c.needs == Needs::nothing) return s;
    if (c.needs == Needs::group) {
      // Known to the library only: the server is asked nothing before the call.
      s.group = run(engine->addGroup(BeachGroup::name, false)).id;
      run(engine->setSubscribed(s.group, true));
      if (c.archives) run(engine->useArchive(s.group));
      return s;
    }
    fetchGroup();
    s.group = group;
    s.set = pictureSet();
    s.file = pictureFile();
    const auto posts = run(engine->textPosts(group, 10));
    if (posts.empty()) {
      ADD_FAILURE() << "the group has no text post";
      return s;
    }
    s.note = run(engine->articleRef(posts.front(), group));
    // Started paused, and let go once the server holds its answers back.
    if (c.needs == Needs::download) s.download = run(engine->enqueue({s.set}, {}, downloadsFolder, false, PostOptions{}));
    return s;
  }

  void hold(Hold h) {
    if (h == Hold::greeting) news.setGreetingDelay(kHeld);
    if (h == Hold::body) news.setBodyDelay(kHeld);
    if (h == Hold::writer) {
      writer.emplace(context, engine->db());
      ASSERT_TRUE(test::runUntil(context, [&] { return writer->holding(); }, "the writer to be held"));
    }
  }
  // Whether the call waits on what is held.
  bool held(Hold h) const {
    switch (h) {
      case Hold::none: return true;
      case Hold::greeting:
      case Hold::body: return news.answersHeld() >= 1;
      case Hold::writer: return writer && writer->holding();
    }
    return false;
  }
  // What was held goes on; what comes later is answered at once.
  void release() {
    news.setGreetingDelay(0);
    news.setBodyDelay(0);
    newsClock->advance(std::chrono::seconds(static_cast<int>(kHeld)));
    if (writer) writer->release();
  }

  std::optional<test::HeldWriter> writer;

  static constexpr double kHeld = 3600;
};

std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  } catch (...) {
    // Not a std::exception: nothing more to say than that it threw.
    return "threw";
  }
}

TEST_P(EngineDropWhileWaitingTest, TheCallAnswersAndEveryThreadAndDescriptorGoes) {
  const PendingCall& c = GetParam();
  // Nothing is made on the test's own context before the count: whatever the call leaves
  // there (a timer's descriptors, among them) is the call's.
  const auto threadsBefore = test::threadIDs();
  const auto descriptorsBefore = test::openDescriptors();
  start(dropConfig(c.archives));
  const Subject subject = prepare(c);
  ASSERT_NO_FATAL_FAILURE(hold(c.hold));
  if (c.needs == Needs::download) run(engine->resume(subject.download));

  struct Outcome {
    bool started = false;
    std::optional<std::string> answer;
  };
  const auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(
      context,
      [](Engine& e, PendingCall c, Subject s, std::shared_ptr<Outcome> outcome) -> Task<std::string> {
        outcome->started = true;
        co_return co_await c.call(e, std::move(s));
      }(*engine, c, subject, outcome),
      [outcome](std::exception_ptr error, std::string answer) {
        outcome->answer = error ? failureText(error) : std::move(answer);
      });
  ASSERT_TRUE(test::runUntil(context, [&] {
    return outcome->started && (held(c.hold) || outcome->answer);
  }, "the call to wait on what is held"));
  ASSERT_FALSE(outcome->answer) << "answered before the engine was let go: " << *outcome->answer;

  const std::weak_ptr<Engine> watched = engine;
  engine.reset();
  if (c.dropped == Dropped::keepsTheEngine) {
    ASSERT_FALSE(watched.expired()) << "the waiting call holds the engine";
    release();
  }
  ASSERT_TRUE(test::runUntil(context, [&] { return outcome->answer.has_value(); }, "the call's answer"));
  EXPECT_EQ(*outcome->answer, c.answer);
  if (c.dropped == Dropped::endsTheCall) release();
  EXPECT_TRUE(test::eventually([&] { return watched.expired(); })) << "the engine was released";
  // The built-in server runs in this process: its own sides of the connections the engine
  // closed stay open until it next reads from them, and are not the engine's.
  EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
  EXPECT_TRUE(test::eventually([&] {
    return test::openDescriptors() == descriptorsBefore + static_cast<std::size_t>(news.openConnections());
  })) << test::openDescriptors() << " descriptors (" << descriptorsBefore << " before, " << news.openConnections()
      << " the server's):\n"
      << test::describeDescriptors();
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineDropWhileWaitingTest, ::testing::ValuesIn(kPendingCalls),
                         [](const ::testing::TestParamInfo<PendingCall>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa
