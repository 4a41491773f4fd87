// HeaderRefresher: a header refresh of one group. It turns what the user asked for (a
// RefreshMode: the newest N, the last days, older headers, a date range, a gap, a date to
// go to, an update, ...) into a RefreshPlan of article-number spans, by asking the news
// server and comparing with what is already stored; and it runs a plan into the library
// database: a fetch job that survives a restart, a window board, one window worker per
// connection and one storing loop, with progress records as it goes.
//
// A plain value made for one request; everything it changes lives in the library, the
// pool, the board and the run's progress record. Each call's task holds its own copy of the
// refresher, so the value may go before the task ends.
//
//   HeaderRefresher refresher(db, pool, config, activity);
//   auto progress = co_await refresher.refresh(group, RefreshMode::update(), show);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/Database.h"
#include "core/db/HeaderProgress.h"
#include "core/db/RefreshRecords.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/library/RefreshConfig.h"

namespace plimsa {

class HeaderRefresher {
 public:
  using Progress = std::function<void(const HeaderProgress&)>;
  // Given a group id: the number ranges a ready archive of the group holds, or none when
  // the group has no ready archive.
  using ArchiveRanges = std::function<Task<std::optional<std::vector<ArticleRange>>>(std::int64_t group)>;

  HeaderRefresher(std::shared_ptr<Database> db, std::shared_ptr<ConnectionPool> pool, RefreshConfig config,
                  std::shared_ptr<ActivityCenter> activity = nullptr, ArchiveRanges archiveRanges = nullptr);

  // The plan of a refresh. Throws PlimsaError notFound("group") for a missing group, and
  // the errors of the connection, the server, the probes and the library.
  Task<RefreshPlan> plan(std::int64_t group, RefreshMode mode, CancelToken token = {}) const;

  // plan followed by run.
  Task<HeaderProgress> refresh(std::int64_t group, RefreshMode mode, Progress progress, CancelToken token = {}) const;

  // Runs a plan into the library and answers the final progress record, whose phase says how
  // the run ended: finished, failed (a fetch job that ended elsewhere), capReached or
  // diskLow (a low or full disk: the job is paused). Throws Cancelled when the token is
  // cancelled (the job's lease is given up, so it can be resumed at once) and any other
  // error that ended the run (the job is left as it was). A plan that carries a job id
  // resumes that job and fetches only what the plan's spans hold.
  Task<HeaderProgress> run(GroupRow group, RefreshPlan plan, Progress progress, CancelToken token = {}) const;

  const std::shared_ptr<Database>& database() const noexcept { return db_; }
  const std::shared_ptr<ConnectionPool>& pool() const noexcept { return pool_; }
  const RefreshConfig& config() const noexcept { return config_; }
  const std::shared_ptr<ActivityCenter>& activity() const noexcept { return activity_; }

 private:
  static Task<RefreshPlan> planTask(HeaderRefresher self, std::int64_t group, RefreshMode mode, CancelToken token);
  static Task<HeaderProgress> refreshTask(HeaderRefresher self, std::int64_t group, RefreshMode mode,
                                          Progress progress, CancelToken token);
  static Task<HeaderProgress> runTask(HeaderRefresher self, GroupRow group, RefreshPlan plan, Progress progress,
                                      CancelToken token);
  Task<RefreshPlan> planOn(std::shared_ptr<NNTPClient> client, GroupRow group, RefreshMode mode,
                           CancelToken token) const;

  std::shared_ptr<Database> db_;
  std::shared_ptr<ConnectionPool> pool_;
  RefreshConfig config_;
  std::shared_ptr<ActivityCenter> activity_;
  ArchiveRanges archiveRanges_;
};

// Refuses a group name that would break the command it goes into (CR, LF or NUL) before
// anything is sent: DoorError lineNotAllowed.
void checkGroupName(const std::string& name);

}  // namespace plimsa
