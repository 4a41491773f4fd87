// OverviewParse: one million generated overview lines through the whole header path of
// one post: line parsing, the subject rules and the file key for every line, and the
// file name, cleaned subject and set keys for every file's first part (as the ingest
// computes them only for files it has not seen). Single core; reports lines per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/headers/FileKey.h"
#include "core/headers/OverviewParser.h"
#include "core/headers/SetKey.h"
#include "core/headers/SubjectParser.h"

namespace {

using namespace plimsa;

// Fills with zeros on the left and never cuts: 7 at width 3 gives "007", 1234 stays "1234". The
// max keeps a longer number from turning into a huge unsigned count.
std::string padded(int value, int width) {
  auto text = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// Returns exactly `count` lines, the same on every run because the seed is fixed.
std::vector<std::string> generateLines(std::size_t count) {
  // The posters include an encoded word and a raw byte that is not valid UTF-8, so names beyond
  // plain ASCII are covered too.
  static const char* const kPosters[] = {
      "Uploader <up@example.com>", "poster@news.example.net (Night Owl)", "\"Max M.\" <max@mail.example>",
      "=?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <jm@example.de>", "anon <a\xE9@example.fr>"};
  static const char* const kNames[] = {"Holiday.Pictures.2023", "Some.Show.S01E02.1080p", "Album - Artist",
                                       "Linux.Distro.x64", "Book Collection"};
  static const char* const kExts[] = {"rar", "par2", "jpg", "mkv", "flac"};
  std::vector<std::string> lines;
  lines.reserve(count);
  // Starts beyond the range of a signed 32-bit integer, so the numbers need the wider type.
  std::int64_t artnum = 4000000000;
  std::uint32_t seed = 12345;
  // The unsigned arithmetic wraps around at 32 bits, which is well defined and intended for such a
  // generator.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  while (lines.size() < count) {
    const auto pick = next();
    // One draw shapes a whole post: 5 to 24 files of 10 to 99 parts each, with other bits choosing
    // poster, name and extension.
    const int files = 5 + static_cast<int>(pick % 20);
    const int parts = 10 + static_cast<int>((pick >> 8) % 90);
    const char* poster = kPosters[(pick >> 16) % 5];
    const std::string name = kNames[(pick >> 20) % 5];
    const char* ext = kExts[(pick >> 24) % 5];
    // Both inner loops also test the line count, so the last post may stop in the middle of a
    // file.
    for (int f = 1; f <= files && lines.size() < count; ++f) {
      const auto fileName = name + ".part" + padded(f, 2) + "." + ext;
      for (int p = 1; p <= parts && lines.size() < count; ++p) {
        std::string line;
        line.reserve(320);
        line += std::to_string(artnum++);
        line += '\t';
        const bool text = next() % 50 == 0;
        if (text) {
          line += "Re: a question about the " + name + " posts";  // a text post now and then
        } else {
          line += "[" + padded(f, 2) + "/" + padded(files, 2) + "] - \"" + fileName + "\" yEnc (" + padded(p, 3) +
                  "/" + padded(parts, 3) + ") " + std::to_string(716800 * parts);
        }
        line += '\t';
        line += poster;
        line += "\tMon, 11 Dec 2023 ";
        // The remainders keep hour and minute within a valid time of day.
        line += padded(p % 24, 2) + ":" + padded(f % 60, 2) + ":07 +0000\t<part" + std::to_string(p) + "of" +
                std::to_string(parts) + "." + std::to_string(artnum) + "@powerpost.example>\t\t";
        // The choice covers size and line count together, since the plus binds tighter than the
        // conditional.
        line += text ? "2210\t41" : std::to_string(716800 + static_cast<int>(next() % 4096)) + "\t5500";
        line += "\tXref: news.example.com alt.binaries.example:" + std::to_string(artnum);
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

void OverviewParse(benchmark::State& state) {
  const auto lines = generateLines(1000000);
  // Results are folded into this value so that the compiler can't drop the work as unused.
  std::uint64_t sink = 0;
  for (auto _ : state) {
    for (const auto& raw : lines) {
      const auto line = OverviewParser::parse(raw);
      if (!line) continue;
      const std::string_view subject = line->subject;
      const auto counters = SubjectParser::counters(subject);
      const auto part = SubjectParser::partCounterIndex(subject, counters);
      // Text posts end here, before any file key is computed.
      if (!SubjectParser::isFilePost(subject, line->bytes, line->lines)) {
        sink += static_cast<std::uint64_t>(line->artnum);
        continue;
      }
      const auto fileCounter = SubjectParser::fileCounter(counters, part);
      std::optional<SubjectParser::Counter> partCounter;
      if (part) partCounter = counters[*part];
      // A post without a part counter counts as a file of one part.
      const auto total = partCounter ? partCounter->total : 1;
      sink ^= FileKey::hashBytes(subject, partCounter, line->from, total);
      // File-wide values are computed once per file, at part 1, or where there is no counter to
      // tell.
      if (!partCounter || partCounter->n == 1) {
        const auto name = SubjectParser::fileName(subject, counters);
        const auto cleaned = SubjectParser::cleanedSubject(subject, counters, false);
        const auto keys = SetKey::make(name, line->from, cleaned, fileCounter ? fileCounter->total : 0);
        sink += keys.primary.size() + keys.lookups.size();
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  // Lines that were skipped count as well, as they were read too.
  const auto total = static_cast<double>(lines.size()) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters["lines_per_second"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(OverviewParse)->Unit(benchmark::kMillisecond)->UseRealTime();
