// The new-posts round: posts that arrive while the home page, the list or the cards hold
// still. The line over them (the view's own widget, pressed) and the View menu's Show New
// Posts offer and show them; the home page reads its shelves again, the list takes them in
// and says how many came, and the list behind the cards follows them.
#include <ctime>

#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/selfcheck/SelfCheckTools.h"
#include "ui/views/center/NewPostsLine.h"

namespace plimsa::ui::SelfCheck {

namespace {

constexpr std::int64_t newPostsFirst = 40;
constexpr double newPostsWait = 10;

class NewPostsRound {
 public:
  explicit NewPostsRound(Run& run) : run_(run) {}

  Task<void> play() {
    if (!co_await setUp()) co_return;
    co_await home();
    co_await list();
    co_await cards();
    line_.reset();
    co_await model_->shutdown(false);
    // Stops the server and removes the folder tree: not on the GUI thread.
    co_await Offload::run([env = env_](const Offload::CancelCheck&) { env->cleanUp(); });
  }

 private:
  void check(std::string_view sentence, bool passed, std::string_view detail = {}) {
    run_.report.check(sentence, passed, detail);
  }

  Task<bool> setUp() {
    try {
      env_ = DemoEnvironment::make(DemoEnvironment::Door::ready, "selfcheck-newposts");
    } catch (const std::exception&) {
      check("new posts: stand-in server starts", false);
      co_return false;
    }
    model_ = AppModel::make(run_.runtime, env_->makeSettings(), env_, std::make_shared<InMemoryCredentialStore>(),
                            PartnerList{});
    co_await model_->start();
    name_ = std::string(Brand::demoGroupStem) + ".newposts";
    posts_ = newPostsFirst;
    env_->server().addGroup(testsupport::SyntheticStream{name_, 1, posts_, 1, 1, firstDate_}.group());
    co_await model_->addGroup(name_);
    const auto row = model_->selectedGroup();
    if (row && row->name == name_) group_ = row->id;
    if (group_) co_await fetch();
    const auto fetched = model_->selectedGroup();
    const std::int64_t stored = fetched ? fetched->segmentCount : 0;
    check("new posts: a group of 40 posts is added and fetched", group_ && stored == newPostsFirst,
          decimal(stored) + " headers");
    if (!group_ || stored != newPostsFirst) {
      co_await model_->shutdown(false);
      co_await Offload::run([env = env_](const Offload::CancelCheck&) { env->cleanUp(); });
      co_return false;
    }
    // The line as the views show it, pressed the way a click presses it.
    line_ = std::make_unique<NewPostsLine>();
    line_->setAttribute(Qt::WA_DontShowOnScreen);
    line_->bind(model_);
    co_return true;
  }

  Task<void> fetch() {
    model_->startRefresh(*group_, RefreshMode::newest());
    co_await model_->waitForAllRefreshes();
  }

  // `count` more posts on the server, dated after every post before them, fetched.
  Task<void> arrive(std::int64_t count) {
    posts_ += count;
    env_->server().addGroup(testsupport::SyntheticStream{name_, 1, posts_, 1, 1, firstDate_}.group());
    co_await fetch();
  }

  bool menuOn() const {
    const auto command = MenuMap::command("view.newPosts", *model_);
    return command && command->state(*model_).enabled;
  }

  std::string lineText() const { return model_->newPostsLine().value_or(""); }

  // What the line shows and what the View menu offers, for the details.
  std::string offer() const {
    return "line: " + (line_->presented() ? *line_->presented() : std::string("none")) +
           "; menu: " + (menuOn() ? "on" : "off");
  }

  bool offers(const std::string& text) const {
    return lineText() == text && line_->presented() == text && menuOn();
  }

  bool offersNothing() const { return !model_->newPostsLine() && !line_->presented() && !menuOn(); }

  // Lets the line follow the model, then presses it; waits for what showing leads to.
  Task<void> pressLine(std::function<bool()> done) {
    co_await pollUntil(run_.runtime.clock, newPostsWait, [this] { return line_->presented().has_value(); },
                       [] { return true; });
    line_->click();
    co_await pollUntil(run_.runtime.clock, newPostsWait, done, done);
  }

  static bool shows(const ShelvesModel& shelves, const std::string& name) {
    for (const auto& shelf : shelves.shelves())
      for (const auto& row : shelf.rows)
        if (row.name == name) return true;
    return false;
  }

  std::string newestName() const { return "Big post " + decimal(posts_ - 1); }

