// BeachGroup: one small group on the built-in news server for tests that go every way a user
// goes with a group: added, fetched, updated, a text post read, a picture previewed and
// downloaded. Its five posts, numbered 1 to 5: the first two parts of a picture posted in
// three yEnc parts, a text post, the picture's last part and a second text post. The server
// first carries the first three; an update then finds the other two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa::test {

struct BeachGroup {
  using Bytes = testsupport::Bytes;

  static constexpr const char* name = "alt.binaries.veldrian.beach";
  static constexpr const char* pictureName = "beach.png";
  static constexpr std::int64_t postedAt = 1790000000;
  static constexpr std::int64_t firstServed = 3;
  static constexpr std::int64_t allPosts = 5;

  struct Post {
    std::string messageID;  // without angle brackets
    std::string subject;
    Bytes bytes;  // a part's body, or a text post's whole article
    bool text = false;
  };

  // A noise picture large enough to take three parts.
  Bytes picture = testsupport::Synthetic::png(160, 120, 7);
  std::vector<Bytes> parts = testsupport::YEncEncoder::encode(picture, pictureName, 20000, 128);

  static std::string noteID(int note) { return "note" + std::to_string(note) + "@beach.invalid"; }
  static std::string noteSubject(int note) { return "Notes from the beach, day " + std::to_string(note); }
  // The whole article of a text post, as the server sends it.
  static Bytes noteSource(int note) {
    const std::string text = "From: Writer <writer@beach.invalid>\r\nNewsgroups: " + std::string(name) +
                             "\r\nSubject: " + noteSubject(note) + "\r\nMessage-ID: <" + noteID(note) +
                             ">\r\n\r\nThe water was warm on day " + std::to_string(note) + ".\r\n";
    return Bytes(text.begin(), text.end());
  }

  // The posts by number, from 1.
  std::vector<Post> posts() const {
    const auto part = [&](std::size_t n) {
      return Post{"beach." + std::to_string(n) + "@beach.invalid",
                  "Beach [1/1] - \"" + std::string(pictureName) + "\" yEnc (" + std::to_string(n) + "/" +
                      std::to_string(parts.size()) + ")",
                  parts.at(n - 1), false};
    };
    const auto note = [](int n) { return Post{noteID(n), noteSubject(n), noteSource(n), true}; };
    return {part(1), part(2), note(1), part(3), note(2)};
  }

  // The group with its first `count` posts, and their articles.
  void serve(testsupport::FakeNNTPServer& news, std::int64_t count) const {
    const auto all = posts();
    for (std::int64_t n = 1; n <= count; ++n) {
      const Post& post = all.at(static_cast<std::size_t>(n - 1));
      if (post.text) news.addArticleSource(post.messageID, post.bytes, std::string(name), n);
      else news.addArticle(post.messageID, post.bytes);
    }
    testsupport::FakeNNTPServer::Group group;
    group.name = name;
    group.low = 1;
    group.high = count;
    group.overview = [all, count](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > count) return std::nullopt;
      const Post& post = all.at(static_cast<std::size_t>(n - 1));
      const std::string poster = "Poster <poster@beach.invalid>";
      return testsupport::Synthetic::overviewLine(n, Bytes(post.subject.begin(), post.subject.end()),
                                                  Bytes(poster.begin(), poster.end()), postedAt + n, post.messageID,
                                                  static_cast<std::int64_t>(post.bytes.size()), "");
    };
    news.addGroup(std::move(group));
  }
};

}  // namespace plimsa::test
