/*
 * Takes a source from open to finished text: open clears the pane and asks the engine which
 * article holds the source, load fetches and decodes that article, and render builds the text for
 * the chosen mode. A large article stops after the first step in the ask phase, and loadAnyway
 * picks up from there. The generation is compared again after the awaits, because an open or close
 * may have run meanwhile. The mode setters go straight to render and reuse the decoded article, so
 * switching modes fetches nothing.
 */
#include "ui/model/reader/ReaderModel.h"

#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleWords.h"
#include "core/article/ServerWalk.h"
#include "core/base/Error.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/reader/ArticleText.h"

namespace plimsa::ui {
namespace {

}  // namespace

ReaderModel::Source ReaderModel::Source::ofSet(SetRow set) {
  Source source;
  source.which = Case::set;
  source.set = std::move(set);
  return source;
}

ReaderModel::Source ReaderModel::Source::ofFile(FileRow file) {
  Source source;
  source.which = Case::file;
  source.file = std::move(file);
  return source;
}

ReaderModel::Source ReaderModel::Source::ofText(TextPost post, std::int64_t group) {
  Source source;
  source.which = Case::text;
  source.post = std::move(post);
  source.group = group;
  return source;
}

bool operator==(const ReaderModel::Source& a, const ReaderModel::Source& b) {
  // Only the members of the case in use count; whatever the other members hold does not make two
  // sources differ.
  if (a.which != b.which) return false;
  switch (a.which) {
    case ReaderModel::Source::Case::set: return a.set == b.set;
    case ReaderModel::Source::Case::file: return a.file == b.file;
    case ReaderModel::Source::Case::text: return a.post == b.post && a.group == b.group;
  }
  return false;
}

// The letter keeps a set and a file with the same number apart. A text post needs its group as
// well as its article number.
std::string ReaderModel::Source::identity() const {
  switch (which) {
    case Case::set: return "s" + decimal(set.id);
    case Case::file: return "f" + decimal(file.id);
    case Case::text: return "t" + decimal(group) + ":" + decimal(post.artnum);
  }
  return {};
}

std::string ReaderModel::Source::title() const {
  switch (which) {
    case Case::set: return set.name;
    case Case::file: return file.name;
    case Case::text: return post.subject;
  }
  return {};
}

std::int64_t ReaderModel::Source::wholeBytes() const {
  switch (which) {
    case Case::set: return set.bytes;
    case Case::file: return file.bytes;
    case Case::text: return post.bytes;
  }
  return 0;
}

std::vector<ArticleHeader> ReaderModel::Source::details(const DateCalendar& calendar, std::string_view locale) const {
  const std::string& poster = which == Case::set ? set.poster : which == Case::file ? file.poster : post.poster;
  const std::int64_t date = which == Case::set ? set.dateMax : which == Case::file ? file.dateMax : post.date;
  std::vector<ArticleHeader> lines;
  if (!poster.empty()) lines.push_back({"From", poster});
  // A date of 0 or below counts as unknown and gets no line.
  if (date > 0) lines.push_back({"Date", dateTimeText(date, calendar, locale)});
  lines.push_back({"Size", ArticleWords::size(wholeBytes())});
  return lines;
}

std::vector<ArticleHeader> ReaderModel::Source::details() const {
  return details(DateCalendar::current(), interfaceLocale());
}

std::shared_ptr<ReaderModel> ReaderModel::make(ModelRuntime runtime) {
  return std::make_shared<ReaderModel>(std::move(runtime));
}

ReaderModel::ReaderModel(ModelRuntime runtime) : runtime_(std::move(runtime)) {}

std::string ReaderModel::title() const {
  if (article_) {
    if (const auto subject = article_->value("Subject"); subject && !subject->empty()) return *subject;
  }
  const auto& source = source_.peek();
  return source ? source->title() : std::string();
}

void ReaderModel::replaceText(StyledText text) {
  // The text is replaced before the revision rises, so a watcher that then reads text() finds the
  // new one.
  text_ = std::move(text);
  textRevision_.set(textRevision_.peek() + 1);
}

// A closed reader, another engine or another source always asks. For the same source, a running
// open (asking_ not 0) or the gone phase says no, while a failed or shown article may be asked for
// again.
bool ReaderModel::asksAgain(const Source& source, const std::shared_ptr<ArticleSource>& engine) const {
  const auto& shown = source_.peek();
  if (!isOpen_.peek() || engine != engine_ || !shown || shown->identity() != source.identity()) return true;
  return asking_ == 0 && phase_.peek().kind != Phase::Kind::gone;
}

Task<void> ReaderModel::open(Source source, std::shared_ptr<ArticleSource> engine) {
  const auto self = shared_from_this();
  // The article being asked for already, or one the server said it does not have, is not
  // asked for again: a second open of the same post (the reader following the selection,
  // then a double click on it; Return pressed twice) would only repeat the server's answer.
  if (!asksAgain(source, engine)) co_return;
  const std::int64_t g = ++generation_;
  asking_ = g;
  struct Asked {
    ReaderModel& reader;
    std::int64_t g;
    // Runs on every way out of open, exceptions included. The comparison protects a newer open: if
    // open 5 ends after open 6 began, asking_ is 6 and stays so. It is declared after self, so the
    // model still lives when this runs.
    ~Asked() {
      if (reader.asking_ == g) reader.asking_ = 0;
    }
  } asked{*this, g};
  engine_ = engine;
  source_.set(source);
  isOpen_.set(true);
  // What belonged to the previous article goes before the first await, so it is not shown beside
  // the new source.
  article_.reset();
  thread_.set(std::nullopt);
  short_.set({});
  files_.set({});
  replaceText({});
  phase_.set(Phase::loading());
  if (!engine) {
    phase_.set(Phase::failed(ArticleWords::noServer));
    co_return;
  }

  std::optional<ArticleRef> ref;
  std::exception_ptr failure;
  try {
    switch (source.which) {
      case Source::Case::set: ref = co_await engine->articleRef(source.set.id); break;
      case Source::Case::file: ref = co_await engine->articleRef(source.file); break;
      case Source::Case::text: ref = co_await engine->articleRef(source.post, source.group); break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the failure is looked at, so a replaced open reports neither its answer nor its
  // error.
  if (generation_ != g) co_return;
  if (failure) {
    if (!isCancelled(failure)) phase_.set(Phase::failed(plimsaMessage(failure)));
    co_return;
  }
  if (!ref) {
    phase_.set(Phase::failed(notStored));
    co_return;
  }
  // Kept before the ask phase is set, because loadAnyway reads it in that phase.
  ref_ = *ref;
  // Exactly 1,048,576 bytes loads at once; 1,048,577 asks, unless allowed or cached. The cache is
  // consulted only for large articles not yet allowed.
  if (ref->bytes > askAbove && !allowed_.count(*ref) && !engine->cachedArticle(*ref)) {
    phase_.set(Phase::ask(ref->bytes));
    co_return;
  }
  co_await load(*ref, std::move(engine), g);
}

// Both callers have set the loading phase and pass the generation they run under; load itself
// raises none.
Task<void> ReaderModel::load(ArticleRef ref, std::shared_ptr<ArticleSource> engine, std::int64_t g) {
  const auto self = shared_from_this();
  ArticleSource::Bytes bytes;
  std::exception_ptr failure;
  try {
    bytes = co_await engine->readArticle(ref, {});
  } catch (...) {
    failure = std::current_exception();
  }
  if (generation_ != g) co_return;
  if (failure) {
    if (ServerWalk::saysMissing(failure)) {
      // This phase also makes asksAgain refuse the same source from the same engine until the
      // reader is closed or shows another.
      phase_.set(Phase::gone());
    } else if (!isCancelled(failure)) {
      phase_.set(Phase::failed(std::string(ArticleWords::noServer) + " (" +
                               plimsaMessage(failure, engine->mainServer()) + ")"));
    }
    co_return;
  }

  // The bytes are moved into the job, which is mutable so that it can move them on into the
  // decoder.
  auto decoded = co_await Offload::run(
      [bytes = std::move(bytes)](const Offload::CancelCheck&) mutable {
        return std::make_shared<const DecodedArticle>(ArticleDecoder::decode(std::move(bytes)));
      },
      {}, runtime_.work);
  if (generation_ != g) co_return;
  article_ = std::move(decoded);
  std::vector<ArticleHeader> shortHeaders;
  for (const char* name : {"From", "Date", "Subject", "Newsgroups"}) {
    if (auto value = article_->value(name)) shortHeaders.push_back({name, std::move(*value)});
  }
  short_.set(std::move(shortHeaders));
  files_.set(article_->binaries());
  // The text is built before the phase turns to shown, so the pane does not announce an article
  // whose text is still empty.
  co_await render(g);
  if (generation_ != g) co_return;
  phase_.set(Phase::shown());

  if (const auto& shown = source_.peek(); shown && shown->which == Source::Case::text) {
    // Copies, because an open or close during the await below replaces source_.
    const TextPost post = shown->post;
    const std::int64_t group = shown->group;
    std::optional<ArticleThread> thread;
    try {
      thread = co_await engine->thread(post, group);
    } catch (...) {
      // Without its thread the article is still shown, with no thread lines.
    }
    if (generation_ == g) thread_.set(std::move(thread));
  }
}

Task<void> ReaderModel::render(std::int64_t g) {
  const auto self = shared_from_this();
  // With no article yet a mode switch only sets its flag; load renders in that mode later.
  if (!article_) co_return;
  const auto mode = showRaw_.peek()          ? ArticleText::Mode::rawSource
                    : showAllHeaders_.peek() ? ArticleText::Mode::allHeaders
                                             : ArticleText::Mode::body;
  // The decoded article never changes, so the work pool reads it while the model goes on.
  auto built = co_await Offload::run(
      [article = article_, mode](const Offload::CancelCheck&) {
        return ArticleText::make(article->raw, article->headerLines, article->blocks, mode);
      },
      {}, runtime_.work);
  if (generation_ == g) replaceText(std::move(built));
}

void ReaderModel::close() {
  // Raised first, so steps still suspended drop their results. allowed_ is left alone: an article
  // agreed to once is not asked about again after a close.
  ++generation_;
  isOpen_.set(false);
  source_.set(std::nullopt);
  ref_.reset();
  article_.reset();
  thread_.set(std::nullopt);
  short_.set({});
  files_.set({});
  phase_.set(Phase::idle());
  replaceText({});
}

Task<void> ReaderModel::loadAnyway() {
  const auto self = shared_from_this();
  // A second call finds the phase at loading and returns, so one answer starts one fetch.
  if (!ref_ || !engine_ || phase_.peek().kind != Phase::Kind::ask) co_return;
  allowed_.insert(*ref_);
  phase_.set(Phase::loading());
  // Continues under the generation of the open that asked, so a later open or close still
  // overrides it.
  co_await load(*ref_, engine_, generation_);
}

Task<void> ReaderModel::retry() {
  const auto self = shared_from_this();
  if (!source_.peek() || !engine_) co_return;
  // Goes through asksAgain like any open, so it does nothing while the source is being asked for
  // or is gone. The source is passed by value because open overwrites source_.
  co_await open(*source_.peek(), engine_);
}

Task<void> ReaderModel::setShowAllHeaders(bool on) {
  const auto self = shared_from_this();
  if (on == showAllHeaders_.peek()) co_return;
  showAllHeaders_.set(on);
  // Only turning a mode on clears the other; turning it off leads back to the body.
  if (on && showRaw_.peek()) showRaw_.set(false);
  co_await render(generation_);
}

Task<void> ReaderModel::setShowRaw(bool on) {
  const auto self = shared_from_this();
  if (on == showRaw_.peek()) co_return;
  showRaw_.set(on);
  if (on && showAllHeaders_.peek()) showAllHeaders_.set(false);
  co_await render(generation_);
}

}  // namespace plimsa::ui