  Task<void> home() {
    auto& model = *model_;
    co_await model.select(SidebarItem::home(), false);
    co_await arrive(15);
    co_await pollUntil(run_.runtime.clock, newPostsWait, [this] { return line_->presented().has_value(); },
                       [] { return true; });
    const auto homeShelves = model.home();
    check("new posts: on the home page 15 new sets wait; the line reads “15 new, show them” and the View "
          "menu's Show New Posts is on",
          homeShelves->waiting() == 15 && offers("15 new, show them") && !shows(*homeShelves, newestName()),
          offer());
    co_await pressLine([&] { return homeShelves->waiting() == 0 && !line_->presented(); });
    check("new posts: the line pressed on the home page reads its shelves again: nothing waits, the newest set "
          "is shown and the line is gone",
          homeShelves->waiting() == 0 && offersNothing() && shows(*homeShelves, newestName()) && !model.flash(),
          decimal(homeShelves->waiting()) + " waiting; " + offer());
  }

  Task<void> list() {
    auto& model = *model_;
    auto& browser = *model.browser();
    co_await model.select(SidebarItem::ofGroup(*group_), true);
    co_await model.setViewMode(GroupViewMode::list);
    // Oldest first: the new sets come after the rows shown, so the list keeps its place when
    // it takes them in, and says how many came.
    co_await browser.setSort(SetSort::date, true);
    co_await waitForListInOrder(model_, newPostsWait);
    struct Step {
      std::int64_t count;
      const char* line;
      const char* note;
    };
    for (const Step& step : {Step{15, "15 new, show them", "15 new posts are in the list now."},
                             Step{1, "1 new, show it", "1 new post is in the list now."}}) {
      // The table shows the list from its top, and the user scrolls while the posts come.
      (void)browser.takeTopRequest();
      browser.noteTop(0, 0, browser.setCount() - 1);
      browser.noteScrolling(true);
      const std::int64_t before = browser.setCount();
      co_await arrive(step.count);
      browser.noteScrolling(false);
      const std::string waits = step.count == 1 ? "1 new set waits" : decimal(step.count) + " new sets wait";
      check("new posts: in the list " + waits + " while the user scrolls; the list holds still and the line reads “" +
                step.line + "”",
            browser.waiting() == BrowserWaiting::count(step.count) && browser.setCount() == before &&
                lineText() == step.line && menuOn(),
            decimal(browser.setCount()) + " sets; " + offer());
      const bool ran = co_await runMenuCommand("view.newPosts", model_);
      const std::string note = model.flash().value_or("");
      check(std::string("new posts: Show New Posts takes them into the list and says “") + step.note + "”",
            ran && note == step.note && !browser.waiting() && browser.setCount() == posts_ && !model.newPostsLine(),
            note + "; " + decimal(browser.setCount()) + " sets");
    }
  }

  Task<void> cards() {
    auto& model = *model_;
    auto& browser = *model.browser();
    co_await model.setViewMode(GroupViewMode::cards);
    co_await arrive(3);
    co_await pollUntil(run_.runtime.clock, newPostsWait, [this] { return line_->presented().has_value(); },
                       [] { return true; });
    const auto shelves = model.shelves();
    check("new posts: over the cards 3 new sets wait in the list behind them; the line reads “3 new, show them”",
          model.showsCards() && browser.waiting() == BrowserWaiting::count(3) && offers("3 new, show them") &&
              !shows(*shelves, newestName()),
          offer());
    const auto noteBefore = model.flash();
    co_await pressLine(
        [&] { return !browser.waiting() && browser.setCount() == posts_ && shows(*shelves, newestName()); });
    check("new posts: the line pressed over the cards reads them again, the list behind them takes the new sets "
          "in, and no note is shown",
          !browser.waiting() && browser.setCount() == posts_ && shows(*shelves, newestName()) && offersNothing() &&
              model.flash() == noteBefore,
          decimal(browser.setCount()) + " sets in the list; " + offer());
  }

  Run& run_;
  std::shared_ptr<DemoEnvironment> env_;
  std::shared_ptr<AppModel> model_;
  std::unique_ptr<NewPostsLine> line_;
  std::string name_;
  std::optional<std::int64_t> group_;
  std::int64_t posts_ = 0;
  std::int64_t firstDate_ = static_cast<std::int64_t>(std::time(nullptr)) - 7200;
};

}  // namespace

Task<void> newPostsRound(Run& run) {
  NewPostsRound round(run);
  co_await round.play();
}

}  // namespace plimsa::ui::SelfCheck
