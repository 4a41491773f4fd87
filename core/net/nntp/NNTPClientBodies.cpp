// Article and body commands of NNTPClient: the text way, the raw way and pipelining.
#include <algorithm>
#include <cstring>

#include "core/net/MessageID.h"
#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/LineScan.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa {
namespace {

bool isNoArticle(int code) { return code == 420 || code == 423 || code == 430; }

std::string bracketed(std::string_view messageID) {
  auto id = MessageID::normalize(messageID);
  if (!id) throw DoorError::lineNotAllowed();
  return "<" + *id + ">";
}

// Room over the caller's limit for line ends and dot-stuffing.
// (A limit beyond any real article is taken as "no limit" without overflowing.)
std::size_t rawBudget(std::int64_t maxBytes) {
  const std::int64_t m = std::clamp<std::int64_t>(maxBytes, 0, std::int64_t(1) << 56);
  return static_cast<std::size_t>(m + m / 16 + 1024);
}

// The first reservation follows the size hint, which comes from the server's overview; it
// never reserves more than this at once.
constexpr std::size_t kMostReservedAhead = std::size_t(64) << 20;

}  // namespace

Task<std::vector<std::uint8_t>> NNTPClient::fetchText(const char* verb, int expected, std::string messageID,
                                                                  std::int64_t maxBytes) {
  const std::string line = std::string(verb) + " " + bracketed(messageID);
  const auto r = co_await commandNow(line);
  if (isNoArticle(r.code)) throw DoorError::noSuchArticle();
  if (r.code != expected) throw DoorError::unexpected(r.code, r.text);
  inMultiline_ = true;
  std::vector<std::uint8_t> result;
  bool tooLarge = false;
  for (;;) {
    auto l = lines_.nextLine();
    if (!l) {
      co_await fill(options_.readTimeout);
      continue;
    }
    if (isEndOfAnswer(*l)) {
      inMultiline_ = false;
      if (tooLarge) throw DoorError::bodyTooLarge();
      co_return result;
    }
    if (tooLarge) continue;
    const auto content = unstuffLine(*l);
    result.insert(result.end(), content.begin(), content.end());
    result.push_back('\n');
    if (static_cast<std::int64_t>(result.size()) - 1 >= maxBytes) {
      tooLarge = true;
      result.clear();
    }
  }
}

