// ThumbnailModel: the card pictures of the cards on screen. A card view says when a card of
// a set comes into view and when it leaves; a quarter of a second later, if it is still
// there, the model asks the engine for the set's card picture, decodes the JPEG on the work
// pool and publishes the bitmap in the set's Entry, which the card view observes. It holds
// at most 200 pictures or 64 MiB of bitmaps (bytes per row × height), dropping the least
// recently shown first; it remembers sets without a picture so they are not asked again;
// and it asks again a minute after the engine answered "later", at most five times.
//
// Confined to the main executor. `epoch` is raised by every reset, so an answer to a
// request made before it is dropped; an image is also dropped when the engine that was
// asked is no longer the model's. Held by a shared_ptr (make): its tasks hold it weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/article/Bitmap.h"
#include "core/base/concurrency/Task.h"
#include "core/base/text/Utf8.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/shelves/CardPictureSource.h"

namespace plimsa::ui {

class ThumbnailModel : public std::enable_shared_from_this<ThumbnailModel> {
 public:
  static constexpr std::size_t maxPictures = 200;
  static constexpr std::int64_t maxBytes = 67'108'864;
  static constexpr int maxRetries = 5;
  // Above this many entries, those without a picture or a task are swept.
  static constexpr std::size_t maxEntries = 4'000;
  // The miss set is emptied when it grows past this.
  static constexpr std::size_t maxMisses = 20'000;
  // A card picture is at most this many pixels on either side.
  static constexpr int maxSide = 1'024;

  // One set's card picture, observed by its card view.
  class Entry {
   public:
    const std::optional<Bitmap>& image() const { return image_.get(); }
    void setImage(std::optional<Bitmap> image) { image_.set(std::move(image)); }

   private:
    Observed<std::optional<Bitmap>> image_;
  };

  static std::shared_ptr<ThumbnailModel> make(ModelRuntime runtime);
  explicit ThumbnailModel(ModelRuntime runtime);
  ~ThumbnailModel();
  ThumbnailModel(const ThumbnailModel&) = delete;
  ThumbnailModel& operator=(const ThumbnailModel&) = delete;

  // Seconds a load waits before it asks; seconds a retry waits after a "later".
  double delay = 0.25;
  double retryAfter = 60;

  bool fetchingOn() const noexcept { return fetchingOn_; }
  // Requests sent to the engine since the model was made.
  std::int64_t asked() const noexcept { return asked_; }
  std::size_t heldPictures() const noexcept { return order_.size(); }
  std::int64_t heldBytes() const noexcept { return bytes_; }

  // A reset, then this engine (or none) is asked from now on.
  void attach(std::shared_ptr<CardPictureSource> engine);
  // The user's card-picture setting: loads on screen start again under the new value.
  void setFetching(bool on);
  // A card view shows the set / stopped showing it.
  void appeared(std::int64_t set, bool allowFetch);
  void disappeared(std::int64_t set);
  // The set's entry, made when missing.
  std::shared_ptr<Entry> entry(std::int64_t set);
  // The picture held for the set; never makes an entry.
  std::optional<Bitmap> image(std::int64_t set) const;
  // Asks once, at once, without a task or a retry, and whatever the miss set says; true
  // when a picture is held afterwards.
  Task<bool> load(std::int64_t set, bool allowFetch);
  // Returns once no load task is left.
  Task<void> settle();
  // Sets without a picture may be asked again (new headers came in).
  void forgetMisses() { without_.clear(); }
  // A reset, then the sets on screen are asked again.
  void forgetAll();
  // Every request dropped, every picture and miss forgotten; the entries stay, emptied.
  void clearAll();

  // The JPEG as a card picture: none unless it is a JPEG that decodes within 1,024 pixels on
  // either side. Safe on any thread.
  static std::optional<Bitmap> decodeCardPicture(ByteView bytes);

  // For tests: whether a load task or a retry timer waits for the set.
  bool isLoading(std::int64_t set) const { return tasks_.count(set) > 0; }
  bool isWaitingToRetry(std::int64_t set) const { return retries_.count(set) > 0; }
  bool isMiss(std::int64_t set) const { return without_.count(set) > 0; }

 private:
  struct OnScreen {
    int views = 0;
    bool allowFetch = false;
  };

  void scheduleLoad(std::int64_t set, bool allowFetch, int attempt);
  void scheduleRetry(std::int64_t set, bool allowFetch, int attempt);
  void startLoad(std::int64_t set, bool allowFetch, int attempt);
  static Task<void> loadTask(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch, int attempt,
                             double delay, CancelToken token);
  static Task<void> retryTask(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch, int attempt,
                              double wait, CancelToken token);
  // True when the set should be asked again later.
  static Task<bool> askEngine(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch);
  void hold(std::int64_t set, Bitmap image);
  // Empties the entry; its picture is let go of off the main executor.
  void release(Entry& entry);
  bool hasPicture(std::int64_t set) const;

  ModelRuntime runtime_;
  bool fetchingOn_ = true;
  std::int64_t asked_ = 0;
  std::shared_ptr<CardPictureSource> engine_;
  std::map<std::int64_t, std::shared_ptr<Entry>> entries_;
  std::vector<std::int64_t> order_;  // held pictures, least recently shown first
  std::map<std::int64_t, std::int64_t> sizes_;
  std::int64_t bytes_ = 0;
  std::map<std::int64_t, ModelTask> tasks_;
  std::map<std::int64_t, ModelTask> retries_;
  std::map<std::int64_t, OnScreen> onScreen_;
  std::int64_t epoch_ = 0;
  std::set<std::int64_t> without_;
};

}  // namespace plimsa::ui
