/*
 * Lays out interleaved posts as a reusable pattern of article slots, then computes an article's
 * overview line from its number. pattern() draws posts and slots from a seeded mixer, and shared()
 * keeps the results for the whole process, so that regions can point at them. line() finds the
 * region of a number, takes a slot from it and derives a post id, from which the subject, poster
 * address and size follow. Regions must be added before high() or group() is called, since both
 * read the last one. The group calls back into this object, which must outlive it.
 */
#include "testsupport/SmallPosts.h"

#include "core/base/text/Decimal.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace plimsa::testsupport {

namespace {

constexpr std::int64_t kStartDate = 1'700'000'000;
constexpr const char* kPosterDomain = "posters.veldrian.invalid";

// Wrapping unsigned arithmetic that spreads nearby inputs over all 64 bits, so the consecutive
// counters of pattern() give draws that look unrelated.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// One hash decides the whole post; the shifts take different bits for each property, so that form,
// file count and part count vary separately. One hash in 20 makes a text post, which keeps the
// defaults of one file and one part.
SmallPosts::Post makePost(std::uint64_t h, std::uint8_t poster) {
  SmallPosts::Post p;
  p.poster = poster;
  if (h % 20 == 0) {
    p.form = 4;
    return p;
  }
  p.form = static_cast<std::uint8_t>((h >> 8) % 4);
  // Half the posts have one file, the others 2 to 20.
  p.files = (h >> 16) % 2 == 0 ? 1 : static_cast<std::uint16_t>(2 + (h >> 20) % 19);
  const std::uint64_t size = (h >> 28) % 10;
  // Of ten values, six give one part, three give 2 to 4 and one gives 5 to 12. Pictures are then
  // held to at most 2.
  p.parts = size < 6 ? 1 : size < 9 ? static_cast<std::uint16_t>(2 + (h >> 32) % 3) : static_cast<std::uint16_t>(5 + (h >> 36) % 8);
  if (p.form == 1) p.parts = std::min<std::uint16_t>(p.parts, 2);
  return p;
}

// The subject of one article of post `id` (unique in the group).
std::string subjectOf(const SmallPosts::Post& post, std::uint64_t id, std::uint16_t file, std::uint16_t part) {
  // The id is part of each form's subject, which keeps posts with different ids apart.
  const std::string name = decimal(id);
  const std::string fileCounter = "[" + paddedDecimal(file, 2) + "/" + paddedDecimal(post.files, 2) + "]";
  const std::string partCounter =
      "yEnc (" + decimal(part) + "/" + decimal(SmallPosts::partsOf(post, file)) + ")";
  switch (post.form) {
    case 0: {
      const std::string base = "Holiday.Photos." + name;
      // The par2 condition must match the one in partsOf(). For id 7 with three files of two
      // parts, file 1 is "Holiday.Photos.7.part01.rar" with (1/2), and file 3 is
      // "Holiday.Photos.7.par2" with (1/1). A set of two files has no par2 file.
      const std::string fileName = post.files == 1 ? base + ".rar"
                                   : post.files >= 3 && file == post.files
                                       ? base + ".par2"
                                       : base + ".part" + paddedDecimal(file, 2) + ".rar";
      if (post.files == 1) return base + " - \"" + fileName + "\" " + partCounter;
      return base + " " + fileCounter + " - \"" + fileName + "\" " + partCounter;
    }
    case 1:
      if (post.files == 1) return "\"IMG_" + name + ".jpg\" " + partCounter;
      return fileCounter + " - \"IMG_" + name + "_" + paddedDecimal(file, 2) + ".jpg\" " + partCounter;
    case 2:
      return "Artist " + name + " - Album (2019) - " + fileCounter + " - \"" + paddedDecimal(file, 2) + " - Track " +
             decimal(file) + ".mp3\" " + partCounter + " " + decimal(9000000 + id % 1000000) + " bytes";
    case 3:
      return "[" + name + "]-[FULL]-[#a.b.teevee@EFNet]-[ Show." + name + ".S01E" + paddedDecimal(id % 24 + 1, 2) +
             ".720p.HDTV.x264-GRP ]-" + fileCounter + " - \"show." + name + ".r" + paddedDecimal(file, 2) + "\" " + partCounter;
    default:
      return "Re: who has the holiday photos " + name + "?";
  }
}

}  // namespace

std::uint16_t SmallPosts::partsOf(const Post& post, std::uint16_t file) {
  // An archive set's last file is its par2 index, of one part.
  return post.form == 0 && post.files >= 3 && file == post.files ? 1 : post.parts;
}