// Collects the raw bytes of a multi-line answer up to its end line, receiving straight into
// the body's own buffer. Only a line that starts with a dot can be the end line, so the scan
// jumps from one line feed and dot to the next.
Task<BodyBuffer> NNTPClient::rawRead(std::int64_t maxBytes, std::int64_t sizeHint) {
  constexpr std::size_t kLeastWindow = 16384;
  const std::size_t budget = rawBudget(maxBytes);
  inMultiline_ = true;
  std::size_t room = DoorConnection::mostPerReceive;
  if (sizeHint >= 0) {
    const auto h = static_cast<std::size_t>(sizeHint);
    room = std::min({h + h / 16 + 4096, budget, kMostReservedAhead});
  }
  const ByteView pending = lines_.rest();
  BodyBuffer r = BodyBuffer::withRoom(std::max(room, pending.size() + kLeastWindow));
  r.append(pending);
  lines_.clear();
  bool exceeded = false;
  bool candidate = true;       // `cand` starts a real line that begins with a dot, or is unexamined
  std::size_t cand = 0;        // offset of the line start to examine
  std::size_t searchFrom = 0;  // where the search for the next line feed and dot goes on
  for (;;) {
    const std::size_t n = r.size();
    const std::uint8_t* p = r.data();
    // Find the end line in what has arrived.
    std::size_t endAt = 0, lfAt = 0;
    bool found = false;
    for (;;) {
      if (candidate) {
        if (cand >= n) break;  // need more
        if (p[cand] == '.') {
          if (cand + 1 >= n) break;
          if (p[cand + 1] == '\n') {
            found = true, endAt = cand, lfAt = cand + 1;
            break;
          }
          if (p[cand + 1] == '\r') {
            if (cand + 2 >= n) break;
            if (p[cand + 2] == '\n') {
              found = true, endAt = cand, lfAt = cand + 2;
              break;
            }
          }
        }
        candidate = false;
        searchFrom = std::max(searchFrom, cand);
      }
      const std::size_t hit = searchFrom < n ? searchFrom + findLineFeedDot(p + searchFrom, n - searchFrom) : n;
      if (hit >= n) {
        // The last byte may be a line feed whose next byte has not arrived.
        searchFrom = n > 0 ? n - 1 : 0;
        break;
      }
      cand = hit + 1;
      candidate = true;
    }
    if (found) {
      if (lfAt + 1 < n) lines_.append(ByteView(p + lfAt + 1, n - lfAt - 1));
      r.resizeUninitialized(endAt);
      inMultiline_ = false;
      if (exceeded || r.size() > budget) throw DoorError::bodyTooLarge();
      // A hint far above the real size must not leave the room reserved for it held.
      if (r.capacity() > 2 * r.size() + (std::size_t(1) << 20)) {
        BodyBuffer fitted = BodyBuffer::withRoom(r.size());
        fitted.append(r);
        co_return fitted;
      }
      co_return r;
    }
    // A line still being examined at the end may be the end line, which is not counted.
    const std::size_t settled = candidate && cand < n ? cand : n;
    if (settled > budget) {
      exceeded = true;
      // Keep only the unfinished last line; if even that is too long, drop it and remember
      // that the next bytes continue a dropped line (so they cannot start the end line).
      const void* lastLF = ::memrchr(p, '\n', n);
      if (lastLF) {
        r.dropFront(static_cast<std::size_t>(static_cast<const std::uint8_t*>(lastLF) - p) + 1);
        // The kept bytes start a real line; looking at it again is harmless.
        candidate = true;
        cand = searchFrom = 0;
      }
      if (r.size() > budget) {
        r.clear();
        candidate = false;
        cand = searchFrom = 0;
      }
    }
    // Receive into the room behind the bytes while there is a fair amount of it, so a body
    // of the hinted size is never moved to a larger buffer.
    const std::size_t have = r.size();
    if (r.capacity() - have < kLeastWindow) r.reserve(have + DoorConnection::mostPerReceive);
    const std::size_t window = std::min(r.capacity() - have, DoorConnection::mostPerReceive);
    const std::size_t got =
        co_await readSome(std::span<std::uint8_t>(r.data() + have, window), options_.readTimeout);
    r.resizeUninitialized(have + got);
  }
}

Task<std::vector<std::uint8_t>> NNTPClient::rawArticle(const std::string& line, std::int64_t maxBytes) {
  const auto r = co_await commandNow(line);
  if (isNoArticle(r.code)) throw DoorError::noSuchArticle();
  if (r.code != 220) throw DoorError::unexpected(r.code, r.text);
  const auto raw = co_await rawRead(maxBytes, -1);
  co_return unstuff(raw);
}

Task<BodyBuffer> NNTPClient::readBodyNow(const NNTPResponse& response, std::int64_t maxBytes,
                                                                    std::int64_t sizeHint) {
  struct ClearAnswerLimit {
    NNTPClient& c;
    ~ClearAnswerLimit() {
      std::lock_guard g(c.limitsLock_);
      c.answerLimit_.reset();
    }
  } clear{*this};
  if (isNoArticle(response.code)) throw DoorError::noSuchArticle();
  if (response.code != 222) throw DoorError::unexpected(response.code, response.text);
  co_return co_await rawRead(maxBytes, sizeHint);
}

Task<std::vector<std::uint8_t>> NNTPClient::body(std::string messageID, std::int64_t maxBytes,
                                                             std::optional<std::string> label,
                                                             std::optional<ConnectionDoing> doing, CancelToken token) {
  return onStrand(token, [this, messageID = std::move(messageID), maxBytes, label = std::move(label),
                          doing = std::move(doing)]() -> Task<std::vector<std::uint8_t>> {
    report(doing ? *doing : ConnectionDoing::article(label.value_or(messageID)));
    co_return co_await fetchText("BODY", 222, messageID, maxBytes);
  });
}

