// Group, list, capability and overview commands of NNTPClient, and the multi-line reader.
#include <algorithm>
#include <cctype>
#include <limits>

#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa {
namespace {

bool isNoArticles(int code) { return code == 420 || code == 423 || code == 430; }

}  // namespace

Task<GroupInfo> NNTPClient::groupNow(const std::string& name) {
  const std::string line = "GROUP " + name;
  const auto r = co_await commandNow(line);
  if (r.code == 411) throw DoorError::noSuchGroup(name);
  if (r.code != 211) throw DoorError::unexpected(r.code, r.text);
  const GroupInfo info = GroupInfo::parse(r.text);
  selectedGroup_ = name;
  selectedHigh_ = info.high;
  lastGroup_ = JustSelected{info, commandsSent_, clock_->now()};
  co_return info;
}

Task<GroupInfo> NNTPClient::group(std::string name, CancelToken token) {
  return onStrand(token, [this, name = std::move(name)]() -> Task<GroupInfo> { co_return co_await groupNow(name); });
}

Task<void> NNTPClient::ensureGroup(std::string name, CancelToken token) {
  return onStrand(token, [this, name = std::move(name)]() -> Task<void> {
    if (selectedGroup_ == name) co_return;
    co_await groupNow(name);
  });
}

Task<void> NNTPClient::startListActive(std::optional<std::string> pattern, CancelToken token) {
  // A line break or NUL in the pattern would end the command early and send the rest as
  // a command of its own.
  if (pattern && pattern->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw DoorError::lineNotAllowed();
  return onStrand(token, [this, pattern = std::move(pattern)]() -> Task<void> {
    const std::string line = pattern ? "LIST ACTIVE " + *pattern : std::string("LIST ACTIVE");
    report(ConnectionDoing::of(ConnectionDoing::Kind::groupList));
    const auto r = co_await commandNow(line);
    if (r.code != 215) throw DoorError::unexpected(r.code, r.text);
    inMultiline_ = true;
  });
}

Task<std::vector<std::string>> NNTPClient::capabilities(CancelToken token) {
  return onStrand(token, [this]() -> Task<std::vector<std::string>> {
    auto lines = co_await capabilitiesNow();
    const auto has = [&](std::string_view word) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= word.size() && std::equal(word.begin(), word.end(), l.begin(),
                                                     [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }) &&
               (l.size() == word.size() || l[word.size()] == ' ');
      });
    };
    // A transit server lists MODE-READER: the reader it switches to has capabilities of its own.
    if (!has("READER") && has("MODE-READER") && !modeReaderSent_ && co_await switchToReaderNow())
      lines = co_await capabilitiesNow();
    capabilitiesSayReader_ = has("READER");
    // A server that lists what it once refused has been changed since: it is asked again.
    traits_->offered(has("OVER"), has("XZVER"));
    co_return lines;
  });
}

Task<std::vector<std::string>> NNTPClient::capabilitiesNow() {
  {
    const std::string line = "CAPABILITIES";
    const auto r = co_await commandNow(line);
    if (r.code != 101) throw DoorError::unexpected(r.code, r.text);
    inMultiline_ = true;
    // A real list is a few dozen short lines. Received bytes are counted besides kept ones,
    // so over-long lines that the line buffer drops cannot stream in for ever either.
    const std::int64_t start = bytesReceived_;
    auto tooLarge = [this]() -> DoorError {
      closeNow();
      return DoorError::protocolError("CAPABILITIES answer");
    };
    CapabilityList list;
    for (;;) {
      auto next = lines_.nextLine();
      if (!next) {
        if (bytesReceived_ - start > capabilityBytesAtMost) throw tooLarge();
        co_await fill(options_.readTimeout);
        continue;
      }
      if (isEndOfAnswer(*next)) break;
      if (!list.add(*next)) throw tooLarge();
    }
    inMultiline_ = false;
    if (slot_) slot_->addLines(static_cast<std::int64_t>(list.lines().size()));
    co_return list.take();
  }
}

