// PreviewModel: the picture of one file of a set, shown without downloading the file. It
// refuses what cannot be previewed before asking anybody (not a picture, incomplete on the
// server, larger than the engine allows), asks the engine for the file's picture bytes,
// decodes them on the work pool into a bitmap of at most 4,096 pixels on its longer side
// (pictures stating more than 64,000,000 pixels, or 100,000 on a side, are refused before
// any pixel is made) and publishes what the preview area shows.
//
// Confined to the main executor. Every time the preview task comes back there it checks
// that it was not cancelled and that the model still shows its file, so after a quick
// succession of files only the last one's answer is seen. Held by a shared_ptr (make).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/article/Bitmap.h"
#include "core/base/concurrency/Task.h"
#include "core/base/text/Utf8.h"
#include "core/db/SetRecords.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/reader/PreviewSource.h"

namespace plimsa::ui {

class PreviewModel : public std::enable_shared_from_this<PreviewModel> {
 public:
  // The largest picture area decoded, and the longer side of the bitmap made.
  static constexpr std::int64_t maxPixels = 64'000'000;
  static constexpr int maxSide = 4096;
  // The most pixels a preview's decoding may hold at once: a picture its decoder makes whole
  // (every format but a JPEG read a scan at a time), a canvas or a frame must fit in them.
  static constexpr std::int64_t heldPixels = std::int64_t{maxSide} * maxSide;
  // Neither side of a picture may state more than this.
  static constexpr std::int64_t maxStatedSide = 100'000;

  struct Picture {
    Bitmap image;
    // The full picture's size as its file states it, not the bitmap's.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    friend bool operator==(const Picture&, const Picture&) = default;
  };

  struct DecodeFailure {
    std::string text;
    friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
  };

  struct State {
    enum class Kind { loading, picture, message, idle };
    Kind kind = Kind::idle;
    // loading: the file's name; picture: the name the engine gave; message: the sentence.
    std::string text;
    std::optional<Picture> picture;
    std::int64_t bytes = 0;  // picture: the encoded picture's bytes

    static State loading(std::string name) { return {Kind::loading, std::move(name), std::nullopt, 0}; }
    static State shown(std::string name, Picture picture, std::int64_t bytes) {
      return {Kind::picture, std::move(name), std::move(picture), bytes};
    }
    static State message(std::string text) { return {Kind::message, std::move(text), std::nullopt, 0}; }
    static State idle() { return {}; }
    friend bool operator==(const State&, const State&) = default;
  };

  static std::shared_ptr<PreviewModel> make(ModelRuntime runtime);
  explicit PreviewModel(ModelRuntime runtime);
  PreviewModel(const PreviewModel&) = delete;
  PreviewModel& operator=(const PreviewModel&) = delete;

  // Observed: every write of the state tells its watchers; the file id only when it changes.
  const State& state() const { return state_.get(); }
  const std::optional<std::int64_t>& fileID() const { return fileID_.get(); }

  // Starts showing the file; the file already shown or loading stays as it is.
  void show(const FileRow& file, std::shared_ptr<PreviewSource> engine);
  void clear();
  // A sentence of the caller's own in the preview area.
  void say(std::string text);
  // Returns once the running preview task has ended, however it ended.
  Task<void> settle();

  // Why the file is not previewed, or none when it may be.
  static std::optional<std::string> refusal(const FileRow& file, std::int64_t maxBytes);
  // The picture, or the sentence why it cannot be shown. `typeHint` is a type identifier
  // ("public.png"); the probed format's own is used without one. Safe on any thread.
  static std::variant<Picture, DecodeFailure> decode(ByteView bytes, std::optional<std::string_view> typeHint);

 private:
  static Task<void> previewTask(std::weak_ptr<PreviewModel> weak, std::shared_ptr<PreviewSource> engine,
                                std::int64_t id, asio::any_io_executor work, CancelToken token);
  void stop();

  ModelRuntime runtime_;
  Observed<State> state_;
  Observed<std::optional<std::int64_t>> fileID_;
  ModelTask task_;
};

}  // namespace plimsa::ui