// Each draw picks one of six posters: an idle one begins a post, a busy one adds its next article,
// which interleaves the posts. Once `length` slots exist no post begins, but open ones run to
// their end, so the result can be longer than asked. A length of 0 or less gives an empty pattern.
SmallPosts::Pattern SmallPosts::pattern(std::uint64_t seed, std::int64_t length) {
  constexpr int kPosters = 6;
  Pattern out;
  struct Stream {
    std::uint32_t post = 0;
    std::uint16_t file = 1;
    std::uint16_t part = 1;
    bool busy = false;
  };
  std::array<Stream, kPosters> streams{};
  std::uint64_t draws = seed;
  bool starting = true;
  while (true) {
    if (static_cast<std::int64_t>(out.slots.size()) >= length) starting = false;
    bool anyBusy = false;
    for (const Stream& s : streams) anyBusy = anyBusy || s.busy;
    if (!starting && !anyBusy) break;
    const std::uint64_t h = mix(++draws);
    Stream& s = streams[h % kPosters];
    if (!s.busy) {
      if (!starting) continue;
      s.post = static_cast<std::uint32_t>(out.posts.size());
      // h is mixed again because it has already chosen the poster; used directly, h % 6 and the h
      // % 20 in makePost() would be linked. The poster number is the stream's place in the array.
      out.posts.push_back(makePost(mix(h), static_cast<std::uint8_t>(&s - streams.data())));
      s.file = 1;
      s.part = 1;
      s.busy = true;
    }
    const Post& post = out.posts[s.post];
    out.slots.push_back({s.post, s.file, s.part});
    // The part limit is read for the current file before the file number moves on. Two files of
    // two parts give 1/1, 1/2, 2/1, 2/2, and then the poster is idle.
    if (++s.part > partsOf(post, s.file)) {
      s.part = 1;
      if (++s.file > post.files) s.busy = false;
    }
  }
  return out;
}

// The lock is held while a pattern is made, so two callers with the same key cannot both make it.
// Entries are not removed, which keeps returned references valid. If making one throws, its slot
// stays null and the next call tries again.
const SmallPosts::Pattern& SmallPosts::shared(std::uint64_t seed, std::int64_t length) {
  static std::mutex guard;
  static std::map<std::pair<std::uint64_t, std::int64_t>, std::unique_ptr<Pattern>> made;
  const std::lock_guard lock(guard);
  auto& slot = made[{seed, length}];
  if (!slot) slot = std::make_unique<Pattern>(pattern(seed, length));
  return *slot;
}

void SmallPosts::splitLater(const Pattern& pattern, std::vector<std::uint32_t>& early,
                            std::vector<std::uint32_t>& later) {
  for (std::size_t i = 0; i < pattern.slots.size(); ++i) {
    const Slot& s = pattern.slots[i];
    const Post& post = pattern.posts[s.post];
    // A file of several parts gives its part 1 to `early`. One-part files are split by number: of
    // five, files 1 and 2 are early and 3 to 5 later. A lone one-part file goes to `later`, unless
    // it is a text post. Both vectors are appended to, not cleared.
    const bool first = partsOf(post, s.file) > 1 ? s.part == 1 : 2 * s.file <= post.files;
    (first || post.form == 4 ? early : later).push_back(static_cast<std::uint32_t>(i));
  }
}

std::optional<Bytes> SmallPosts::line(std::int64_t n) const {
  // Regions are tried in the order they were added, so the first one wins where two overlap.
  for (const Region& r : regions_) {
    if (n < r.first || n >= r.first + r.count) continue;
    const std::int64_t at = n - r.first;
    std::int64_t cycle = 0;
    std::size_t slotIndex = 0;
    // `order` must hold at least `count` entries, each a valid slot index. Without it the pattern
    // repeats and needs at least one slot: with 1,000 slots, offset 2,345 is slot 345 of cycle 2.
    if (!r.order.empty()) {
      slotIndex = r.order[static_cast<std::size_t>(at)];
    } else {
      const auto length = static_cast<std::int64_t>(r.pattern->slots.size());
      cycle = at / length;
      slotIndex = static_cast<std::size_t>(at % length);
    }
    const Slot& slot = r.pattern->slots[slotIndex];
    const Post& post = r.pattern->posts[slot.post];
    // Each cycle moves the ids on by the number of posts: post 3 in cycle 2 of a 150-post pattern
    // is idBase + 303. Regions need idBase values far enough apart, or their posts share subjects.
    const std::uint64_t id = r.idBase + static_cast<std::uint64_t>(cycle) * r.pattern->posts.size() + slot.post;
    const std::string subject = subjectOf(post, id, slot.file, slot.part);
    const std::string poster = "poster" + decimal(post.poster) + "." + decimal(id % 5) + "@" +
                               kPosterDomain + " (Poster " + decimal(post.poster) + ")";
    // The size comes from the id, not the article number, so all articles of a post state the same
    // one: 1,800 to 2,699 for text, 380,000 to 679,999 otherwise.
    const std::int64_t bytes = post.form == 4 ? 1800 + static_cast<std::int64_t>(id % 900)
                                              : 380'000 + static_cast<std::int64_t>(mix(id) % 300'000);
    return Synthetic::overviewLine(n, asBytes(subject), asBytes(poster), kStartDate + n,
                                   "p" + decimal(n) + "@later.veldrian.invalid", bytes, "");
  }
  return std::nullopt;
}

// `high` is fixed here, so a region added later lies outside the range this group states. At least
// one region must exist.
FakeNNTPServer::Group SmallPosts::group(std::string name, std::int64_t low) const {
  FakeNNTPServer::Group g;
  g.name = std::move(name);
  g.low = low;
  g.high = high();
  g.overview = [this](std::int64_t n) { return line(n); };
  return g;
}

}  // namespace plimsa::testsupport