void NNTPClient::switchToPlainOverview(std::string_view reason) { traits_->turnXZVEROff(reason); }

void NNTPClient::failInflating() {
  closeNow();
  switchToPlainOverview("the compressed header answer could not be unpacked");
  throw DoorError::protocolError("compressed overview answer");
}

void NNTPClient::pumpInflater(bool textAllowed) {
  // The text goes straight into the line buffer, piece by piece as it is inflated, one
  // scratch's worth per step: the buffer stays small enough to be read back from cache.
  // Once the end line has been read only the stream's trailer may follow: text inflated
  // now would be read as the answer to the next command.
  bool strayText = false;
  std::vector<std::uint8_t> rest;
  try {
    rest = inflater_->pump(OverviewInflater::scratchSize, [&](ByteView piece) {
      if (textAllowed) {
        lines_.append(piece);
      } else {
        strayText = true;
      }
    });
  } catch (const OverviewInflater::Failure&) {
    failInflating();
  }
  if (strayText) failInflating();
  if (inflater_->ended()) {
    inflater_.reset();
    if (rest.empty()) return;
    // Plain protocol again, but only after the inflated lines up to their end line.
    if (inflating_) afterStream_.insert(afterStream_.end(), rest.begin(), rest.end());
    else lines_.append(rest);
  }
}

void NNTPClient::feed(ByteView bytes) {
  if (!inflater_) {
    lines_.append(bytes);
    return;
  }
  inflater_->give(bytes);
  pumpInflater();
}

// At the end line of a compressed answer: nothing inflated may follow it, in this step or a
// later one; then the plain bytes that came after the stream are protocol again.
Task<void> NNTPClient::endInflatedAnswer() {
  if (!inflating_) co_return;
  inflating_ = false;
  if (lines_.pending() > 0) failInflating();
  co_await finishInflater();
  if (!afterStream_.empty()) {
    lines_.append(afterStream_);
    afterStream_.clear();
  }
}

Task<void> NNTPClient::finishInflater() {
  while (inflater_) {
    if (!inflater_->hasQueuedInput()) {
      const std::size_t n = co_await readSome(chunk_, options_.readTimeout);
      if (!inflater_) break;
      inflater_->give(ByteView(chunk_.data(), n));
    }
    pumpInflater(false);
  }
}

