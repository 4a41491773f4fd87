// SyntheticGroup: a made-up newsgroup built post by post (whole files cut into yEnc parts,
// or single raw posts), each post with its number, message-id and overview line, installed
// into a FakeNNTPServer as one group whose bodies the server answers.
#pragma once

#include "core/base/text/Utf8.h"
#include "testsupport/FakeNNTPServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plimsa::testsupport {

class SyntheticGroup {
 public:
  struct Article {
    std::int64_t number = 0;
    Bytes overview;  // without line end
    std::string messageID;  // without angle brackets
    std::optional<Bytes> body;  // as the server sends it, before dot-stuffing
    bool operator==(const Article&) const = default;
  };

  // The domain of every message-id a group makes.
  static constexpr const char* messageIDDomain = "groups.veldrian.invalid";

  SyntheticGroup(std::string name, std::int64_t firstArticle);

  const std::string& name() const { return name_; }
  const std::vector<Article>& articles() const { return articles_; }
  std::int64_t next() const { return next_; }

  // "part<counter>$<name length>x<next>@domain"; does not change next().
  std::string newMessageID();

  // Adds one file as yEnc posts of `partSize` bytes (lines of 128). Parts in `skip` are left
  // out; `order` gives the order of posting (part numbers outside 1...parts are ignored).
  // Dates follow the part number: date + part * secondsPerPart. Result: part -> message-id.
  std::map<std::int64_t, std::string> addFile(
      const std::string& fileName, ByteView data, std::size_t partSize,
      const std::string& poster, std::int64_t date, const std::set<std::int64_t>& skip,
      const std::optional<std::vector<std::int64_t>>& order, std::int64_t secondsPerPart,
      const std::function<std::string(std::int64_t part, std::int64_t parts)>& subject);

  // Adds one post given by its fields; a given number leaves next() unchanged. Result: the
  // message-id used.
  std::string addRaw(ByteView subject, ByteView from, std::int64_t date, std::int64_t bytes,
                     std::optional<std::string> messageID = std::nullopt,
                     std::optional<Bytes> body = std::nullopt,
                     std::optional<std::int64_t> number = std::nullopt,
                     const std::string& references = {});

  // Installs the group (and its bodies) into the server, replacing an earlier group of the
  // same name in place.
  void install(FakeNNTPServer& server) const;

 private:
  std::string name_;
  std::vector<Article> articles_;
  std::int64_t next_;
  std::int64_t midCounter_ = 0;
};

}  // namespace plimsa::testsupport
