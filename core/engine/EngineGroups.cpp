// The engine's group-list operations: the main server's group list into the library (in
// batches, one transaction each), searching it, subscriptions, and adding one group.
#include <array>
#include <string_view>

#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/door/DoorError.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa {
namespace {

// Both limits go to nextBatch in refreshGroupList. The lines of one batch are held in memory
// together and stored in one transaction, so raising either means more memory and a longer write.
constexpr std::size_t kBatchLines = 5000;
constexpr std::size_t kBatchBytes = 524288;
// Counted in bytes, because it is compared with std::string::size(): 100 two-byte letters already
// reach it. A name of exactly 200 bytes passes.
constexpr std::size_t kLongestGroupName = 200;

// A pattern goes on the command line as it is: a line break or NUL would end the command
// early and let the rest reach the server as a command of its own.
bool patternAllowed(const std::string& pattern) {
  // The explicit length 3 keeps the NUL in the set; without it the view would stop after the line
  // feed.
  return pattern.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Tabs and the Unicode space separators, in UTF-8.
constexpr std::array<std::string_view, 19> kSpaces{
    "\t", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\u3000"};

// Passes repeat until one removes nothing, because the spaces can be mixed in an order other than
// the table's. With a no-break space and then a tab in front, the first pass drops the no-break
// space, the second the tab, and the third ends the loop.
std::string trimSpaces(std::string text) {
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (const auto space : kSpaces) {
      if (text.starts_with(space)) {
        text.erase(0, space.size());
        again = true;
      }
      if (text.ends_with(space)) {
        text.erase(text.size() - space.size());
        again = true;
      }
    }
  }
  return text;
}

bool holdsSpace(const std::string& name) {
  for (const auto space : kSpaces)
    if (name.find(space) != std::string::npos) return true;
  return false;
}

}  // namespace

// Returns the queue at once and fills it from a detached coroutine. A failure to connect, list or
// store arrives as a last element with the flag true and a message, not as an exception.
AsyncQueue<ListProgress> Engine::refreshGroupList(std::optional<std::string> pattern, CancelToken token) {
  AsyncQueue<ListProgress> queue;
  if (closed_.load()) {
    // No connection can be had from a shut-down engine: one last element says so.
    queue.push(ListProgress{0, true, plimsaMessage(std::make_exception_ptr(DoorError::closed()), &mainServer())});
    queue.close();
    return queue;
  }
  const auto source = linkedSource(token);
  // Pool, database and server are captured by value and the engine is not, so the run does not
  // touch the engine after this function returns.
  detach(
      [pool = pool_, db = db_, server = mainServer(), pattern = std::move(pattern), queue, source]() -> Task<void> {
        const auto token = source.token();
        std::int64_t total = 0;
        // The total is captured by reference, so a failure reports what was stored by then: after
        // two batches that stored 5000 each, it says 10000.
        const auto fail = [&](const std::exception_ptr& error) {
          queue.push(ListProgress{total, true, plimsaMessage(error, &server)});
          queue.close();
        };
        // Checked before a connection is acquired, so a refused pattern does not take one from the
        // pool.
        if (pattern && !patternAllowed(*pattern)) {
          fail(std::make_exception_ptr(DoorError::lineNotAllowed()));
          co_return;
        }
        std::shared_ptr<NNTPClient> client;
        try {
          client = co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal, false, std::nullopt, token);
        } catch (...) {
          fail(std::current_exception());
          co_return;
        }
        // A catch handler cannot co_await, so the error is kept here until the client has been
        // released.
        std::exception_ptr failure;
        try {
          co_await client->startListActive(pattern, token);
          while (true) {
            auto batch = co_await client->nextBatch(kBatchLines, kBatchBytes, token);
            if (!batch) break;
            std::vector<std::string> lines;
            lines.reserve(batch->count());
            for (std::size_t i = 0; i < batch->count(); ++i) {
              const auto line = batch->line(i);
              // The text is copied so that the database task owns its lines and does not depend on
              // the batch.
              lines.emplace_back(reinterpret_cast<const char*>(line.data()), line.size());
            }
            // The total grows only once the transaction has returned: a batch that throws adds
            // nothing, while the batches before it stay stored.
            total += co_await db->perform([lines = std::move(lines)](Database& d) {
              std::int64_t stored = 0;
              d.transaction([&] { d.storeGroupList(lines, stored); });
              return stored;
            });
            queue.push(ListProgress{total, false, std::nullopt});
          }
        } catch (...) {
          failure = std::current_exception();
        }
        // Back to the pool on every way out; a client left mid-answer is closed there.
        co_await pool->release(client);
        if (failure) {
          fail(failure);
          co_return;
        }
        queue.push(ListProgress{total, true, std::nullopt});
        queue.close();
      });
  return queue;
}

