/*
 * Turns an NZB document into queued records by driving an Expat parser one block at a time. The
 * first next() checks the raw bytes and creates the parser; advance() then alternates between
 * handing out queued items and feeding or resuming the parser. Expat's callbacks track the open
 * elements, gather attributes and text into the entry being built, and suspend the parser when an
 * entry is complete. Errors raised in a callback are stored and thrown only after Expat has
 * returned. Parser calls that allocate or free run inside a BudgetScope, which charges their
 * memory to the reader owning the parser.
 */
#include "core/queue/NZBReader.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <string_view>

#include "core/base/text/Decimal.h"
#include "core/base/Error.h"
#include "core/base/SystemError.h"
#include "core/base/text/Graphemes.h"
#include "core/base/text/Unicode.h"
#include "core/db/QuerySupport.h"
#include "core/queue/NZBError.h"
#include "core/queue/NZBImporter.h"
#include "core/platform/FileHandle.h"

namespace plimsa {
namespace {

constexpr std::size_t kScanBlock = 1u << 20;
// Groups past the 64th are dropped silently, whereas exceeding a bound in NZBLimits refuses the
// document.
constexpr std::size_t kMaxGroups = 64;
constexpr std::string_view kEntity = "<!ENTITY";
// Joins a namespace URI and a local name; it cannot occur in an XML 1.0 document.
constexpr char kNamespaceSeparator = '\x01';

const char* const kUnopened = "The NZB file could not be opened.";

// ---- The parser's memory: every block carries its size in front of it, and the reader
// whose parser is running on this thread has a budget the blocks may not exceed.

struct Budget {
  std::size_t limit = 0;
  std::size_t used = 0;
};
// Expat's allocation hooks take no user argument, so the budget reaches them through this pointer.
// It is per thread because readers may parse on several threads at once; null means blocks are not
// counted.
thread_local Budget* tCurrentBudget = nullptr;

// A full alignment unit, so that the address handed to Expat is aligned as malloc would align it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* budgetMalloc(std::size_t size) {
  Budget* budget = tCurrentBudget;
  // Testing size against the limit first keeps limit - size from wrapping. With limit 100 and 60
  // used, a request for 40 passes and one for 50 is refused. A null return makes Expat report an
  // out-of-memory error.
  if (budget && (size > budget->limit || budget->used > budget->limit - size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (budget) budget->used += size;
  return block + kHeader;
}

void budgetFree(void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  // The clamp keeps the unsigned counter from wrapping when a block was allocated while no budget,
  // or another one, was in force.
  if (Budget* budget = tCurrentBudget) budget->used -= std::min(size, budget->used);
  std::free(block);
}

void* budgetRealloc(void* pointer, std::size_t size) {
  if (!pointer) return budgetMalloc(size);
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  Budget* budget = tCurrentBudget;
  // Only growth is checked, and only by the difference: enlarging 40 bytes to 100 needs 60 free in
  // the budget. A refusal leaves the old block and its recorded size untouched, as realloc's
  // contract requires.
  if (budget && size > old) {
    const std::size_t more = size - old;
    if (more > budget->limit || budget->used > budget->limit - more) return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  if (budget) budget->used = budget->used - std::min(old, budget->used) + size;
  return grown + kHeader;
}

const XML_Memory_Handling_Suite kBudgetSuite = {budgetMalloc, budgetRealloc, budgetFree};

// Puts a budget in force for the current thread and restores the earlier one on every way out,
// exceptions included. The budget itself lives in State, so successive next() calls may run on
// different threads.
class BudgetScope {
 public:
  explicit BudgetScope(Budget& budget) noexcept : previous_(tCurrentBudget) { tCurrentBudget = &budget; }
  ~BudgetScope() { tCurrentBudget = previous_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Budget* previous_;
};

// ---- Small readers.

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expat reports a namespaced element as URI, separator, local name. The part after the last
// separator is the local name; a name without a namespace has no separator and is returned whole.
std::string_view localName(const char* name) {
  std::string_view full(name);
  const auto cut = full.rfind(kNamespaceSeparator);
  return cut == std::string_view::npos ? full : full.substr(cut + 1);
}

bool isKnownName(std::string_view name) {
  for (const char* known : {"nzb", "head", "meta", "file", "groups", "group", "segments", "segment"}) {
    if (name == known) return true;
  }
  return false;
}

// Expat passes names and values alternately, ended by a null name. An attribute with a namespace
// prefix carries its URI in the name and so does not match a plain name here.
const char* attribute(const char** attributes, std::string_view name) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return nullptr;
}

// Missing and malformed numbers both become 0, which as a part number lies outside the importer's
// usable range of 1 to 200000.
std::int64_t numberAttribute(const char** attributes, std::string_view name) {
  const char* value = attribute(attributes, name);
  if (!value) return 0;
  return parseSignedDecimal(value).value_or(0);
}

std::size_t readSome(int fd, char* data, std::size_t size) {
  try {
    return readFully(fd, data, size);
  } catch (const SystemError&) {
    throw NZBError::unreadable(kUnopened);
  }
}

}  // namespace

struct NZBReader::State {
  std::string path;
  NZBLimits limits;
  StopCheck isStopped;

  int fd = -1;
  XML_Parser parser = nullptr;
  Budget budget;
  std::size_t blockSize = kScanBlock;
  bool started = false;
  bool finished = false;
  bool suspended = false;
  // Kept across a suspension: a resumed parse reads no new block, and advance() still has to know
  // whether the last one was the end of the file.
  bool lastWasFinal = false;
  std::exception_ptr failure;  // the first refusal during parsing
  std::exception_ptr ended;    // what ended the reader, thrown again on every later call

  std::int64_t others = 0;
  std::int64_t fileCount = 0;
  std::int64_t segmentCount = 0;
  NZBHead head;
  bool sawRoot = false;
  bool headSent = false;
  std::optional<NZBFileEntry> current;
  std::string text;
  std::int64_t textBytes = 0;
  bool collecting = false;
  bool inCdata = false;
  std::string metaType;
  std::int64_t segmentBytes = 0;
  std::int64_t segmentNumber = 0;
  std::vector<std::string> open;  // names of the open elements, lower-cased, root first
  std::deque<NZBItem> pending;

  ~State() {
    if (parser) {
      // Freeing must happen under the budget too, and before the members are destroyed, as the
      // hooks write to it.
      BudgetScope scope(budget);
      XML_ParserFree(parser);
    }
    if (fd >= 0) ::close(fd);
  }

  bool stopped() const { return isStopped && isStopped(); }

  std::int64_t line() const {
    return parser ? static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser)) : 0;
  }

