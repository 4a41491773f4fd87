// The quit path: the question while downloads run and what each answer does, nothing asked
// during a switch or for a signal, and a second request during the shut-down ends at once.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "core/base/concurrency/OneShot.h"
#include "support/WaitUntil.h"
#include "ui/model/app/AppModel.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/shell/QuitFlow.h"

namespace plimsa::ui::test {
namespace {

struct Script {
  bool switching = false;
  std::optional<AppAsker::Question> question;
  AppAsker::Answer answer = AppAsker::Answer::first;
  std::vector<AppAsker::Question> asked;
  int shutDowns = 0;
  int terminated = 0;
  OneShot<void> shutDownEnds;

  QuitFlow::Hooks hooks() {
    return QuitFlow::Hooks{
        [this] { return switching; },
        [this] { return question; },
        [this](AppAsker::Question q) -> Task<AppAsker::Answer> {
          asked.push_back(std::move(q));
          co_return answer;
        },
        [this]() -> Task<void> {
          ++shutDowns;
          co_await shutDownEnds.wait();
        },
        [this] { ++terminated; },
    };
  }
};

const AppAsker::Question downloadsRun{"Downloads are running. Quit anyway?", "They stop now.",
                                      AppModel::keepDownloading, "Quit"};

TEST(QuitFlowTest, AnswersAndRequests) {
  asio::io_context context;
  const auto request = [&](QuitFlow& flow, bool asks) {
    auto outcome = std::make_shared<std::optional<QuitFlow::Outcome>>();
    asio::co_spawn(context, flow.request(asks), [outcome](std::exception_ptr, QuitFlow::Outcome o) { *outcome = o; });
    context.restart();
    context.poll();
    return outcome;
  };

  {  // "Keep Downloading" keeps everything as it was.
    Script script;
    script.question = downloadsRun;
    QuitFlow flow(script.hooks());
    EXPECT_EQ(*request(flow, true), QuitFlow::Outcome::stays);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked.front().message, "Downloads are running. Quit anyway?");
    EXPECT_EQ(script.asked.front().first, "Keep Downloading");
    EXPECT_EQ(script.shutDowns, 0);
    EXPECT_FALSE(flow.closing());
  }
  {  // "Quit" shuts down, then ends the loop; a second request meanwhile ends it at once.
    Script script;
    script.question = downloadsRun;
    script.answer = AppAsker::Answer::second;
    QuitFlow flow(script.hooks());
    const auto first = request(flow, true);
    EXPECT_EQ(*first, std::nullopt) << "the shut-down is still running";
    EXPECT_EQ(script.shutDowns, 1);
    EXPECT_EQ(*request(flow, true), QuitFlow::Outcome::quitsAtOnce);
    EXPECT_EQ(script.terminated, 1);
    EXPECT_EQ(script.asked.size(), 1u) << "the second request asks nothing";
    script.shutDownEnds.settle();
    ASSERT_TRUE(plimsa::test::runUntil(context, [&] { return first->has_value(); }, "the shut-down's end"));
    EXPECT_EQ(*first, QuitFlow::Outcome::quits);
  }
  {  // During a switch of models, and for a signal, nothing is asked.
    for (const bool switching : {true, false}) {
      Script script;
      script.question = downloadsRun;
      script.switching = switching;
      script.shutDownEnds.settle();
      QuitFlow flow(script.hooks());
      EXPECT_EQ(*request(flow, /*asks=*/switching), QuitFlow::Outcome::quits);
      EXPECT_TRUE(script.asked.empty());
      EXPECT_EQ(script.terminated, 1);
    }
  }
  {  // Nothing running: no question.
    Script script;
    script.shutDownEnds.settle();
    QuitFlow flow(script.hooks());
    EXPECT_EQ(*request(flow, true), QuitFlow::Outcome::quits);
    EXPECT_TRUE(script.asked.empty());
  }
}

}  // namespace
}  // namespace plimsa::ui::test