Task<std::vector<GroupRow>> Engine::searchGroups(std::string text, GroupListSort sort, bool hideEmpty,
                                                 std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([text = std::move(text), sort, hideEmpty, limit](Database& db) {
    return db.searchGroups(text, sort, hideEmpty, limit);
  });
}

Task<void> Engine::setSubscribed(std::int64_t id, bool on) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // The database method takes the flag first, the reverse of this method. Flags and integers
  // convert to each other silently, so mind the order.
  co_await db_->perform([id, on](Database& db) { db.transaction([&] { db.setSubscribed(on, id); }); });
}

Task<std::vector<GroupRow>> Engine::subscribedGroups(SubscribedSort sort) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto rows = co_await db_->perform([sort](Database& db) { return db.subscribedGroups(sort); });
  co_return co_await withTitleCounts(std::move(rows));
}

Task<std::optional<GroupRow>> Engine::group(std::string name) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto row = co_await db_->perform([name = std::move(name)](Database& db) { return db.groupNamed(name); });
  if (!row) co_return row;
  // withTitleCounts gives back the rows it was handed, so one row in makes front() valid.
  co_return (co_await withTitleCounts({std::move(*row)})).front();
}

Task<std::optional<GroupRow>> Engine::group(std::int64_t id) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto row = co_await db_->perform([id](Database& db) { return db.group(id); });
  if (!row) co_return row;
  co_return (co_await withTitleCounts({std::move(*row)})).front();
}

// Of the failures met while asking the server, only noSuchGroup reaches the caller; after the
// others the group is added without numbers.
Task<GroupRow> Engine::addGroup(std::string name, bool askServer) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // Trimming follows cleaning, so spaces the cleaning leaves at the ends go too. What holdsSpace
  // then finds lies inside the name, which is refused.
  name = trimSpaces(HeaderDecoding::clean(std::move(name)));
  if (name.empty() || holdsSpace(name) || name.size() > kLongestGroupName)
    throw PlimsaError::invalid(EngineWords::notAGroupName);
  auto db = db_;
  // Kept as a named local because a coroutine lambda reads its captures from the closure, which
  // must outlive the wait.
  const auto plainAdd = [db, name]() -> Task<GroupRow> {
    co_return co_await db->perform([name](Database& d) { return d.addGroup(name); });
  };
  if (!askServer) co_return co_await plainAdd();
  // A group the library already has is not asked about, so no connection is used for it.
  if (co_await db->perform([name](Database& d) { return d.groupNamed(name); })) co_return co_await plainAdd();

  auto pool = pool_;
  std::shared_ptr<NNTPClient> client;
  try {
    client = co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal);
  } catch (...) {
    // Unreachable or refused: the group is added without numbers.
  }
  if (!client) co_return co_await plainAdd();
  std::optional<GroupInfo> info;
  std::exception_ptr failure;
  try {
    info = co_await client->group(name);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await pool->release(client);
  if (failure) {
    try {
      // Rethrown only to sort the error by type. The throw in the first handler leaves the
      // function, as the sibling catch does not see it; other errors fall through to the plain
      // add.
      std::rethrow_exception(failure);
    } catch (const DoorError& e) {
      if (e.kind() == DoorError::Kind::noSuchGroup) throw;
    } catch (...) {
      // Any other failure: the group is added without numbers.
    }
    co_return co_await plainAdd();
  }
  try {
    // With no failure kept, the call to group() has returned, so info holds a value here.
    co_return co_await db->perform([name, info = *info](Database& d) {
      const auto row = d.addGroup(name);
      Statement& update = d.prepared("UPDATE groups SET low=?, high=?, count_est=? WHERE id=?");
      update.bind({info.low, info.high, info.count, row.id});
      update.run();
      // Read again so that the answer carries the numbers just written; the row from addGroup was
      // taken before the update.
      return d.group(row.id).value_or(row);
    });
  } catch (...) {
    // Added without numbers; a library failure that lasts is told by the plain add.
  }
  co_return co_await plainAdd();
}

}  // namespace plimsa
