/*
 * Decides whether a file may be previewed, fetches and decodes its picture, and publishes the
 * outcome in state_. show() applies the refusals and starts previewTask, which awaits the engine,
 * has the bytes decoded on the work pool and then stores a picture or a message. fileID_ and the
 * cancel token tie that task to the latest request, so a late result for another file is dropped.
 */
#include "ui/model/reader/PreviewModel.h"

#include <algorithm>

#include "core/article/ImageProbe.h"
#include "core/article/PictureDecoder.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {
namespace {

// The format is probed from this many leading bytes.
constexpr std::size_t kProbeBytes = 32;

std::string notShowable() { return std::string("This file is not a picture ") + Brand::appName + " can show."; }

}  // namespace

std::shared_ptr<PreviewModel> PreviewModel::make(ModelRuntime runtime) {
  return std::make_shared<PreviewModel>(std::move(runtime));
}

PreviewModel::PreviewModel(ModelRuntime runtime) : runtime_(std::move(runtime)) {}

// The first test that fails supplies the text, in the order kind, completeness, size; an empty
// result means the file may be fetched. A file of exactly maxBytes passes.
std::optional<std::string> PreviewModel::refusal(const FileRow& file, std::int64_t maxBytes) {
  if (file.kind != FileKind::picture) return "Preview is for pictures. Press Return to download this file.";
  if (file.partsSeen < file.totalParts || file.partsBad > 0) {
    return "This picture is not complete on the server (" + decimal(file.partsSeen) + " of " +
           decimal(file.totalParts) + " parts), so it cannot be shown.";
  }
  if (file.bytes > maxBytes) {
    return "This picture is larger than " + byteCountText(maxBytes) + ". Press Return to download it instead.";
  }
  return std::nullopt;
}

// The type hint names the format the caller expects; which decoder reads the bytes is decided
// by the bytes' own probe, as an image source given a hint decides by the content.
std::variant<PreviewModel::Picture, PreviewModel::DecodeFailure> PreviewModel::decode(
    ByteView bytes, [[maybe_unused]] std::optional<std::string_view> typeHint) {
  // The min keeps the view within the data: 10 bytes are probed as 10, while 5000 are probed as
  // 32.
  const auto format = ImageProbe::format(bytes.first(std::min(bytes.size(), kProbeBytes)));
  if (!format) return DecodeFailure{PlimsaError::notAShowablePicture().what()};
  const PictureDecoder::Limits limits{maxStatedSide, maxPixels, maxSide, heldPixels};
  auto outcome = PictureDecoder::decode(bytes, *format, limits);
  switch (outcome.kind) {
    case PictureDecoder::Outcome::Kind::decoded: break;
    case PictureDecoder::Outcome::Kind::unreadable: return DecodeFailure{notShowable()};
    case PictureDecoder::Outcome::Kind::tooLarge:
      return DecodeFailure{PlimsaError::pictureTooLarge(outcome.width, outcome.height).what()};
    case PictureDecoder::Outcome::Kind::failed: return DecodeFailure{"This picture could not be decoded."};
  }
  // Reached only for a decoded outcome, since the other cases return from the switch.
  return Picture{std::move(outcome.bitmap), outcome.width, outcome.height};
}

void PreviewModel::show(const FileRow& file, std::shared_ptr<PreviewSource> engine) {
  // Asking again for the file being loaded or shown changes nothing. After a message the same file
  // passes this test, so a repeated call tries it again.
  if (fileID_.peek() == file.id &&
      (state_.peek().kind == State::Kind::picture || state_.peek().kind == State::Kind::loading)) {
    return;
  }
  // A refusal below cancels the task but leaves it in place, for settle().
  if (task_) task_.cancel();
  if (!engine) {
    clear();
    return;
  }
  // Set before the task starts, because previewTask compares it with its own id and drops the
  // result when they differ.
  fileID_.set(file.id);
  if (auto text = refusal(file, engine->previewMaxBytes())) {
    state_.modify([&](State& state) { state = State::message(std::move(*text)); });
    return;
  }
  state_.modify([&](State& state) { state = State::loading(file.name); });
  task_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), engine = std::move(engine), id = file.id,
                                           work = runtime_.work](CancelToken token) -> Task<void> {
    co_await previewTask(weak, engine, id, work, token);
  });
}

Task<void> PreviewModel::previewTask(std::weak_ptr<PreviewModel> weak, std::shared_ptr<PreviewSource> engine,
                                     std::int64_t id, asio::any_io_executor work, CancelToken token) {
  PreviewImage image;
  std::exception_ptr failure;
  try {
    image = co_await engine->preview(id);
  } catch (...) {
    // Kept and handled below, so a failure passes the same check as a result: a request cancelled
    // or replaced meanwhile shows no message.
    failure = std::current_exception();
  }
  // Both tests are made every time the task is back on the main executor.
  const auto current = [&weak, &token, id]() -> std::shared_ptr<PreviewModel> {
    // The model is locked anew at each check and not held across an await, so a running task does
    // not keep a dropped model alive.
    auto self = weak.lock();
    if (!self || token.cancelled() || self->fileID_.peek() != id) return nullptr;
    return self;
  };
  if (failure) {
    if (const auto self = current()) {
      self->state_.modify([&](State& state) { state = State::message(plimsaMessage(failure)); });
    }
    co_return;
  }
  // Checked before the decoding, so a request that is out of date costs no work on the pool.
  if (!current()) co_return;
  // Taken now, because the data is moved into the decoding lambda below.
  const auto encoded = static_cast<std::int64_t>(image.data.size());
  const std::string hint(ImageProbe::typeIdentifier(image.format));
  // Not cancelled with the task: a decoding once begun runs to its end on the work pool.
  auto decoded = co_await Offload::run(
      [data = std::move(image.data), hint](const Offload::CancelCheck&) { return decode(data, hint); }, {},
      std::move(work));
  const auto self = current();
  if (!self) co_return;
  if (auto* picture = std::get_if<Picture>(&decoded)) {
    self->state_.modify([&](State& state) { state = State::shown(std::move(image.name), std::move(*picture), encoded); });
  } else {
    self->state_.modify([&](State& state) { state = State::message(std::get<DecodeFailure>(decoded).text); });
  }
}

// Leaves state_ as it is; clear() and say() call this first and then replace it. With fileID_
// emptied, a later show() of the same file starts over.
void PreviewModel::stop() {
  if (task_) task_.cancel();
  task_ = {};
  fileID_.set(std::nullopt);
}

void PreviewModel::clear() {
  stop();
  state_.modify([](State& state) { state = State::idle(); });
}

void PreviewModel::say(std::string text) {
  stop();
  state_.modify([&](State& state) { state = State::message(std::move(text)); });
}

Task<void> PreviewModel::settle() {
  // A copy, since show() or stop() may replace task_ while this one is awaited.
  const auto task = task_;
  co_await task.finish();
}

}  // namespace plimsa::ui