Task<std::vector<std::uint8_t>> NNTPClient::article(std::string messageID, std::int64_t maxBytes,
                                                                CancelToken token) {
  return onStrand(token, [this, messageID = std::move(messageID), maxBytes]() -> Task<std::vector<std::uint8_t>> {
    co_return co_await fetchText("ARTICLE", 220, messageID, maxBytes);
  });
}

Task<std::vector<std::uint8_t>> NNTPClient::articleSource(std::string messageID, std::int64_t maxBytes,
                                                                      std::optional<std::string> label,
                                                                      CancelToken token) {
  return onStrand(token, [this, messageID = std::move(messageID), maxBytes,
                          label = std::move(label)]() -> Task<std::vector<std::uint8_t>> {
    const std::string line = "ARTICLE " + bracketed(messageID);
    report(ConnectionDoing::article(label.value_or(messageID)));
    co_return co_await rawArticle(line, maxBytes);
  });
}

Task<std::vector<std::uint8_t>> NNTPClient::articleSource(std::int64_t number, std::int64_t maxBytes,
                                                                      std::optional<std::string> label,
                                                                      CancelToken token) {
  return onStrand(token, [this, number, maxBytes, label = std::move(label)]() -> Task<std::vector<std::uint8_t>> {
    if (number < 1) throw DoorError::lineNotAllowed();
    const std::string line = "ARTICLE " + decimal(number);
    report(ConnectionDoing::article(label.value_or(decimal(number))));
    co_return co_await rawArticle(line, maxBytes);
  });
}

Task<void> NNTPClient::sendBody(std::string messageID, std::optional<std::string> label, CancelToken token) {
  return onStrand(token, [this, messageID = std::move(messageID), label = std::move(label)]() -> Task<void> {
    const std::string line = "BODY " + bracketed(messageID);
    if (!conn_ || broken_) throw DoorError::closed();
    if (inMultiline_) {
      broken_ = true;
      throw DoorError::protocolError("a command was sent before the last answer had ended");
    }
    checkCommandLine(line);
    if (awaited_ == 0) {
      {
        std::lock_guard g(limitsLock_);
        answerLimit_.reset();
      }
      report(ConnectionDoing::article(label.value_or(messageID)));
    }
    co_await sendRaw(line, options_.readTimeout);
    ++awaited_;
  });
}

Task<BodyBuffer> NNTPClient::receiveBody(std::optional<std::string> label,
                                                                    std::int64_t maxBytes, std::int64_t sizeHint,
                                                                    CancelToken token) {
  return onStrand(token, [this, label = std::move(label), maxBytes, sizeHint]() -> Task<BodyBuffer> {
    if (awaited_ < 1 || !conn_ || broken_) throw DoorError::closed();
    if (label) report(ConnectionDoing::article(*label));
    const auto bytes = co_await readLine(options_.readTimeout);
    NNTPResponse r;
    try {
      r = NNTPResponse::parse(bytes);
    } catch (...) {
      broken_ = true;
      throw;
    }
    --awaited_;
    if (r.code == 480) {
      broken_ = true;
      throw loginWanted();
    }
    co_return co_await readBodyNow(r, maxBytes, sizeHint);
  });
}

Task<BodyBuffer> NNTPClient::commandBody(std::string line, ConnectionDoing doing, std::int64_t maxBytes,
                                         std::int64_t sizeHint, CancelToken token) {
  return onStrand(token, [this, line = std::move(line), doing = std::move(doing), maxBytes,
                          sizeHint]() -> Task<BodyBuffer> {
    report(doing);
    const auto response = co_await commandNow(line);
    co_return co_await readBodyNow(response, maxBytes, sizeHint);
  });
}

Task<BodyBuffer> NNTPClient::readBody(NNTPResponse response, std::int64_t maxBytes,
                                                                 std::int64_t sizeHint, CancelToken token) {
  return onStrand(token, [this, response = std::move(response), maxBytes, sizeHint]() -> Task<BodyBuffer> {
    co_return co_await readBodyNow(response, maxBytes, sizeHint);
  });
}

}  // namespace plimsa
