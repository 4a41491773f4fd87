// SmallPosts: a made-up group of many small posts, as busy binary groups hold them: sets of
// 1 to 20 files, most files of one to a few parts, subjects in the forms posters use (archive
// sets with a par2 index, pictures, music, episodes, text posts), a few posters posting at
// once with their articles interleaved. Pure and deterministic: the same regions give the
// same overview line for a number on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"

namespace plimsa::testsupport {

class SmallPosts {
 public:
  struct Post {
    std::uint8_t form = 0;  // 0 archive set, 1 pictures, 2 music, 3 episode, 4 text
    std::uint8_t poster = 0;
    std::uint16_t files = 1;
    std::uint16_t parts = 1;  // of every file but a set's par2 files (one part each)
  };
  // One article of a post: its file (1 ... files) and part (1 ... parts).
  struct Slot {
    std::uint32_t post = 0;  // in its pattern
    std::uint16_t file = 0;
    std::uint16_t part = 0;
  };
  // Posts of one run of numbers, in posting order.
  struct Pattern {
    std::vector<Post> posts;
    std::vector<Slot> slots;
  };
  // Numbers first ... first + count - 1 served from a pattern: its slots in turn, again and
  // again (each cycle posts new posts), or the slots `order` names once, in that order.
  struct Region {
    std::int64_t first = 0;
    std::int64_t count = 0;
    const Pattern* pattern = nullptr;
    std::vector<std::uint32_t> order;
    std::uint64_t idBase = 0;  // post ids: idBase + cycle * posts + post; ids make the subjects
  };

  // About `length` articles of posts made from `seed`; every post begun is posted whole.
  static Pattern pattern(std::uint64_t seed, std::int64_t length);
  // The same, made once per process (patterns are shared by the groups made from them).
  static const Pattern& shared(std::uint64_t seed, std::int64_t length);
  // The parts of a file after its first one (the second half of the files of a post of
  // one-part files), as `later`, and the rest as `early`: slots of `pattern`, each in order.
  static void splitLater(const Pattern& pattern, std::vector<std::uint32_t>& early, std::vector<std::uint32_t>& later);
  static std::uint16_t partsOf(const Post& post, std::uint16_t file);

  void add(Region region) { regions_.push_back(std::move(region)); }
  std::int64_t high() const { return regions_.back().first + regions_.back().count - 1; }

  // The overview line of article `n`; none outside the regions.
  std::optional<Bytes> line(std::int64_t n) const;
  // The group served from `low` on.
  FakeNNTPServer::Group group(std::string name, std::int64_t low = 1) const;

 private:
  std::vector<Region> regions_;
};

}  // namespace plimsa::testsupport
