// ReaderModel: the article pane. Given a set, a file or a text post of a group, it finds the
// article that holds it, fetches the article through the engine (asking first above 1 MiB,
// unless the engine's cache holds it or the user agreed before), decodes it and builds its
// styled text on the work pool, in one of three modes (body, all headers, raw source), and
// for a text post looks up its thread. It tells the pane which phase it is in, with the
// exact sentence to show.
//
// Confined to the main executor. Every request carries the generation it started with; an
// open or a close raises it, so a step whose generation is no longer the model's drops its
// result without touching anything: the last open or close always wins. Held by a
// shared_ptr (make).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/article/ArticleRef.h"
#include "core/article/DecodedArticle.h"
#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"
#include "core/db/SetRecords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/reader/ArticleSource.h"
#include "ui/model/reader/StyledText.h"

namespace plimsa::ui {

class ReaderModel : public std::enable_shared_from_this<ReaderModel> {
 public:
  // Articles stating more bytes than this are fetched only when the user asks.
  static constexpr std::int64_t askAbove = 1'048'576;

  // What the pane shows: a set, a file, or a text post of a group.
  struct Source {
    enum class Case { set, file, text };
    Case which = Case::set;
    SetRow set;
    FileRow file;
    TextPost post;
    std::int64_t group = 0;  // of a text post

    static Source ofSet(SetRow set);
    static Source ofFile(FileRow file);
    static Source ofText(TextPost post, std::int64_t group);

    // "s42", "f7", "t3:1001": tells callers whether a source is the one already open.
    std::string identity() const;
    std::string title() const;
    std::int64_t wholeBytes() const;
    // The detail lines: "From" (when there is a poster), "Date" (when there is a date),
    // "Size"; dates in the calendar and locale given, or the computer's.
    std::vector<ArticleHeader> details(const DateCalendar& calendar, std::string_view locale) const;
    std::vector<ArticleHeader> details() const;

    friend bool operator==(const Source& a, const Source& b);
  };

  struct Phase {
    enum class Kind { idle, loading, ask, failed, shown, gone };
    Kind kind = Kind::idle;
    std::int64_t size = 0;  // ask: the article's bytes
    std::string text;       // failed: the sentence to show

    static Phase idle() { return {}; }
    static Phase loading() { return {Kind::loading, 0, {}}; }
    static Phase ask(std::int64_t bytes) { return {Kind::ask, bytes, {}}; }
    static Phase failed(std::string sentence) { return {Kind::failed, 0, std::move(sentence)}; }
    static Phase shown() { return {Kind::shown, 0, {}}; }
    static Phase gone() { return {Kind::gone, 0, {}}; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  static constexpr const char* notStored = "This post cannot be read: its first part is not in the stored headers.";

  static std::shared_ptr<ReaderModel> make(ModelRuntime runtime);
  explicit ReaderModel(ModelRuntime runtime);
  ReaderModel(const ReaderModel&) = delete;
  ReaderModel& operator=(const ReaderModel&) = delete;

  // ---- Observed.
  bool isOpen() const { return isOpen_.get(); }
  const std::optional<Source>& source() const { return source_.get(); }
  const Phase& phase() const { return phase_.get(); }
  const std::optional<ArticleThread>& thread() const { return thread_.get(); }
  // Raised every time the text is replaced; views watch it, then read text().
  std::int64_t textRevision() const { return textRevision_.get(); }
  bool showAllHeaders() const { return showAllHeaders_.get(); }
  bool showRaw() const { return showRaw_.get(); }
  // "From", "Date", "Subject", "Newsgroups": those the article has, in that order.
  const std::vector<ArticleHeader>& shortHeaders() const { return short_.get(); }
  const std::vector<ArticleBinary>& files() const { return files_.get(); }

  // ---- Not observed.
  const StyledText& text() const noexcept { return text_; }
  const std::shared_ptr<const DecodedArticle>& article() const noexcept { return article_; }
  // The article's subject when it has one, else the source's title; "" with nothing open.
  std::string title() const;

  // Shows the source; always a new request, even for the source already shown.
  Task<void> open(Source source, std::shared_ptr<ArticleSource> engine);
  void close();
  // The user's answer to the question: fetch the large article after all.
  Task<void> loadAnyway();
  // Opens the current source again.
  Task<void> retry();
  // Switch the mode and build the text again; the two are never on together.
  Task<void> setShowAllHeaders(bool on);
  Task<void> setShowRaw(bool on);

 private:
  // Whether opening `source` has to ask the server: not while the reader is asking for that
  // very post, nor after the server said it does not have it.
  bool asksAgain(const Source& source, const std::shared_ptr<ArticleSource>& engine) const;
  Task<void> load(ArticleRef ref, std::shared_ptr<ArticleSource> engine, std::int64_t generation);
  Task<void> render(std::int64_t generation);
  void replaceText(StyledText text);

  ModelRuntime runtime_;
  Observed<bool> isOpen_{false};
  Observed<std::optional<Source>> source_;
  Observed<Phase> phase_;
  std::shared_ptr<const DecodedArticle> article_;
  Observed<std::optional<ArticleThread>> thread_;
  StyledText text_;
  Observed<std::int64_t> textRevision_{0};
  Observed<bool> showAllHeaders_{false};
  Observed<bool> showRaw_{false};
  Observed<std::vector<ArticleHeader>> short_;
  Observed<std::vector<ArticleBinary>> files_;
  std::shared_ptr<ArticleSource> engine_;
  std::optional<ArticleRef> ref_;
  std::int64_t generation_ = 0;
  // The generation of the open underway, 0 when none is.
  std::int64_t asking_ = 0;
  std::unordered_set<ArticleRef> allowed_;
};

}  // namespace plimsa::ui
