// ArticleStandIn: the engine's article questions answered from articles the test lays out.
// References are made from the source (set 42 reads the article "s42@test", file 7 "f7@test",
// a text post its own message-id), reads may be held back, and every call is counted.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/base/PlimsaError.h"
#include "core/net/door/DoorError.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/reader/ArticleSource.h"

namespace plimsa::ui::test {

// An article with the given head lines ("Subject: Hello", ...) and body.
inline ArticleSource::Bytes article(const std::vector<std::string>& head, const std::string& body) {
  std::string text;
  for (const auto& line : head) text += line + "\r\n";
  text += "\r\n" + body;
  return ArticleSource::Bytes(text.begin(), text.end());
}

class ArticleStandIn final : public ArticleSource {
 public:
  // The bytes each reference states, by message-id; 100 when not given.
  std::map<std::string, std::int64_t> stated;
  // The articles the server has, by message-id.
  std::map<std::string, Bytes> articles;
  // Message-ids the engine's cache holds.
  std::set<std::string> cached;
  // Sets and files whose first part is not stored.
  std::set<std::int64_t> unstored;
  std::exception_ptr refFailure;
  std::exception_ptr readFailure;
  std::optional<ArticleThread> threadAnswer;  // none: the lookup fails
  ServerConfig server = ServerConfig("main", "Main News", ServerKind::direct, "news.example.com", 119, false, "", 4,
                                     true);

  HeldCalls held;
  int refs = 0;
  int reads = 0;
  int threads = 0;

  Task<std::optional<ArticleRef>> articleRef(std::int64_t set) override {
    co_return co_await reference("s", set);
  }
  Task<std::optional<ArticleRef>> articleRef(FileRow file) override { co_return co_await reference("f", file.id); }
  Task<ArticleRef> articleRef(TextPost post, std::int64_t group) override {
    ++refs;
    co_return ArticleRef(group, "alt.talk", post.artnum, post.messageID, post.bytes, post.subject);
  }
  std::shared_ptr<const Bytes> cachedArticle(const ArticleRef& ref) const override {
    if (!cached.count(ref.messageID)) return nullptr;
    const auto it = articles.find(ref.messageID);
    return std::make_shared<const Bytes>(it == articles.end() ? Bytes{} : it->second);
  }
  Task<Bytes> readArticle(ArticleRef ref, CancelToken) override {
    ++reads;
    co_await held.pass();
    if (readFailure) std::rethrow_exception(readFailure);
    const auto it = articles.find(ref.messageID);
    if (it == articles.end()) throw DoorError::noSuchArticle();
    co_return it->second;
  }
  Task<ArticleThread> thread(TextPost, std::int64_t) override {
    ++threads;
    if (!threadAnswer) throw PlimsaError::invalid("The library could not be read.");
    co_return *threadAnswer;
  }
  const ServerConfig* mainServer() const override { return &server; }

 private:
  Task<std::optional<ArticleRef>> reference(const std::string& prefix, std::int64_t id) {
    ++refs;
    if (refFailure) std::rethrow_exception(refFailure);
    if (unstored.count(id)) co_return std::nullopt;
    const std::string messageID = prefix + std::to_string(id) + "@test";
    const auto bytes = stated.count(messageID) ? stated.at(messageID) : 100;
    co_return ArticleRef(1, "alt.test", id, messageID, bytes, "label");
  }
};

}  // namespace plimsa::ui::test