  void refuse(std::exception_ptr error) {
    // The first error wins. Stopping without the option to resume makes the running parse call
    // return an error, after which advance() throws the stored exception.
    if (!failure) failure = std::move(error);
    XML_StopParser(parser, XML_FALSE);
  }
  template <class E>
  void refuse(E error) {
    refuse(std::make_exception_ptr(std::move(error)));
  }

  std::string tooLargeText(const char* what, std::int64_t limit) const {
    return std::string(what) + query::decimal(limit) + " characters";
  }

  // ---- Before parsing.

  void scan() {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Blocks of 1 MiB, or the file's size when it is smaller (most NZB files are).
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 0) {
      // The size is only a hint, since the loops below read until nothing comes. A 100-byte file
      // gets a 4096-byte block, a 10000-byte file one of 10001 bytes.
      blockSize = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096, kScanBlock);
    }
    std::vector<char> block(blockSize);
    if (fd >= 0) {
      // Entities are refused outright: nothing in an NZB needs them.
      std::size_t got = 0;
      try {
        while (got < block.size()) {
          const std::size_t n = readSome(fd, block.data() + got, block.size() - got);
          if (n == 0) break;
          got += n;
        }
      } catch (const NZBError&) {
        got = 0;  // the stretch scan reports an unreadable file
      }
      // An early refusal covering the first block only, matched as plain ASCII bytes. Declarations
      // further on, or in an encoding such as UTF-16, are caught by onEntity during parsing.
      if (std::string_view(block.data(), got).find(kEntity) != std::string_view::npos) throw NZBError::notAnNZB(0);
    }
    // A cancellation takes precedence over a read failure, so a stopped import is reported as
    // cancelled and not as an unreadable file.
    auto unopened = [&]() -> std::exception_ptr {
      if (stopped()) return std::make_exception_ptr(Cancelled());
      return std::make_exception_ptr(NZBError::unreadable(kUnopened));
    };
    // The file is read from the start more than once, so it must be seekable; a pipe is refused
    // here.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::rethrow_exception(unopened());
    // The longest stretch without "<" bounds every token the parser must hold at once.
    std::int64_t since = 0;
    for (;;) {
      if (stopped()) throw Cancelled();
      std::size_t n = 0;
      try {
        n = readSome(fd, block.data(), block.size());
      } catch (const NZBError&) {
        std::rethrow_exception(unopened());
      }
      if (n == 0) break;
      const char* p = block.data();
      const char* end = p + n;
      while (p < end) {
        const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!lt) {
          // The count carries over into the next block. With the importer's limit of 65536, 40000
          // bytes at the end of one block and 30000 at the start of the next make 70000 and are
          // refused.
          since += end - p;
          break;
        }
        since += lt - p;
        if (since > limits.tagBytes) break;
        since = 0;
        p = lt + 1;
      }
      if (since > limits.tagBytes) throw NZBError::notAnNZB(0);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) throw NZBError::unreadable(kUnopened);

    BudgetScope scope(budget);
    const XML_Char separator[2] = {kNamespaceSeparator, 0};
    // Passing a separator switches on namespace processing, which localName() relies on. The null
    // encoding lets the document declare its own.
    parser = XML_ParserCreate_MM(nullptr, &kBudgetSuite, separator);
    if (!parser) throw NZBError::unreadable(kUnopened);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &State::onStart, &State::onEnd);
    XML_SetCharacterDataHandler(parser, &State::onText);
    XML_SetCdataSectionHandler(parser, &State::onCdataStart, &State::onCdataEnd);
    XML_SetEntityDeclHandler(parser, &State::onEntity);
    // An external DTD named in the DOCTYPE is therefore not read.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  }

  // ---- Parsing.

  std::optional<NZBItem> advance() {
    // The checks wait for the first call, so their errors come out of next() and not out of the
    // constructor.
    if (!started) {
      started = true;
      scan();
    }
    for (;;) {
      // Queued items go out before the parser moves again. After the first file element both the
      // head and its entry are waiting, in that order.
      if (!pending.empty()) {
        NZBItem item = std::move(pending.front());
        pending.pop_front();
        return item;
      }
      if (finished) return std::nullopt;
      XML_Status status;
      {
        BudgetScope scope(budget);
        // A suspended parser still holds unread input from the last block and must be resumed
        // before it can accept another.
        if (suspended) {
          suspended = false;
          status = XML_ResumeParser(parser);
        } else {
          // The buffer belongs to Expat and counts against the budget, so a null here usually
          // means the document needs more memory than allowed.
          void* buffer = XML_GetBuffer(parser, static_cast<int>(blockSize));
          if (!buffer) throw NZBError::notAnNZB(line());
          const std::size_t n = readSome(fd, static_cast<char*>(buffer), blockSize);
          lastWasFinal = n == 0;
          status = XML_ParseBuffer(parser, static_cast<int>(n), lastWasFinal ? XML_TRUE : XML_FALSE);
        }
      }
      // Checked before the status, because a refusal also shows up as XML_STATUS_ERROR and would
      // otherwise lose its specific error.
      if (failure) std::rethrow_exception(failure);
      if (status == XML_STATUS_SUSPENDED) {
        suspended = true;
        continue;
      }
      if (status == XML_STATUS_ERROR) throw NZBError::notAnNZB(line());
      if (!lastWasFinal) continue;
      if (!sawRoot) throw NZBError::notAnNZB(line());
      // No file element has triggered the head, so it is sent now.
      if (!headSent) {
        headSent = true;
        pending.emplace_back(head);
      }
      finished = true;
    }
  }

  void start(const char* rawName, const char** attributes) {
    if (stopped()) return refuse(Cancelled());
    const std::string name = lowerAscii(localName(rawName));
    if (open.empty()) {
      if (name != "nzb") return refuse(NZBError::notAnNZB(line()));
      sawRoot = true;
    }
    if (!isKnownName(name)) ++others;
    std::int64_t count = 0;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) ++count;
    // Tested before the element is pushed: with a depth of 16, a new element inside 16 open ones
    // is refused.
    if (static_cast<std::int64_t>(open.size()) >= limits.depth || others > limits.otherElements ||
        count > limits.attributes) {
      return refuse(NZBError::notAnNZB(line()));
    }
    open.push_back(name);
    // Any child element ends the collection of its parent's text, so a segment written as "ab", a
    // child, then "cd" yields "ab".
    collecting = false;
    // The number of ancestors: 0 for the root, 1 for a file, 3 for a group or segment. Names count
    // only at these positions, so a file nested inside another cannot overwrite the current entry.
    const std::size_t n = open.size() - 1;

    if (n == 1 && name == "file") {
      if (!headSent) {
        headSent = true;
        // A copy of the head as it stands. Meta elements after the first file still change `head`,
        // but not the item already queued.
        pending.emplace_back(head);
      }
      if (++fileCount > limits.files) return refuse(NZBError::tooLarge("more than " + query::decimal(limits.files) + " files"));
      const char* subject = attribute(attributes, "subject");
      const char* poster = attribute(attributes, "poster");
      if (subject && static_cast<std::int64_t>(std::strlen(subject)) > limits.fieldBytes) {
        return refuse(NZBError::tooLarge(tooLargeText("a subject of more than ", limits.fieldBytes)));
      }
      if (poster && static_cast<std::int64_t>(std::strlen(poster)) > limits.fieldBytes) {
        return refuse(NZBError::tooLarge(tooLargeText("a poster name of more than ", limits.fieldBytes)));
      }
      current.emplace();
      current->subject = subject ? subject : "";
      current->poster = poster ? poster : "";
      current->date = numberAttribute(attributes, "date");
    } else if (n == 2 && name == "meta" && open[1] == "head") {
      const char* type = attribute(attributes, "type");
      metaType = lowerAscii(type ? type : "");
      startCollecting();
    } else if (n == 3 && open[1] == "file") {
      if (name == "group" && open[2] == "groups") {
        startCollecting();
      } else if (name == "segment" && open[2] == "segments") {
        segmentBytes = numberAttribute(attributes, "bytes");
        segmentNumber = numberAttribute(attributes, "number");
        startCollecting();
      }
    }
  }

  void startCollecting() {
    collecting = true;
    text.clear();
    textBytes = 0;
  }

  // Expat may deliver one text in several pieces, so they are appended and the limit applies to
  // their sum. Text inside CDATA sections is ignored.
  void characters(const char* data, int length) {
    if (!collecting || inCdata) return;
    if (stopped()) return refuse(Cancelled());
    textBytes += length;
    if (textBytes > limits.fieldBytes) {
      return refuse(NZBError::tooLarge(tooLargeText("a text of more than ", limits.fieldBytes)));
    }
    text.append(data, static_cast<std::size_t>(length));
  }

  void end(const char* rawName) {
    const std::string name = lowerAscii(localName(rawName));
    if (!open.empty() && open.back() == name) {
      // The closing element is still on the stack, so the depth is one more than `n` in start(): 4
      // for a group or segment, 2 for a file.
      const std::size_t d = open.size();
      if (d == 4 && name == "group" && open[1] == "file" && open[2] == "groups") {
        const auto t = unicode::trimWhiteSpace(text);
        if (!t.empty() && current && current->groups.size() < kMaxGroups) current->groups.emplace_back(t);
      } else if (d == 4 && name == "segment" && open[1] == "file" && open[2] == "segments") {
        if (++segmentCount > limits.segments) {
          return refuse(NZBError::tooLarge("more than " + query::decimal(limits.segments) + " parts"));
        }
        if (current && static_cast<std::int64_t>(current->segments.size()) >= limits.segmentsPerFile) {
          return refuse(
              NZBError::tooLarge("a file of more than " + query::decimal(limits.segmentsPerFile) + " parts"));
        }
        if (current) {
          // Stored even when the message-id is empty or the number is 0; choosing the usable parts
          // is left to the importer.
          current->segments.push_back({segmentNumber, segmentBytes, std::string(unicode::trimWhiteSpace(text))});
        }
      } else if (d == 3 && name == "meta" && open[1] == "head") {
        const auto t = unicode::trimWhiteSpace(text);
        if (!t.empty()) {
          // For each type the first value that is not blank is kept; later ones are ignored.
          if (metaType == "title" && !head.title) head.title = std::string(t);
          if (metaType == "password" && !head.password) {
            head.password = std::string(graphemes::prefix(t, NZBImporter::kPasswordCharacters));
          }
          if (metaType == "category" && !head.category) head.category = std::string(t);
        }
      } else if (d == 2 && name == "file" && current) {
        pending.emplace_back(std::move(*current));
        // A moved-from optional still counts as engaged, so it is cleared explicitly.
        current.reset();
        // One entry at a time: the parser waits here until the entry is taken.
        XML_StopParser(parser, XML_TRUE);
      }
    }
    // XML_StopParser only requests the stop and returns, so this still runs for a completed file
    // and the stack is right when parsing resumes.
    if (!open.empty()) open.pop_back();
    collecting = false;
  }

  // ---- Expat's callbacks. Nothing may be thrown through the parser.

  template <class F>
  static void guarded(void* data, F&& body) {
    auto& state = *static_cast<State*>(data);
    // Expat can deliver a further callback after a stop, such as the end of an empty element, and
    // it must not act on a half-updated state.
    if (state.failure) return;
    try {
      body(state);
    } catch (...) {
      // An exception_ptr selects the overload that is not a template, so the error is stored as it
      // is and not wrapped in another one.
      state.refuse(std::current_exception());
    }
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    guarded(data, [&](State& s) { s.start(name, attributes); });
  }
  static void onEnd(void* data, const XML_Char* name) {
    guarded(data, [&](State& s) { s.end(name); });
  }
  static void onText(void* data, const XML_Char* text, int length) {
    guarded(data, [&](State& s) { s.characters(text, length); });
  }
  static void onCdataStart(void* data) {
    guarded(data, [](State& s) { s.inCdata = true; });
  }
  static void onCdataEnd(void* data) {
    guarded(data, [](State& s) { s.inCdata = false; });
  }
  static void onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    guarded(data, [](State& s) { s.refuse(NZBError::notAnNZB(s.line())); });
  }
};

NZBReader::NZBReader(std::string path, NZBLimits limits, StopCheck isStopped)
    : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->limits = limits;
  // A negative limit becomes 0, which refuses allocations, instead of wrapping to a huge unsigned
  // value.
  state_->budget.limit = static_cast<std::size_t>(std::max<std::int64_t>(0, limits.parserBytes));
  state_->isStopped = std::move(isStopped);
}

NZBReader::~NZBReader() = default;

std::optional<NZBItem> NZBReader::next() {
  // After an error the parser cannot continue, so later calls repeat that error without touching
  // it.
  if (state_->ended) std::rethrow_exception(state_->ended);
  try {
    return state_->advance();
  } catch (...) {
    state_->ended = std::current_exception();
    throw;
  }
}

const NZBHead& NZBReader::head() const noexcept { return state_->head; }

void NZBReader::read(const std::function<void(const NZBHead&)>& onHead,
                     const std::function<void(NZBFileEntry)>& onFile) {
  while (auto item = next()) {
    if (auto* head = std::get_if<NZBHead>(&*item)) {
      onHead(*head);
    } else {
      onFile(std::move(std::get<NZBFileEntry>(*item)));
    }
  }
}

}  // namespace plimsa
