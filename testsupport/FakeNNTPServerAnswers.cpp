// The built-in news server's answers: command parsing, login, the lists, overview answers
// with their scripts, and article answers with faults, delays and pacing. Everything here
// runs on the connection's strand, one command at a time.
#include "testsupport/FakeNNTPServerImpl.h"

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace plimsa::testsupport {

namespace {

// Pieces of a paced answer are cut to this size: at 655360 bytes per second a full one goes out
// every 0.1 s.
constexpr std::size_t kPaceChunk = 65536;
// Most article numbers one pass of streamOverview() covers. The cut, pause and rate scripts are
// read again between passes, so a change takes effect after at most this many.
constexpr std::int64_t kOverviewBatch = 500;
// Only a reserve per line; a longer overview line makes the buffer grow.
constexpr std::size_t kOverviewLineRoom = 260;
constexpr std::string_view kCompressedFollows = "224 Overview Information Follows [COMPRESS=GZIP]\r\n";

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only a space separates, and runs of spaces give no empty words; a tab stays inside its word. An
// empty line gives no words, so callers check the count before indexing.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) words.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// "5-" gives "5" and "", "5" gives one part. There is at least one part even for empty text, so
// parts[0] may be read unchecked. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string bracketed(const std::string& messageID) { return "<" + messageID + ">"; }

// A copy of the body with one byte changed, away from line ends, escapes and dots so the
// answer keeps its framing: the first fitting byte from the middle on.
Bytes corrupted(Bytes body) {
  if (body.size() < 3) return body;
  // The bound leaves the last byte alone: a body of 10 bytes is searched from index 5 to 8. When
  // no byte fits, the body comes back unchanged.
  for (std::size_t i = body.size() / 2; i + 2 <= body.size(); ++i) {
    const std::uint8_t b = body[i];
    const std::uint8_t before = i > 0 ? body[i - 1] : 0;
    if (b == '\n' || b == '\r' || b == '=' || b == '.') continue;
    if (i > 0 && (before == '\n' || before == '=')) continue;
    // An 'A' becomes 'B', since writing 'A' over it would change nothing.
    body[i] = b == 'A' ? 'B' : 'A';
    break;
  }
  return body;
}

}  // namespace

// Doubles a dot that begins a line, so no line of the text can be read as the closing "." line.
// That closing line is left to the caller.
void appendDotStuffed(Bytes& out, ByteView text) {
  // Room for one added dot per 64 bytes and a final CRLF, so ordinary text is copied without
  // growing the buffer again.
  out.reserve(out.size() + text.size() + text.size() / 64 + 3);
  // Each pass starts at the beginning of a line and copies through its LF in one go.
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '.') out.push_back('.');
    const void* lineFeed = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t end =
        lineFeed ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lineFeed) - text.data()) + 1
                 : text.size();
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
               text.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  // The output must end at a line end, or the caller's "." would land in the middle of a line.
  // Empty text becomes one blank line.
  if (text.empty() || text.back() != '\n') appendText(out, "\r\n");
}

// False means the text can be sent unchanged before a "." line: "a\r\n" passes, while "a" (no line
// end), ".a\r\n" and "a\r\n.b\r\n" need appendDotStuffed().
bool needsStuffing(ByteView text) {
  if (text.empty() || text.back() != '\n' || text.front() == '.') return true;
  return asChars(text).find("\n.") != std::string_view::npos;
}

Bytes dotStuffed(const Bytes& text) {
  Bytes out;
  appendDotStuffed(out, text);
  return out;
}

