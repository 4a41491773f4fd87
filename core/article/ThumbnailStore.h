// ThumbnailStore: the card pictures of sets. For one set at a time it answers whether a
// card picture exists and, when allowed, makes one: the set's smallest complete picture
// file is fetched over one connection at background priority, scaled to a small JPEG
// (Thumbnailer), kept in the cache folder and recorded in the library table `thumbs`, whose
// row per set decides when a set without a usable picture is tried again.
//
// The store is an actor: its state changes only on its strand, every statement runs on
// the library database's thread, and it re-checks what it depends on after every wait.
// It never fails towards its caller: every request ends in image, noPicture or later.
//
// The cache folder: two-hex-digit subfolders holding files named by their key,
// "00/4711-00C0FFEE12345678.plimsacard" (set id, FNV-1a 64 of the first segment's
// message-id). Keys read back from the table are checked against that pattern before they
// name a file. Each library needs a folder of its own: the sweep removes what its table
// does not name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/article/CardPicture.h"
#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/net/pool/ServerRuntime.h"

namespace plimsa {

class Database;

class ThumbnailStore : public Actor, public std::enable_shared_from_this<ThumbnailStore> {
 public:
  // The row states of `thumbs`.
  static constexpr int stored = 1;
  static constexpr int noCandidate = 2;
  static constexpr int failed = 3;
  static constexpr int missingArticle = 4;

  struct Options {
    std::shared_ptr<Clock> clock;                   // the pause after trouble; the system clock when absent
    std::function<std::int64_t()> secondsSince1970;  // stored times; the wall clock when absent
    asio::any_io_executor executor;                 // the store's strand runs on it; the shared work pool when absent
  };

  struct Slots {
    std::int64_t active = 0;   // fetches running
    std::int64_t waiting = 0;  // requests waiting for a fetch slot
    friend bool operator==(const Slots&, const Slots&) = default;
  };

  struct Use {
    std::int64_t pictures = 0;
    std::int64_t bytes = 0;
    friend bool operator==(const Use&, const Use&) = default;
  };

  static std::shared_ptr<ThumbnailStore> make(std::shared_ptr<Database> db, std::vector<ServerRuntime> servers,
                                              std::string directory, CardPictureSettings settings, Options options = {});
  ThumbnailStore(std::shared_ptr<Database> db, std::vector<ServerRuntime> servers, std::string directory,
                 CardPictureSettings settings, Options options);

  // "$XDG_CACHE_HOME/veldrian/card-pictures" (~/.cache when the variable is unset or not an
  // absolute path): the folder of the user's own library.
  static std::string defaultFolder();
  // The key of a set's picture from its first segment's message-id, as the library stores it.
  static std::string cardPictureKey(std::int64_t set, std::string_view messageID);
  // True for exactly the texts cardPictureKey makes.
  static bool isCardPictureKey(std::string_view key);

  // A library set's card picture (set ids of 0 or more).
  Task<CardPicture> picture(std::int64_t set, bool allowFetch, CancelToken token = {});
  Task<void> setFetching(bool on);
  // Outcomes still being computed are not recorded; waits for every running fetch to end.
  Task<void> forgetAll();
  Task<Use> cacheUse();
  // Removes the files of these keys (of rows deleted elsewhere).
  Task<void> removeFiles(std::vector<std::string> keys);
  // The keys of a group's stored pictures; with libraryOnly, of sets not made from archives.
  Task<std::vector<std::string>> cardPictureKeys(std::int64_t group, bool libraryOnly);

  // The fetch slots in use and the requests waiting for one.
  Task<Slots> fetchSlots();

  // Cache-folder steps, run by the requests; open to tests and to the engine.
  Task<std::int64_t> sweep();
  Task<void> trimIfNeeded();

  const std::string& directory() const noexcept { return directory_; }
  const CardPictureSettings& settings() const noexcept { return settings_; }

 private:
  struct Inflight {
    OneShot<CardPicture> result;
    OneShot<void> ended;
    CancelSource cancel;
  };
  struct Waiter {
    std::int64_t token;
    OneShot<bool> granted;
  };
  struct ThumbRow {
    int state = 0;
    std::optional<std::string> key;
    std::int64_t bytes = 0;
    std::int64_t seen = 0;
    std::int64_t triedAt = 0;
    std::int64_t usedAt = 0;
  };
  struct Segment {
    std::string messageID;
  };

  Task<CardPicture> request(std::int64_t set, bool allowFetch, CancelToken token);
  Task<CardPicture> waitFor(std::shared_ptr<Inflight> inflight, CancelToken token);
  Task<bool> enter(CancelToken token);
  void withdraw(std::int64_t token);
  void leave();
  Task<CardPicture> fetch(std::int64_t set, std::int64_t file, std::int64_t partsSeen, CancelToken token);
  Task<CardPicture> storePicture(std::int64_t set, std::int64_t file, std::int64_t partsSeen, std::int64_t now,
                                 std::string messageID, std::vector<std::uint8_t> jpeg, std::int64_t generation);
  Task<std::int64_t> sweepNow();
  Task<void> trimNow();
  void prepareFolder(bool create);
  // The file of a key read back from the table, or none when the key is not one of ours.
  std::optional<std::string> fileOf(const std::optional<std::string>& key) const;
  void removeFile(const std::optional<std::string>& key) const;

  // Statements on `thumbs` and the candidate query; each throws DBError.
  Task<std::optional<ThumbRow>> thumbRow(std::int64_t set);
  Task<std::int64_t> saveThumb(std::int64_t set, int state, std::optional<std::int64_t> file,
                               std::optional<std::string> key, std::int64_t bytes, std::int64_t seen, std::int64_t at);
  Task<void> touchThumb(std::int64_t set, std::int64_t at);
  Task<void> deleteThumb(std::int64_t set);
  Task<std::optional<std::int64_t>> pickPictureFile(std::int64_t set);
  // A state row written when the outcome is still wanted; a failed write is ignored.
  Task<void> record(std::int64_t set, int state, std::optional<std::int64_t> file, std::int64_t seen, std::int64_t now,
                    std::int64_t generation);
  Task<void> deleteThumbQuietly(std::int64_t set);

  std::int64_t now() const { return secondsSince1970_(); }

  // Where fetched pictures are joined and scaled.
  const asio::any_io_executor work_;
  const std::shared_ptr<Database> db_;
  const std::vector<ServerRuntime> servers_;
  const std::string directory_;
  const CardPictureSettings settings_;
  const std::shared_ptr<Clock> clock_;
  const std::function<std::int64_t()> secondsSince1970_;

  std::map<std::int64_t, std::shared_ptr<Inflight>> inflight_;
  std::int64_t active_ = 0;
  std::vector<Waiter> queue_;
  std::set<std::int64_t> withdrawn_;
  std::int64_t nextToken_ = 0;
  std::optional<std::int64_t> cachedBytes_;
  Clock::TimePoint pausedUntil_ = Clock::TimePoint::min();
  bool swept_ = false;
  bool fetchingOn_ = true;
  std::int64_t generation_ = 0;
  bool folderReady_ = false;
};

}  // namespace plimsa
