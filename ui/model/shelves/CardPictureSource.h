// CardPictureSource: the one question the card-picture model asks of the engine.
#pragma once

#include <cstdint>

#include "core/article/CardPicture.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

class CardPictureSource {
 public:
  virtual ~CardPictureSource() = default;
  // The set's card picture: the stored JPEG, one fetched now when `allowFetch` and the
  // engine's own fetching allow it, no picture, or later. Never throws.
  virtual Task<CardPicture> cardPicture(std::int64_t set, bool allowFetch) = 0;
};

}  // namespace plimsa::ui