Task<bool> NNTPClient::startOverview(std::int64_t lo, std::int64_t hi, bool compressed, bool again,
                                                 CancelToken token) {
  return onStrand(token, [this, lo, hi, compressed, again]() -> Task<bool> {
    lastOverviewCode_ = 0;
    lastOverviewCompressed_ = false;
    if (lo < 0 || hi < lo) co_return false;
    const std::string group = selectedGroup_.value_or("");
    report(again ? ConnectionDoing::headersAgain(group, lo, hi) : ConnectionDoing::headers(group, lo, hi));
    const std::string range =
        decimal(lo) + "-" + (hi == std::numeric_limits<std::int64_t>::max() ? std::string() : decimal(hi));

    bool turnedAway = false;  // XZVER answered 400 or 503
    if (compressed && usesXZVER()) {
      const std::string line = "XZVER " + range;
      const auto r = co_await commandNow(line);
      if (r.code == 224) {
        std::string upper = r.text;
        for (auto& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (upper.find("[COMPRESS=GZIP]") == std::string::npos) {
          closeNow();
          switchToPlainOverview("the server answered XZVER in a form Plimsa does not know");
          throw DoorError::protocolError("XZVER answer");
        }
        try {
          inflater_ = std::make_unique<OverviewInflater>();
        } catch (const OverviewInflater::Failure&) {
          closeNow();
          switchToPlainOverview("the inflater could not be started");
          throw DoorError::protocolError("XZVER answer");
        }
        lastOverviewCode_ = 224;
        lastOverviewCompressed_ = true;
        inMultiline_ = true;
        inflating_ = true;
        const auto rest = lines_.takeRest();
        if (!rest.empty()) feed(rest);
        co_return true;
      }
      if (isNoArticles(r.code)) {
        lastOverviewCode_ = r.code;
        co_return false;
      }
      if (r.code == 400 || r.code == 503) {
        turnedAway = true;
      } else if (r.code >= 500 && r.code <= 502) {
        // The server has no such command: remembered for its later connections and starts.
        traits_->refuseXZVER("the server answered XZVER with " + decimal(r.code));
      } else {
        throw DoorError::unexpected(r.code, r.text);
      }
    }

    const bool xover = traits_->xover();
    const std::string plain = (xover ? "XOVER " : "OVER ") + range;
    auto r = co_await commandNow(plain);
    if (r.code == 400 || (r.code >= 500 && r.code <= 503)) {
      // OVER refused: XOVER from now on. XOVER refused where OVER once was: the server
      // changed since it was learned, and OVER is asked again.
      if (xover) traits_->clearXover();
      else traits_->setXover();
      const std::string fallback = (xover ? "OVER " : "XOVER ") + range;
      r = co_await commandNow(fallback);
    }
    lastOverviewCode_ = r.code;
    if (turnedAway) {
      if (r.code == 224 || isNoArticles(r.code))
        switchToPlainOverview("the server answered XZVER with 400 or 503 and the uncompressed ask worked");
      else
        throw DoorError::unexpected(r.code, r.text);
    }
    if (r.code == 224) {
      inMultiline_ = true;
      co_return true;
    }
    if (isNoArticles(r.code)) co_return false;
    throw DoorError::unexpected(r.code, r.text);
  });
}

namespace {

// The article number an overview line begins with; 0 when it begins with none.
std::int64_t leadingNumber(ByteView line) {
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < line.size() && i < 19 && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + (line[i] - '0');
  return i > 0 ? n : 0;
}

}  // namespace

Task<std::optional<LineBatch>> NNTPClient::nextBatchNow(std::size_t maxLines, std::size_t maxBytes,
                                                         LineBatch::Hint hint, LineBatch room,
                                                         std::shared_ptr<OverviewTally> tally) {
  if (!inMultiline_) co_return std::nullopt;
  LineBatch batch = std::move(room);
  batch.bytes.clear();
  batch.ends.clear();
  batch.reserve({std::min(hint.lines, maxLines), std::min(hint.bytes, maxBytes)});
  // The lines of this batch the tally has heard of: it hears of them whenever the client
  // waits for more, so a slow answer's lines are known as they come, at no cost per line.
  std::size_t told = 0;
  const auto tell = [&] {
    if (!tally || batch.count() == told) return;
    tally->add(static_cast<std::int64_t>(batch.count() - told), leadingNumber(batch.line(batch.count() - 1)));
    told = batch.count();
  };
  for (;;) {
    auto line = lines_.nextLine();
    if (!line) {
      tell();
      co_await fill(options_.readTimeout);
      continue;
    }
    if (isEndOfAnswer(*line)) {
      inMultiline_ = false;
      tell();
      if (slot_) slot_->addLines(static_cast<std::int64_t>(batch.count()));
      co_await endInflatedAnswer();
      if (batch.count() == 0) co_return std::nullopt;
      co_return batch;
    }
    batch.appendLine(unstuffLine(*line));
    if (batch.count() >= maxLines || batch.bytes.size() >= maxBytes) {
      tell();
      if (slot_) slot_->addLines(static_cast<std::int64_t>(batch.count()));
      co_return batch;
    }
  }
}

Task<std::optional<LineBatch>> NNTPClient::nextBatch(std::size_t maxLines, std::size_t maxBytes, CancelToken token,
                                                     LineBatch::Hint hint, LineBatch room,
                                                     std::shared_ptr<OverviewTally> tally) {
  return onStrand(token, [this, maxLines, maxBytes, hint, room = std::move(room),
                          tally = std::move(tally)]() mutable -> Task<std::optional<LineBatch>> {
    co_return co_await nextBatchNow(maxLines, maxBytes, hint, std::move(room), std::move(tally));
  });
}

}  // namespace plimsa
