/*
 * Collects posts in memory and hands them to a server in one step. Files and raw posts end up in
 * the same article list and draw on the same running number and message-id counter, so the order
 * of calls decides both. Installing copies the state of that moment; posts added later reach the
 * server only through another install.
 */
#include "testsupport/SyntheticGroup.h"

#include "core/base/text/Decimal.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

#include <memory>

namespace plimsa::testsupport {

namespace {

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx), so a two-byte "é" counts
// once.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

SyntheticGroup::SyntheticGroup(std::string name, std::int64_t firstArticle)
    : name_(std::move(name)), next_(firstArticle) {}

// The counter alone makes ids differ within a group. The first id for a name of 8 characters with
// next_ at 100 starts "part1$8x100@".
std::string SyntheticGroup::newMessageID() {
  ++midCounter_;
  return "part" + decimal(midCounter_) + "$" + decimal(characterCount(name_)) +
         "x" + decimal(next_) + "@" + messageIDDomain;
}

std::map<std::int64_t, std::string> SyntheticGroup::addFile(
    const std::string& fileName, ByteView data, std::size_t partSize, const std::string& poster,
    std::int64_t date, const std::set<std::int64_t>& skip,
    const std::optional<std::vector<std::int64_t>>& order, std::int64_t secondsPerPart,
    const std::function<std::string(std::int64_t, std::int64_t)>& subject) {
  const auto bodies = YEncEncoder::encode(data, fileName, partSize, 128);
  const auto parts = static_cast<std::int64_t>(bodies.size());
  std::vector<std::int64_t> sequence;
  if (order) {
    sequence = *order;
  } else {
    for (std::int64_t part = 1; part <= parts; ++part) sequence.push_back(part);
  }
  std::map<std::int64_t, std::string> ids;
  for (std::int64_t part : sequence) {
    // Parts left out here use up no article number, so they leave no gap in the numbering.
    if (part < 1 || part > parts || skip.contains(part)) continue;
    const Bytes& body = bodies[static_cast<std::size_t>(part - 1)];
    const std::string title = subject ? subject(part, parts) : fileName;
    // Must run before next_ advances, so that the id carries the article's own number.
    std::string messageID = newMessageID();
    const std::int64_t number = next_++;
    Article article;
    article.number = number;
    article.overview = Synthetic::overviewLine(number, asBytes(title), asBytes(poster),
                                               date + part * secondsPerPart, messageID,
                                               static_cast<std::int64_t>(body.size()), "");
    article.messageID = messageID;
    // Copied rather than moved, because `order` may name a part twice. Each repeat becomes a post
    // of its own, and the result map keeps the last id.
    article.body = body;
    articles_.push_back(std::move(article));
    ids[part] = std::move(messageID);
  }
  return ids;
}

std::string SyntheticGroup::addRaw(ByteView subject, ByteView from, std::int64_t date,
                                   std::int64_t bytes, std::optional<std::string> messageID,
                                   std::optional<Bytes> body, std::optional<std::int64_t> number,
                                   const std::string& references) {
  // A supplied id leaves the counter alone. A generated one contains next_, even when `number` is
  // given.
  std::string id = messageID ? std::move(*messageID) : newMessageID();
  std::int64_t assigned = 0;
  if (number) assigned = *number;
  else assigned = next_++;
  Article article;
  article.number = assigned;
  article.overview = Synthetic::overviewLine(assigned, subject, from, date, id, bytes, references);
  article.messageID = id;
  article.body = std::move(body);
  articles_.push_back(std::move(article));
  return id;
}

void SyntheticGroup::install(FakeNNTPServer& server) const {
  // Keyed by number, so posts may come in any order and low and high are still the extremes. When
  // two articles share a number, the later overview line replaces the earlier.
  auto lines = std::make_shared<std::map<std::int64_t, Bytes>>();
  for (const auto& article : articles_) {
    (*lines)[article.number] = article.overview;
    if (article.body) server.addArticle(article.messageID, *article.body);
  }
  FakeNNTPServer::Group group;
  group.name = name_;
  // An empty group gets low 1 and high 0, a range without numbers.
  group.low = lines->empty() ? 1 : lines->begin()->first;
  group.high = lines->empty() ? 0 : lines->rbegin()->first;
  // Shares ownership of the map, so the lines outlive this object and copies of the function do
  // not duplicate them.
  group.overview = [lines = std::shared_ptr<const std::map<std::int64_t, Bytes>>(lines)](
                       std::int64_t number) -> std::optional<Bytes> {
    auto found = lines->find(number);
    if (found == lines->end()) return std::nullopt;
    return found->second;
  };
  server.addGroup(std::move(group));
}

}  // namespace plimsa::testsupport
