// Pictures decoded into bitmaps: any bytes as a fetched picture, decoded the ways the
// interface does (a preview fitted into 4,096 pixels, a card picture of at most 1,024). A
// bitmap that is made fits its side, holds no more pixels than its decoding may and its
// stated size keeps the limits; anything else is refused with a sentence, without a crash.
// A decoder that makes more than a decoding may hold (a canvas or frame larger than the
// picture said) shows as one allocation over the target's -malloc_limit_mb (PictureDecoder.flags).
#include <algorithm>
#include <cstdint>
#include <variant>

#include "FuzzInput.h"
#include "core/article/ImageProbe.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace {

void requireSound(const plimsa::Bitmap& bitmap, int side, std::int64_t heldPixels) {
  using plimsa::fuzz::require;
  require(!bitmap.empty(), "a decoded picture has pixels");
  require(std::max(bitmap.width, bitmap.height) <= side, "a bitmap fits its side");
  require(std::int64_t{bitmap.width} * bitmap.height <= heldPixels, "a bitmap holds no more than its decoding may");
  require(bitmap.bytesPerRow >= std::int64_t{bitmap.width} * 4, "a row holds its pixels");
  require(bitmap.bytes() == bitmap.bytesPerRow * bitmap.height, "the cost is bytes per row times height");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const ByteView bytes(data, size);

  const auto preview = ui::PreviewModel::decode(bytes, std::nullopt);
  if (const auto* picture = std::get_if<ui::PreviewModel::Picture>(&preview)) {
    requireSound(picture->image, ui::PreviewModel::maxSide, ui::PreviewModel::heldPixels);
    require(picture->pixelWidth <= ui::PreviewModel::maxStatedSide &&
                picture->pixelHeight <= ui::PreviewModel::maxStatedSide &&
                picture->pixelWidth * picture->pixelHeight <= ui::PreviewModel::maxPixels,
            "a previewed picture states a size within the limits");
  } else {
    require(!std::get<ui::PreviewModel::DecodeFailure>(preview).text.empty(), "a refusal has its sentence");
  }

  if (const auto card = ui::ThumbnailModel::decodeCardPicture(bytes)) {
    requireSound(*card, ui::ThumbnailModel::maxSide, std::int64_t{ui::ThumbnailModel::maxSide} * ui::ThumbnailModel::maxSide);
    require(ImageProbe::format(bytes) == ImageProbe::Format::jpeg, "a card picture is a JPEG");
  }
  return 0;
}
