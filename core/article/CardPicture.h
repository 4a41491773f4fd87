// CardPicture: the answer to one card-picture request. CardPictureSettings: the store's
// fixed limits, made from the engine's configuration.
#pragma once

#include <cstdint>
#include <vector>

namespace plimsa {

struct CardPicture {
  enum class Kind {
    image,      // show this JPEG
    noPicture,  // the set has no card picture now; asking again soon gives the same answer
    later,      // nothing now (not allowed to fetch, switched off, paused, busy or cancelled)
  };

  Kind kind = Kind::later;
  std::vector<std::uint8_t> jpeg;  // of an image

  static CardPicture image(std::vector<std::uint8_t> jpeg) { return {Kind::image, std::move(jpeg)}; }
  static CardPicture noPicture() { return {Kind::noPicture, {}}; }
  static CardPicture later() { return {Kind::later, {}}; }

  friend bool operator==(const CardPicture&, const CardPicture&) = default;
};

struct CardPictureSettings {
  std::int64_t maxBytes = 1'572'864;         // largest decoded picture a fetch may produce
  std::int64_t minEncodedBytes = 20'000;     // smallest article total of a candidate file
  std::int64_t maxParts = 4;                 // most parts a candidate may have
  std::int64_t fetches = 2;                  // fetches at once (1 or 2)
  std::int64_t cacheBytes = 268'435'456;     // cache size above which trimming starts
  std::int64_t trimTo = 241'591'905;         // what trimming brings the cache down to
  std::int64_t retryAfter = 86'400;          // seconds before a failed set is tried again
  std::int64_t touchEvery = 3'600;           // least seconds between two last-use updates
  double pauseAfterTrouble = 60.0;           // seconds without new fetches after server trouble
  std::int64_t maxEncodedBytes = 1'622'000;  // largest article total of a candidate file

  // From the engine configuration's cardPictureMaxBytes, cardPictureFetches and
  // cardPictureCacheBytes.
  static CardPictureSettings from(std::int64_t maxBytes, std::int64_t fetches, std::int64_t cacheBytes);

  friend bool operator==(const CardPictureSettings&, const CardPictureSettings&) = default;
};

}  // namespace plimsa