// Matches the whole name, case included; only "*" and "?" are special. "alt.*.x" matches
// "alt.a.b.x": the star first tries to take nothing, then grows until ".x" fits at the end.
bool wildmatMatches(std::string_view pattern, std::string_view name) {
  // "?" takes one UTF-8 character, not one byte.
  auto characterLength = [&](std::size_t at) {
    // A character is its first byte and the continuation bytes (10xxxxxx) after it: two for the
    // UTF-8 form of an e with an acute accent, one for ASCII.
    std::size_t length = 1;
    while (at + length < name.size() &&
           (static_cast<unsigned char>(name[at + length]) & 0xC0) == 0x80) {
      ++length;
    }
    return length;
  };
  std::size_t p = 0, n = 0;
  // The latest star in the pattern, and the name position where what it has taken ends; npos until
  // a star is met.
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += characterLength(n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest star takes one byte more and the pattern after it is tried again.
      // Going back to an earlier star could not find a match that this one misses.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so what is left of the pattern may only be stars, which match nothing.
  return p == pattern.size();
}

// The form of a command line that may be kept in the log. "authinfo<tab>pass secret" becomes
// "AUTHINFO PASS ****"; a USER line stays readable, and any other AUTHINFO keyword loses
// everything after AUTHINFO.
std::string loggedForm(std::string_view line) {
  // Any blank or control byte separates here, unlike when the line is answered: a client may
  // mean a tab or a vertical tab as a separator, and its password must not show either way.
  auto separator = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::vector<std::string_view> words;
  // Two words decide the form, so the scan stops there; leading blanks are skipped and do not hide
  // the keyword.
  for (std::size_t at = 0; at < line.size() && words.size() < 2;) {
    while (at < line.size() && separator(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !separator(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  if (words.size() < 2 || upper(words[0]) != "AUTHINFO") return std::string(line);
  const std::string keyword = upper(words[1]);
  if (keyword == "USER") return std::string(line);
  return keyword == "PASS" ? "AUTHINFO PASS ****" : "AUTHINFO ****";
}

// `busy` is cleared before the last bytes go out, not after: a client may read them and send its
// next command before the write returns. `text` is only a view, so callers await the call in the
// same expression, which keeps a temporary string alive until the write ends.
Awaitable<bool> FakeNNTPServer::Impl::sendReply(Conn& conn, std::string_view text) {
  conn.busy = false;
  co_return co_await conn.write(text);
}

Awaitable<bool> FakeNNTPServer::Impl::sendReply(Conn& conn, const Bytes& bytes) {
  conn.busy = false;
  co_return co_await conn.write(bytes);
}

// Logs the line, then applies the gates in a fixed order: MODE READER demand, login, refused
// commands, and last the command itself. `line` is taken by value and `words` lives in this
// coroutine's frame, so the answer functions awaited here can hold references to the words.
Awaitable<void> FakeNNTPServer::Impl::answerCommand(std::shared_ptr<Conn> conn, std::string line,
                                                    std::chrono::steady_clock::time_point at) {
  const auto words = splitWords(line);
  // A line of nothing but spaces gives an empty command, which fails the login gate or ends at the
  // final "500".
  const std::string command = words.empty() ? std::string() : upper(words[0]);
  const bool passwordLine = command == "AUTHINFO" && words.size() >= 2 && upper(words[1]) == "PASS";
  bool loginSet = false;
  bool transit = false;
  bool refusedHere = false;
  {
    // What the gates need is copied out here, because the lock must not be held across a co_await:
    // the coroutine may be suspended for long, and other threads need the lock.
    std::lock_guard guard(lock);
    logLine(loggedForm(line), conn->id);
    refusedHere = refused.count(command) > 0;
    // Counted once per connection, at its first command other than QUIT, even if a gate then turns
    // that command away.
    if (!conn->spoke && command != "QUIT") {
      conn->spoke = true;
      ++spokenConnections;
    }
    // Counts password lines only, whatever answer they get; a USER line is no attempt.
    if (passwordLine) ++authTries;
    loginSet = auth.has_value();
    transit = modeReaderRequired && !conn->reader;
  }
  // A transit server knows only what peers feeding it need; a reader must switch first.
  static const std::set<std::string> readerCommands = {"GROUP", "LISTGROUP", "OVER",  "XOVER", "XZVER", "ARTICLE",
                                                       "BODY",  "HEAD",      "STAT",  "NEXT",  "LAST",  "XHDR", "HDR"};
  // Commands outside the set, such as CAPABILITIES, LIST and DATE, pass this gate but still meet
  // the login gate.
  if (transit && readerCommands.count(command)) {
    co_await sendReply(*conn, "401 MODE-READER\r\n");
    co_return;
  }
  // AUTHINFO must pass or nobody could log in. MODE passes only while the reader switch is still
  // due, since that switch drops the login anyway.
  if (loginSet && !conn->authed && command != "AUTHINFO" && command != "QUIT" && !(transit && command == "MODE")) {
    co_await sendReply(*conn, "480 Authentication required\r\n");
    co_return;
  }

  if (refusedHere) {
    co_await sendReply(*conn, "500 Unknown command\r\n");
  } else if (command == "CAPABILITIES") {
    // Both lists are fixed text: the scripts for OVER, XZVER and login do not change them.
    co_await sendReply(*conn, transit ? "101 Capability list:\r\nVERSION 2\r\nIHAVE\r\nMODE-READER\r\nLIST ACTIVE\r\n.\r\n"
                                      : "101 Capability list:\r\nVERSION 2\r\nREADER\r\nOVER\r\nLIST ACTIVE\r\n.\r\n");
  } else if (command == "MODE") {
    // The reader program starts afresh: a login given to the transit server is not its.
    if (transit) conn->authed = false;
    // From here `transit` is false for this connection, so a second MODE READER keeps the login
    // made after the first.
    conn->reader = true;
    co_await sendReply(*conn, "201 Reader mode, posting prohibited\r\n");
  } else if (command == "AUTHINFO") {
    co_await answerAuthinfo(conn, words);
  } else if (command == "DATE") {
    co_await sendReply(*conn, "111 20261119000000\r\n");
  } else if (command == "LIST") {
    co_await answerList(conn, words);
  } else if (command == "GROUP") {
    co_await answerGroup(conn, words);
  } else if (command == "OVER" || command == "XOVER") {
    co_await answerOverview(conn, words);
  } else if (command == "ARTICLE" || command == "BODY" || command == "HEAD" ||
             command == "STAT") {
    co_await answerArticle(conn, command, words, at);
  } else if (command == "XZVER") {
    co_await answerXZVER(conn, words);
  } else if (command == "QUIT") {
    // Closed only after the farewell is written, so that the client can still read it.
    if (co_await sendReply(*conn, "205 Bye\r\n")) closeConn(*conn);
  } else {
    // LISTGROUP, NEXT, LAST, XHDR and HDR end here too: they get "401" before MODE READER and
    // "500" after it.
    co_await sendReply(*conn, "500 Unknown command\r\n");
  }
}

// The name from the USER line is kept on the connection and judged only with the password line.
// Any keyword other than USER is handled as PASS.
Awaitable<void> FakeNNTPServer::Impl::answerAuthinfo(std::shared_ptr<Conn> conn,
                                                     const std::vector<std::string>& words) {
  std::optional<std::string> refusal;
  {
    std::lock_guard guard(lock);
    refusal = authRefusal;
  }
  if (refusal) {
    co_await sendReply(*conn, *refusal + "\r\n");
    co_return;
  }
  if (words.size() < 3) {
    co_await sendReply(*conn, "501 Syntax\r\n");
    co_return;
  }
  if (upper(words[1]) == "USER") {
    // Even an unknown name gets "381"; it shows as wrong only when the password comes.
    conn->user = words[2];
    co_await sendReply(*conn, "381 Password required\r\n");
    co_return;
  }
  std::string failure;
  bool accepted = false;
  {
    std::lock_guard guard(lock);
    // Needs a configured login, a USER line earlier on this connection, and both values equal to
    // the letter. A failure leaves the stored name in place, so the client may send another
    // password alone.
    accepted = auth && conn->user && *conn->user == auth->first && words[2] == auth->second;
    failure = authFailure;
  }
  if (accepted) {
    conn->authed = true;
    co_await sendReply(*conn, "281 Authentication accepted\r\n");
  } else {
    co_await sendReply(*conn, failure + "\r\n");
  }
}

Awaitable<void> FakeNNTPServer::Impl::answerList(std::shared_ptr<Conn> conn,
                                                 const std::vector<std::string>& words) {
  std::optional<std::string> pattern;
  // Only "LIST ACTIVE pattern" filters; every other LIST form gives the whole list.
  if (words.size() >= 3 && upper(words[1]) == "ACTIVE") pattern = words[2];
  std::string reply = "215 list of newsgroups follows\r\n";
  {
    std::lock_guard guard(lock);
    // `groupOrder` decides the order of the list; a name in it without a group is skipped.
    for (const auto& name : groupOrder) {
      auto found = groups.find(name);
      if (found == groups.end()) continue;
      if (pattern && !wildmatMatches(*pattern, name)) continue;
      // High comes before low here, the reverse of the GROUP answer: a group from 3 to 9 gives
      // "name 9 3 y" here and "211 7 3 9 name" there.
      reply += name + " " + decimal(found->second.high) + " " +
               decimal(found->second.low) + " y\r\n";
    }
  }
  reply += ".\r\n";
  co_await sendReply(*conn, reply);
}

Awaitable<void> FakeNNTPServer::Impl::answerGroup(std::shared_ptr<Conn> conn,
                                                  const std::vector<std::string>& words) {
  std::optional<Group> group;
  double delay = 0;
  {
    std::lock_guard guard(lock);
    if (words.size() >= 2) {
      auto found = groups.find(words[1]);
      // A copy, so the answer keeps its numbers if the group changes during the delay.
      if (found != groups.end()) group = found->second;
    }
    delay = groupDelay;
  }
  // Returning before conn->group is set leaves the earlier selection in force after a failed
  // GROUP.
  if (!group) {
    co_await sendReply(*conn, "411 No such newsgroup\r\n");
    co_return;
  }
  conn->group = group->name;
  // high - low + 1 without overflow for extreme numbers.
  const auto span = static_cast<__int128>(group->high) - group->low + 1;
  // The span of numbers, not a count of existing articles: 10 to 12 gives 3, the default bounds 1
  // and 0 give 0, and a span past the 64-bit range is held at its maximum.
  const std::int64_t count =
      span > 0 ? static_cast<std::int64_t>(std::min<__int128>(
                     span, std::numeric_limits<std::int64_t>::max()))
               : 0;
  const std::string reply = "211 " + decimal(count) + " " + decimal(group->low) + " " +
                            decimal(group->high) + " " + group->name + "\r\n";
  if (delay > 0) {
    if (!co_await conn->sleep(Seconds(delay))) co_return;
  }
  co_await sendReply(*conn, reply);
}

// Answers OVER and XOVER, and also XZVER when answerXZVER() passes a compression level. Refusals
// are sent plain in either case; compression starts after the status line.
Awaitable<void> FakeNNTPServer::Impl::answerOverview(std::shared_ptr<Conn> conn,
                                                     const std::vector<std::string>& words,
                                                     std::optional<int> compressLevel) {
  const std::string command = upper(words[0]);
  // Only OVER itself is switched off; XOVER and compressed XZVER go on, so a client can fall back
  // to them.
  if (command == "OVER") {
    bool unsupported = false;
    {
      std::lock_guard guard(lock);
      unsupported = overUnsupported;
    }
    if (unsupported) {
      co_await sendReply(*conn, "500 Unknown command\r\n");
      co_return;
    }
  }
  std::optional<Group> group;
  // The connection holds just the group's name, so its bounds are looked up anew and articles
  // added since GROUP are included.
  if (conn->group) {
    std::lock_guard guard(lock);
    auto found = groups.find(*conn->group);
    if (found != groups.end()) group = found->second;
  }
  if (!group) {
    co_await sendReply(*conn, "412 No newsgroup selected\r\n");
    co_return;
  }
  if (words.size() < 2) {
    co_await sendReply(*conn, "420 No article selected\r\n");
    co_return;
  }
  // "100" asks for one number and "100-200" for a range; a second part that is not a number, as in
  // "100-", means up to the group's high. A first part that is not a number is a syntax error.
  const auto parts = splitKeepingEmpty(words[1], '-');
  const auto first = parseSignedDecimal(parts[0]);
  if (!first) {
    co_await sendReply(*conn, "501 Syntax\r\n");
    co_return;
  }
  std::int64_t last = *first;
  if (parts.size() > 1) last = parseSignedDecimal(parts[1]).value_or(group->high);

  std::optional<std::string> scripted;
  if (!compressLevel) {
    std::lock_guard guard(lock);
    if (overviewReply) {
      // Called with the server's lock held, unlike a group's overview function, so it must return
      // quickly. It sees the range as asked, before it is narrowed to the group.
      scripted = overviewReply(*first, last);
      if (scripted) ++overviewAnswers;
    }
  }
  if (scripted) {
    // Only a line end is added: a script that returns a multi-line answer must bring its own
    // closing ".".
    co_await sendReply(*conn, *scripted + "\r\n");
    co_return;
  }
  // For a group from 5 to 10, "1-999" becomes 5 to 10, while "11-20" gives last 10 below from 11
  // and is refused, as is a reversed range.
  last = std::min(last, group->high);
  const std::int64_t from = std::max(*first, group->low);
  if (last < from) {
    co_await sendReply(*conn, "423 No articles in that range\r\n");
    co_return;
  }
  double delay = 0;
  {
    std::lock_guard guard(lock);
    ++overviewAnswers;
    // This too runs under the lock, but gets the narrowed range.
    if (overviewDelay) delay = overviewDelay(from, last);
  }
  // Pauses and cuts count from the start of the current answer, not over the connection's life.
  conn->overviewSent = 0;
  if (delay > 0) {
    if (!co_await conn->sleep(Seconds(delay))) co_return;
  }
  std::shared_ptr<OverviewDeflater> deflater;
  if (compressLevel) deflater = std::make_shared<OverviewDeflater>(*compressLevel);
  // Written directly, not through sendReply(), so the connection stays busy until the last batch.
  if (!co_await conn->write(deflater ? kCompressedFollows : "224 Overview information follows\r\n")) co_return;
  co_await streamOverview(conn, std::move(*group), from, last, std::move(deflater));
}

// Each pass checks for a cut, then a pause, picks the batch size, collects the lines, writes them
// and waits out the rate. `group` is the answer's own copy, so its bounds stay fixed while it
// streams.
Awaitable<void> FakeNNTPServer::Impl::streamOverview(std::shared_ptr<Conn> conn, Group group,
                                                     std::int64_t next, std::int64_t last,
                                                     std::shared_ptr<OverviewDeflater> deflater) {
  for (;;) {
    if (conn->closed) co_return;
    bool cut = false;
    std::optional<double> rate;
    std::optional<int> pause;
    {
      std::lock_guard guard(lock);
      // One cut is used up per connection closed. A cut after 0 lines closes right after the
      // status line.
      if (overviewCuts >= 1 && conn->overviewSent >= overviewCutAfter) {
        --overviewCuts;
        cut = true;
      }
      rate = overviewRate;
      pause = pauseAfter;
    }
    if (cut) {
      closeConn(*conn);
      co_return;
    }
    std::int64_t batch = kOverviewBatch;
    if (pause) {
      if (conn->overviewSent >= *pause) {
        // Parked until resumeOverview(); then this answer goes on from the same number.
        conn->resumed = false;
        {
          // The pause is looked at again under the lock that resumeOverview() takes: an
          // answer that saw the pause just before it was lifted must not park after the
          // parked answers were woken, or it would stay silent for good.
          std::lock_guard guard(lock);
          // Leaving by `continue` also frees the lock; the next pass then reads all the scripts
          // afresh.
          if (!pauseAfter || conn->overviewSent < *pauseAfter) continue;
          parkIn(parked, conn);
        }
        co_await waitParked(conn);
        continue;
      }
      // The batch stops exactly at the pause: with a pause after 700, the batches are 500 and 200,
      // then the answer parks.
      batch = std::clamp<std::int64_t>(*pause - conn->overviewSent, 1, kOverviewBatch);
    }
    {
      std::lock_guard guard(lock);
      if (overviewCuts >= 1 && conn->overviewSent < overviewCutAfter) {
        // Shortened in the same way, so the connection closes after the scripted count and not at
        // the next full batch.
        batch = std::max<std::int64_t>(1, std::min<std::int64_t>(
                                              batch, overviewCutAfter - conn->overviewSent));
      }
    }
    if (rate) {
      // About a tenth of a second of lines per batch: a rate of 2000 gives 200 lines and then 0.1
      // s of waiting, a rate of 5 gives one line every 0.2 s. The comparison is made before the
      // cast, so a huge rate cannot overflow the integer.
      const double tenth = *rate / 10;
      const std::int64_t perTenth =
          tenth >= static_cast<double>(kOverviewBatch) ? kOverviewBatch
          : tenth >= 1                                 ? static_cast<std::int64_t>(tenth)
                                                       : 1;
      batch = std::max<std::int64_t>(1, std::min(batch, perTenth));
    }

    Bytes buffer;
    buffer.reserve(static_cast<std::size_t>(batch) * kOverviewLineRoom);
    std::int64_t visited = 0;
    bool passed = false;
    while (!passed && visited < batch) {
      if (group.overview) {
        if (auto overviewLine = group.overview(next)) {
          buffer.insert(buffer.end(), overviewLine->begin(), overviewLine->end());
          appendText(buffer, "\r\n");
        }
      }
      ++visited;
      // `next` is not moved past `last`, which would overflow when `last` is the largest 64-bit
      // number.
      if (next >= last) passed = true;
      else ++next;
    }
    // Counts the numbers visited, including those without an overview line, so pauses, cuts and
    // rates are measured in numbers too.
    conn->overviewSent += visited;
    if (passed) {
      appendText(buffer, ".\r\n");
      // The closing "." goes into the compressed stream before it is finished; the plain answer
      // carries it in the same last write.
      if (deflater) buffer = deflater->finish(buffer);
      co_await sendReply(*conn, buffer);
      co_return;
    }
    if (deflater) buffer = deflater->step(buffer);
    if (!co_await conn->write(buffer)) co_return;
    if (rate) {
      // Rates below one line per second wait as if they were one, which also avoids dividing by
      // zero.
      const double wait = static_cast<double>(visited) / std::max(*rate, 1.0);
      if (!co_await conn->sleep(Seconds(wait))) co_return;
    }
  }
}

// Works on a copy of the script, so a new setXZVER() does not change an answer underway. Only the
// compressed kind looks at the group and the range.
Awaitable<void> FakeNNTPServer::Impl::answerXZVER(std::shared_ptr<Conn> conn,
                                                  const std::vector<std::string>& words) {
  XZVERReply reply;
  {
    std::lock_guard guard(lock);
    reply = xzverReply;
  }
  const std::string_view status = kCompressedFollows;
  switch (reply.kind) {
    case XZVERReply::Kind::compressed:
      co_await answerOverview(conn, words, reply.level);
      co_return;
    case XZVERReply::Kind::refused:
      co_await sendReply(*conn, decimal(reply.code) + " Unknown command\r\n");
      co_return;
    case XZVERReply::Kind::scripted: {
      const std::size_t size = reply.bytes.size();
      if (reply.pieces > 1 && size > 1) {
        const auto start = clock->now();
        if (!co_await conn->write(status)) co_return;
        const std::size_t pieces = static_cast<std::size_t>(reply.pieces);
        // Rounded up, so the last chunk may be short and there may be fewer than asked: 10 bytes
        // in 3 pieces go as 4, 4 and 2; 4 bytes in 3 pieces go as 2 and 2.
        const std::size_t chunk = (size + pieces - 1) / pieces;
        std::size_t k = 0;
        for (std::size_t offset = 0; offset < size; offset += chunk, ++k) {
          // Due times count from before the status line, so slow writes do not add up.
          if (!co_await conn->sleepUntil(start + std::chrono::milliseconds(5) * (k + 1))) {
            co_return;
          }
          const std::size_t length = std::min(chunk, size - offset);
          if (offset + length == size) conn->busy = false;
          if (!co_await conn->write(asio::buffer(reply.bytes.data() + offset, length))) {
            co_return;
          }
        }
        co_return;
      }
      // The bytes go out as scripted, with no "." line added.
      Bytes whole(status.begin(), status.end());
      whole.insert(whole.end(), reply.bytes.begin(), reply.bytes.end());
      co_await sendReply(*conn, whole);
      co_return;
    }
    case XZVERReply::Kind::damaged: {
      Bytes whole(status.begin(), status.end());
      // A well-formed zlib header, so inflating begins; the 0xFF bytes then open a block of the
      // reserved type, and it fails there. The connection stays open.
      whole.push_back(0x78);
      whole.push_back(0x01);
      whole.insert(whole.end(), 64, 0xFF);
      co_await sendReply(*conn, whole);
      co_return;
    }
    case XZVERReply::Kind::unknownForm:
      // Plain lines closed by ".", so a client can read to the end of the answer although it
      // cannot use it.
      co_await sendReply(*conn,
                         "224 compressed data follows\r\n=ybegin line=128 size=10 "
                         "name=xzver\r\nabc\r\n=yend size=10\r\n.\r\n");
      co_return;
  }
}

// ARTICLE by number is answered at once from the numbered articles, without faults, delays, holds
// or request counters. The message-id form goes through all of them and on to produceArticle().
Awaitable<void> FakeNNTPServer::Impl::answerArticle(std::shared_ptr<Conn> conn,
                                                    const std::string& command,
                                                    const std::vector<std::string>& words,
                                                    std::chrono::steady_clock::time_point at) {
  if (command == "ARTICLE") {
    if (words.size() < 2) {
      co_await sendReply(*conn, "501 Syntax\r\n");
      co_return;
    }
    if (const auto number = parseSignedDecimal(words[1])) {
      std::optional<std::pair<std::string, Shared>> stored;
      {
        std::lock_guard guard(lock);
        // No selected group, an unknown group and an unknown number all give the same "423".
        if (conn->group) {
          auto inGroup = numbered.find(*conn->group);
          if (inGroup != numbered.end()) {
            auto found = inGroup->second.find(*number);
            if (found != inGroup->second.end()) stored = found->second;
          }
        }
      }
      if (!stored) {
        co_await sendReply(*conn, "423 No article with that number\r\n");
        co_return;
      }
      Bytes answer;
      appendText(answer, "220 " + decimal(*number) + " " + bracketed(stored->first) + "\r\n");
      appendDotStuffed(answer, *stored->second);
      appendText(answer, ".\r\n");
      co_await sendReply(*conn, answer);
      co_return;
    }
  }
  // BODY, HEAD and STAT by number end here as well. The length check comes first, so that a lone
  // "<" is not taken for both brackets.
  if (words.size() < 2 || words[1].size() < 2 || words[1].front() != '<' ||
      words[1].back() != '>') {
    co_await sendReply(*conn, "501 Syntax\r\n");
    co_return;
  }
  std::string messageID = words[1].substr(1, words[1].size() - 2);
  double delay = 0;
  double latency = 0;
  {
    std::lock_guard guard(lock);
    // Counts HEAD and STAT too, and before any delay, so a test can see a request that is still
    // waiting.
    ++bodyArrivals;
    delay = bodyDelay;
    latency = bodyLatency;
  }
  // Time spent queued behind earlier commands counts against the latency, which is what
  // makes pipelining pay.
  const double waited = Seconds(clock->now() - at).count();
  // With a latency of 0.5 s and a delay of 0.1 s, a command that queued 0.3 s waits 0.3 s more;
  // one that queued 0.8 s waits only the delay.
  const double wait = delay + std::max(0.0, latency - waited);
  if (wait > 0) {
    if (!co_await conn->sleep(Seconds(wait))) co_return;
  }
  if ((command == "BODY" || command == "ARTICLE") && !co_await waitWhileBodiesHeld(conn)) co_return;
  co_await produceArticle(conn, command, std::move(messageID));
}

// True when the request may be answered, false when the connection closed while it waited. After
// holdBodies(2) two requests pass and the third parks.
Awaitable<bool> FakeNNTPServer::Impl::waitWhileBodiesHeld(std::shared_ptr<Conn> conn) {
  {
    // Looked at under the lock that releaseBodies() takes, so that a request cannot park
    // after the parked ones were woken.
    std::lock_guard guard(lock);
    if (!bodiesLetThrough) co_return true;
    if (*bodiesLetThrough > 0) {
      --*bodiesLetThrough;
      co_return true;
    }
    // Cleared before the waker is registered; clearing it later could wipe out a wake-up, and the
    // request would wait on.
    conn->resumed = false;
    parkIn(bodiesParked, conn);
  }
  co_await waitParked(conn);
  co_return !conn->closed;
}

// Callers hold the lock that guards `wakers`. The waker has only a weak pointer, so a parked entry
// does not keep its connection alive, and a leftover entry for the same connection is replaced.
void FakeNNTPServer::Impl::parkIn(std::map<std::uint64_t, std::function<void()>>& wakers, std::shared_ptr<Conn> conn) {
  wakers.insert_or_assign(conn->id, [weak = std::weak_ptr<Conn>(conn)] {
    if (auto c = weak.lock()) {
      // Wakers may be called from any thread, so the flag and the timer are touched only on the
      // connection's strand.
      asio::post(c->strand, [c] {
        // Set before the cancel: if the wait has not begun yet, waitParked() sees the flag and
        // does not start it.
        c->resumed = true;
        c->parking.cancel();
      });
    }
  });
}

Awaitable<void> FakeNNTPServer::Impl::waitParked(std::shared_ptr<Conn> conn) {
  while (!conn->resumed && !conn->closed) {
    // The timer serves as a signal and is not meant to expire; cancelling it ends the wait. It
    // does not use the server's clock, so moving a ManualClock wakes nobody here.
    conn->parking.expires_at(std::chrono::steady_clock::time_point::max());
    co_await conn->parking.async_wait(useTuple);
  }
}

// Collects the fault, the content and the rate under one lock, then takes the first answer that
// fits: missing, notice, full source, ready wire blocks, or one built from the stored body.
Awaitable<void> FakeNNTPServer::Impl::produceArticle(std::shared_ptr<Conn> conn,
                                                     std::string command,
                                                     std::string messageID) {
  if (conn->closed) co_return;
  std::optional<Fault> fault;
  std::optional<std::vector<Shared>> wire;
  Shared body;
  std::optional<double> rate;
  {
    std::lock_guard guard(lock);
    // Counts answers of every kind, "430" included.
    countAnswer(messageID);
    if (auto found = faults.find(messageID); found != faults.end()) {
      fault = found->second;
      // Corrupt and cut faults are used up by any command for the article, HEAD and STAT included;
      // a count below 2 means this is the last one. `fault` is a copy, so it stays valid after the
      // erase.
      if (fault->kind != Fault::Kind::missing && fault->kind != Fault::Kind::notice) {
        if (fault->times < 2) faults.erase(found);
        else --found->second.times;
      }
    }
    // Ready wire bytes serve only a BODY without a fault. With a fault the body must come from
    // `articles` or the provider, and an article known only as wire bytes gets "430".
    if (command == "BODY" && !fault) {
      if (auto found = wires.find(messageID); found != wires.end()) {
        wire = std::vector<Shared>{found->second};
      } else if (wireProvider) {
        // Both providers are called with the lock held, and only for an article that was not added
        // directly.
        if (auto blocks = wireProvider(messageID)) wire = std::move(*blocks);
      }
    }
    if (!wire) {
      if (auto found = articles.find(messageID); found != articles.end()) {
        body = found->second;
      } else if (provider) {
        if (auto provided = provider(messageID)) body = std::make_shared<const Bytes>(std::move(*provided));
      }
    }
    rate = bodyRate;
  }
  if (fault && fault->kind == Fault::Kind::missing) {
    co_await sendReply(*conn, "430 No such article\r\n");
    co_return;
  }
  const std::string status = " 0 " + bracketed(messageID) + "\r\n";
  // STAT and HEAD pass by the notice and depend on the stored article.
  if (fault && fault->kind == Fault::Kind::notice && command != "STAT" && command != "HEAD") {
    co_await sendNotice(*conn, command, status, fault->text);
    co_return;
  }
  if (command == "ARTICLE") {
    Shared source;
    {
      std::lock_guard guard(lock);
      if (auto found = sources.find(messageID); found != sources.end()) source = found->second;
    }
    // The source goes out whole and as stored: the byte rate and the corrupt and cut faults do not
    // apply to it.
    if (source) {
      Bytes answer;
      appendText(answer, "220" + status);
      appendDotStuffed(answer, *source);
      appendText(answer, ".\r\n");
      co_await sendReply(*conn, answer);
      co_return;
    }
  }
  if (wire) {
    {
      std::lock_guard guard(lock);
      // Counted before sending, whether or not the writes succeed. The blocks must hold the status
      // line and the closing "." themselves, as sendPaced() adds nothing.
      for (const auto& block : *wire) wireBytes += static_cast<std::int64_t>(block->size());
    }
    co_await sendPaced(conn, std::move(*wire), rate);
    co_return;
  }
  if (!body) {
    co_await sendReply(*conn, "430 No such article\r\n");
    co_return;
  }
  if (command == "STAT") {
    co_await sendReply(*conn, "223" + status);
    co_return;
  }
  if (fault && fault->kind == Fault::Kind::corrupt) {
    // The change is made in a copy; the stored body is shared and must stay intact for later
    // answers.
    body = std::make_shared<const Bytes>(corrupted(*body));
  }

  const char* code = command == "BODY" ? "222" : command == "HEAD" ? "221" : "220";
  std::string head = code + status;
  if (command != "BODY") {
    head += "Message-ID: " + bracketed(messageID) + "\r\nSubject: synthetic\r\n";
  }
  if (command == "ARTICLE") head += "\r\n";
  const bool plain = !(fault && fault->kind == Fault::Kind::cut) && !rate;
  if (plain && command != "HEAD" && !needsStuffing(*body)) {
    // The stored body goes out as it is, without a copy.
    conn->busy = false;
    // One write of three buffers; `head` and `body` live in this coroutine's frame until it has
    // completed.
    co_await conn->write({asio::buffer(head), asio::buffer(*body), asio::buffer(".\r\n", 3)});
    co_return;
  }
  Bytes answer;
  appendText(answer, head);
  if (command != "HEAD") {
    appendDotStuffed(answer, *body);
  }
  if (fault && fault->kind == Fault::Kind::cut) {
    // An answer of 1000 bytes is cut to 500, and one under 41 bytes to at most 20. The closing "."
    // has not been added yet, so the client cannot take the part for a whole answer.
    const std::size_t length = answer.size() < 41 ? std::min<std::size_t>(20, answer.size())
                                                  : answer.size() / 2;
    if (co_await conn->write(asio::buffer(answer.data(), length))) closeConn(*conn);
    co_return;
  }
  appendText(answer, ".\r\n");
  if (!rate) {
    co_await sendReply(*conn, answer);
    co_return;
  }
  std::vector<Shared> blocks;
  // The status line is part of the block, so it counts against the byte rate too.
  blocks.push_back(std::make_shared<const Bytes>(std::move(answer)));
  co_await sendPaced(conn, std::move(blocks), rate);
}

// `blocks` together form one complete answer. Without a rate each block is a single write; with
// one, the blocks are cut into pieces sent on a schedule.
Awaitable<void> FakeNNTPServer::Impl::sendPaced(std::shared_ptr<Conn> conn,
                                                std::vector<Shared> blocks,
                                                std::optional<double> rate) {
  if (!rate) {
    if (blocks.empty()) conn->busy = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i + 1 == blocks.size()) conn->busy = false;
      if (!co_await conn->write(*blocks[i])) co_return;
    }
    co_return;
  }
  struct Piece {
    std::size_t block, offset, length;
  };
  std::vector<Piece> pieces;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t offset = 0; offset < blocks[b]->size(); offset += kPaceChunk) {
      // A block of 150000 bytes gives pieces of 65536, 65536 and 18928. Pieces do not span blocks,
      // and an empty block gives none.
      pieces.push_back({b, offset, std::min(kPaceChunk, blocks[b]->size() - offset)});
    }
  }
  if (conn->closed) co_return;
  if (pieces.empty()) {
    conn->busy = false;
    co_return;
  }
  const auto start = clock->now();
  double sent = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      // Each piece is due when the bytes before it would have passed at the rate: at 65536 bytes
      // per second, full pieces go at 0, 1 and 2 s. Counting from `start` keeps write times from
      // adding up, and the cap keeps a tiny or zero rate from overflowing the duration.
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   Seconds(std::min(sent / *rate, 1e7)));
      if (!co_await conn->sleepUntil(due)) co_return;
    }
    if (i + 1 == pieces.size()) conn->busy = false;
    const Piece& piece = pieces[i];
    if (!co_await conn->write(asio::buffer(blocks[piece.block]->data() + piece.offset,
                                           piece.length))) {
      co_return;
    }
    sent += static_cast<double>(piece.length);
  }
}

}  // namespace plimsa::testsupport
