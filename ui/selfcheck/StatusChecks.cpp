// The status texts and the download status line, checked on records made by hand: no news
// server, no engine and no folder are involved.
#include <cmath>

#include <asio/io_context.hpp>

#include "core/base/Clock.h"
#include "core/base/RandomUUID.h"
#include "core/base/text/Decimal.h"
#include "core/db/LibraryRows.h"
#include "core/db/RefreshRecords.h"
#include "core/queue/FailureReport.h"
#include "core/queue/RepairSearch.h"
#include "core/base/Brand.h"
#include "core/queue/PostWords.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/SelfCheck.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Speeds are shown in units of 1024 times 1024 bytes, so a record set to 3.2 times this value has
// to read "3.2 MB/s".
constexpr double statusMB = 1048576.0;
// A made-up host under a domain reserved for tests.
constexpr const char* statusHost = "news.example.test";

// The optional numbers tell "not known" from zero: with no value the status line names no split
// between downloads and headers, while a header count of 0 together with headersWaiting gives the
// sentence about waiting.
ServerActivity statusServer(std::int64_t inUse, std::int64_t limit, std::optional<std::int64_t> sharedLimit = {},
                            std::optional<std::int64_t> downloads = {}, std::optional<std::int64_t> headers = {},
                            bool headersWaiting = false) {
  ServerActivity server;
  server.id = "news";
  server.name = "Stand-in News";
  server.kind = ServerKind::direct;
  server.inUse = inUse;
  server.limit = limit;
  server.sharedLimit = sharedLimit;
  server.downloadsInUse = downloads;
  server.headersInUse = headers;
  server.headersWaiting = headersWaiting;
  return server;
}

// The numbers agree with each other: 600,000 less 180,000 leaves 420,000 headers, which at 1,740 a
// second take about 241 seconds.
ActivitySnapshot statusUpdating(ServerActivity server) {
  ActivitySnapshot snapshot;
  snapshot.servers = {std::move(server)};
  snapshot.headersPerSecond = 1740;
  HeaderJobActivity job;
  job.id = 1;
  job.group = "alt.binaries.x";
  job.scanned = 180000;
  job.total = 600000;
  job.secondsLeft = 241;
  snapshot.headerJobs = {job};
  return snapshot;
}

// A snapshot with one server and nothing else set; the callers add speeds or connections as their
// case needs.
ActivitySnapshot statusOf(ServerActivity server) {
  ActivitySnapshot snapshot;
  snapshot.servers = {std::move(server)};
  return snapshot;
}

// Only the free space differs between the cases. The values go in by position, so a change in the
// order of FetchEstimate's fields has to be followed here. The 55,800 seconds are the 15 h 30 min
// that the question has to name.
FetchEstimate statusEstimate(std::int64_t free) {
  return FetchEstimate{412000000, 113000000000, 55800, 41200, free, "Media Drive", 32000000000, 250, 7400, 10000, true, 0};
}

// Each row has 42 files and 4,294,967,296 bytes in all, so the callers give only what is done and
// the stage.
DownloadRow statusRow(std::int64_t id, std::string title, DownloadState state, std::int64_t filesDone,
                      std::int64_t bytesDone, PostStage stage, std::optional<std::string> stageMessage,
                      std::int64_t stageDone, std::int64_t stageTotal) {
  // Filled by position, like the estimate above: a field added to DownloadRow in the middle would
  // shift the values after it. One flag depends on the id and is set for row 10 alone.
  return DownloadRow{id,         title, "",           state,     42,         filesDone,          0,     0,
                     4294967296, bytesDone, 0,        std::nullopt, std::nullopt, stage, std::move(stageMessage),
                     stageDone,  stageTotal, std::nullopt, false,   id == 10,   0,                  false, false};
}

// The length is compared first: with a text shorter than the end, the unsigned subtraction would
// wrap round and compare would throw for a position past the text.
bool statusEnds(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Sixty connections share 80 MB/s equally, so each runs at 1.33 MB/s and has to read "1.3 MB/s",
// while the snapshot's own speed reads "80.0 MB/s".
ActivitySnapshot busyActivity() {
  ActivitySnapshot snapshot = statusOf(statusServer(60, 60));
  snapshot.bytesPerSecond = 80 * statusMB;
  for (std::int64_t i = 1; i <= 60; ++i) {
    ConnectionActivity connection;
    connection.id = i;
    connection.serverID = "news";
    connection.serverName = "Stand-in News";
    // The remainder goes round three part names: connection 1 gets 002, connection 2 gets 003,
    // connection 3 gets 001.
    connection.doing = ConnectionDoing::article("holiday.zip.00" + decimal(i % 3 + 1));
    connection.bytesPerSecond = 80 * statusMB / 60;
    connection.linesPerSecond = 0;
    connection.secondsSinceData = 0;
    snapshot.connections.push_back(std::move(connection));
  }
  return snapshot;
}

// One row for each situation the status line tells apart. The order counts: downloadLineChecks
// compares the texts by position and picks rows by index, so a new row belongs at the end, or the
// indices and the expected texts have to move with it. Rows 7 and 10 reach "Done" in two ways, one
// with a finished stage and one with no stage at all.
std::vector<DownloadRow> stageRows() {
  using S = DownloadState;
  using P = PostStage;
  // The full size that statusRow gives each row. Row 1 has a quarter of it, and row 4 about 97.5
  // percent, with 41 of its 42 files.
  constexpr std::int64_t all = 4294967296;
  return {
      statusRow(1, "Holiday pictures 2026", S::running, 10, 1073741824, P::none, std::nullopt, 0, 0),
      statusRow(2, "Harbour walk", S::done, 42, all, P::waiting, std::nullopt, 0, 0),
      statusRow(3, "Mountain trip", S::done, 42, all, P::checking, std::nullopt, 37, 100),
      statusRow(4, "City at night", S::running, 41, 4187593113, P::fetchingRepairFiles,
                "2 more repair blocks are needed.", 0, 0),
      statusRow(5, "Garden in spring", S::done, 42, all, P::repairing, std::nullopt, 12, 100),
      statusRow(6, "Old town", S::done, 42, all, P::unpacking, std::nullopt, 60, 100),
      statusRow(7, "Lake in autumn", S::done, 42, all, P::finished,
                "Repaired 2 files. Unpacked into \u201cLake in autumn\u201d.", 0, 0),
      statusRow(8, "Night train", S::doneDamaged, 40, all, P::finishedWithProblem, PostWords::notEnoughBlocks(14), 0, 0),
      statusRow(9, "Winter market", S::done, 42, all, P::needsPassword, std::string(PostWords::needsPassword), 0, 0),
      statusRow(10, "From last month", S::done, 42, all, P::none, std::nullopt, 0, 0),
  };
}

// Builds records, asks the word functions for their texts and compares whole sentences, so a
// changed space or comma fails too. Many checks carry the text they got in their own sentence or
// detail, which shows what went wrong. A failed check does not end the function; the ones after it
// still run.
void statusTextChecks(CheckReport& report) {
  using namespace ActivityWords;
  // The records build on one another: silent is this update with 20 seconds of silence, and full
  // is silent with another server.
  const ActivitySnapshot update = statusUpdating(statusServer(5, 8));
  ActivitySnapshot silent = update;
  silent.silentFor = 20;
  ActivitySnapshot full = silent;
  // Two connections in use reach the shared limit of 2 although the server's own limit is 8. That
  // is what makes it full.
  full.servers = {statusServer(2, 8, 2)};
  ActivitySnapshot download = statusOf(statusServer(4, 4));
  download.bytesPerSecond = 3.2 * statusMB;
  // The 18 and the 2 add up to the 20 in use. In the next record downloads hold all 20 and a
  // header fetch waits.
  const ActivitySnapshot sharing = statusOf(statusServer(20, 20, std::nullopt, 18, 2));
  const ActivitySnapshot waiting = statusOf(statusServer(20, 20, std::nullopt, 20, 0, true));
  const ActivitySnapshot busy = busyActivity();

  {
    // The group named here has to be the one of the header job in statusUpdating, for its 241
    // seconds are the time left that is shown. A text that is absent becomes an empty one, so the
    // check fails and nothing throws.
    const std::string a = connections(update), b = rate(update).value_or(""),
                      c = timeLeft(update, std::string("alt.binaries.x"), 0).value_or("");
    report.check("status bar during an Update: " + a + " · " + b + " · " + c,
                 a == "5 of 8 connections" && b == "1,740 headers/s" && c == "about 4 min left");
  }
  // The sentence is expected even though the record still has a headers speed of 1,740: the
  // silence is told from silentFor.
  report.check("status bar when nothing arrives: No answer for 20 s, still waiting",
               stall(silent) == "No answer for 20 s, still waiting");
  {
    const std::string text = connections(full);
    report.check("status bar at a full server: " + text, text == "2 of 8 connections (the server is full)");
  }
  {
    // With no group, the time comes from the bytes left: 2,013,265,920 at 3.2 MB/s, which is
    // 3,355,443.2 bytes a second, take 600 seconds, or 10 minutes.
    const std::string a = rate(download).value_or(""), b = timeLeft(download, std::nullopt, 2013265920).value_or("");
    report.check("status bar during a download: " + a + " · " + b, a == "3.2 MB/s" && b == "about 10 min left");
  }
  {
    // A connection that is stalled still shows its last speed and the age of its last data; both
    // ends of the header range get their thousands marks.
    ConnectionActivity connection;
    connection.id = 1;
    connection.serverID = "news";
    connection.serverName = "Stand-in News";
    connection.doing = ConnectionDoing::headers("alt.binaries.x", 1000, 1999);
    connection.linesPerSecond = 1750;
    connection.secondsSinceData = 17;
    connection.stalled = true;
    const std::string a = doing(connection.doing), b = rate(connection), c = lastData(connection);
    report.check("activity panel row: " + a + " · " + b + " · " + c,
                 a == "Headers of alt.binaries.x, 1,000 to 1,999" && b == "1,750 headers/s" && c == "17 s ago");
  }
  {
    const std::string a = connections(busy);
    const auto b = rate(busy);
    // The total and the single connection are both checked, since they come from different fields
    // and are rounded on their own.
    report.check("activity with 60 connections: " + a + " · " + b.value_or(""),
                 a == "60 of 60 connections" && b == "80.0 MB/s" && busy.connections.size() == 60 &&
                     rate(busy.connections.front()) == "1.3 MB/s");
  }
  {
    // Goes through JSON and back, as a stored server does. The value is set after the server is
    // made, because direct() is not given it here.
    ServerConfig pipelined = ServerConfig::direct("News", statusHost, 563, true, "", 20, randomUUID());
    pipelined.pipelineDepth = 2;
    bool kept = false;
    try {
      kept = ServerConfig::fromJSON(pipelined.toJSON()).pipelineDepth == 2;
    } catch (const std::exception&) {
      // A throw while writing or reading counts as "not kept", so the check is reported and the
      // later ones still run.
      kept = false;
    }
    report.check("“Ask for several parts at once” is kept with its news server", kept);
  }
  {
    // Twenty connections keep 2 for headers and leave 18 for downloads. A single one cannot be
    // shared, so it keeps 0 and has a sentence of its own, different from that for 20 with none
    // kept.
    const ServerConfig twenty = ServerConfig::direct("n", statusHost, 563, true, "", 20, randomUUID());
    const ServerConfig single = ServerConfig::direct("n", statusHost, 563, true, "", 1, randomUUID());
    const bool words = twenty.headerKeep() == 2 && single.headerKeep() == 0 &&
                       AppSettings::shareWords(20, 2) == "Downloads use 18, headers 2" &&
                       AppSettings::shareWords(20, 0) ==
                           "Downloads use all 20. Header fetches get only what downloads leave unused." &&
                       AppSettings::shareWords(1, 0) == "With one connection, header fetches wait while a download runs.";
    report.check("downloads before headers: the kept share follows the connection count, and the words say what it "
                 "comes to",
                 words);
  }
  {
    const std::string shared = connections(sharing);
    // Both lines begin with the same count, 20 of 20; only the part after the dot tells sharing
    // from waiting. The detail shows the first of the two.
    report.check("downloads before headers: the status line says what each holds while both run",
                 shared == "20 of 20 connections · Downloads 18, headers 2" &&
                     connections(waiting) == "20 of 20 connections · Header fetch waits for downloads",
                 shared);
  }
  {
    // Here there is room: the fetch, its reserve, a fiftieth more and 2 GiB come to about 149.4
    // GB, against 1.6 TB free. The question is still asked, because of the size, and the smaller
    // choice is a round 50 million. Disk amounts in this sentence count in thousands, so
    // 113,000,000,000 bytes read "113 GB".
    const FetchEstimate fits = statusEstimate(1600000000000);
    const std::string question = AppModel::largeFetchQuestion(412000000, "alt.binaries.x", fits);
    report.check("a very large fetch asks first, with its size, time and free space",
                 question ==
                         "alt.binaries.x: about 412 million headers. About 113 GB on \u201cMedia Drive\u201d (1.6 TB "
                         "free). About 15 h 30 min at your recent speed (7,400 headers a second); saving slows as the "
                         "library grows, and that is counted in." &&
                     AppModel::needsQuestion(fits) && AppModel::smallerChoice(fits) == 50000000,
                 question);
  }
  {
    // The same fetch with only 60 GB free, so the smaller choice is now what fits and no longer
    // the 50 million.
    const FetchEstimate tight = statusEstimate(60000000000);
    const std::string question = AppModel::largeFetchQuestion(412000000, "alt.binaries.x", tight);
    // The need is worked out here by hand: 113 GB, the reserve of 32 GB, 2.26 GB for the fiftieth
    // and 2 GiB, about 149.4 GB in all. This makes sure that the record really describes a fetch
    // that does not fit.
    const bool fitsNot = tight.free < tight.bytes + tight.reserve + tight.bytes / 50 + 2147483648;
    // The expected number can be followed by hand: 60 GB less the reserve and 2 GiB leaves
    // 25,852,516,352 bytes. The estimate comes to a little over 274 bytes a header; with 275 and a
    // fiftieth more, 280.5, this gives 92,165,833 headers, shown as 92.2 million. Only the end of
    // the question is compared, as its start is covered by the check before.
    report.check("a fetch that does not fit offers the newest part that does",
                 fitsNot && tight.fitsHeaders() == 92165833 &&
                     statusEnds(question, std::string(Brand::appName) +
                                              " can fetch the newest 92.2 million headers instead.") &&
                     AppModel::smallerChoice(tight) == 92165833,
                 question);
  }
  // 7,800 seconds are two hours and 600 seconds, so the text has hours and minutes; 40 seconds
  // stay in seconds.
  report.check("amounts in words", fetchAmountText(FetchAmount::days(7)) == "the last 7 days" &&
                                       fetchAmountText(FetchAmount::newest(100000)) == "the newest 100,000 headers" &&
                                       timeLeftText(40) == "about 40 s left" &&
                                       timeLeftText(7800) == "about 2 h 10 min left");
}

// Checks the words and counts around a download from start to end: its status line, its bar, the
// count behind the quit question, the failure and repair sentences, the words for posts gone from
// the server, and the settings for the steps after a download.
void downloadLineChecks(CheckReport& report) {
  const std::vector<DownloadRow> rows = stageRows();
  {
    // The texts are gathered first and compared as one list, so a missing row or a changed order
    // fails as well, and the check's sentence shows all of them.
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(downloadStateText(row));
    const std::vector<std::string> expected = {"Downloading",
                                               "Waiting to be checked",
                                               "Checking the files · 37 %",
                                               "Fetching repair files",
                                               "Repairing · 12 %",
                                               "Unpacking · 60 %",
                                               "Done",
                                               "Done, with a problem",
                                               "Needs a password",
                                               "Done"};
    report.check("a download's status line, stage by stage: " + CheckText::joined(texts, " | "), texts == expected);
  }
  {
    // The model's executor is never run: only its synchronous reads are used.
    asio::io_context unused;
    // The io_context is declared before the model and so is destroyed after it; the model's
    // executor refers to it.
    const auto model = DownloadsModel::make(unused.get_executor());
    model->apply(rows, Clock::system()->now());
    // The indices count from 0: rows[2] is checking at 37 of 100 and rows[5] is unpacking at 60 of
    // 100. These two are compared with a small tolerance because the division is not exact.
    // rows[1] waits with a total of 0 and has to give exactly 0, although all its bytes have
    // arrived.
    const bool bar = std::abs(DownloadsModel::fraction(rows[2]) - 0.37) < 0.001 &&
                     std::abs(DownloadsModel::fraction(rows[5]) - 0.6) < 0.001 &&
                     DownloadsModel::fraction(rows[6]) == 1.0 && DownloadsModel::fraction(rows[1]) == 0.0;
    report.check("the bar follows the step that runs: 37 % while checking, 60 % while unpacking, full when done", bar);
    // Two rows have the running state, the first and the fourth. The fourth is fetching repair
    // files, so it is a running download in the middle of its repair.
    report.check("quit asks while a download is being checked, repaired or unpacked: A download is still being "
                 "checked, repaired or unpacked. Quit anyway?",
                 model->postCount() == 4 && model->runningCount() == 2);
  }
  // Room on the disk is told in units of 1024, unlike the amounts in the fetch question:
  // 5,368,709,120 bytes are 5 times 1,073,741,824 and read "5.0 GB".
  report.check("the sentences when a step cannot go on are plain",
               PostWords::notEnoughBlocks(14) ==
                       "Repair is not possible: 14 more repair blocks are needed than this post has." &&
                   PostWords::damagedNoRepairFiles(3) == "3 files are damaged and there are no repair files." &&
                   PostWords::noRoomToUnpack(5368709120, 1073741824) ==
                       "Not enough room on the disk to unpack: 5.0 GB needed, 1.0 GB free." &&
                   std::string(PostWords::cannotUnpackYet) ==
                       "This archive type cannot be unpacked yet. The archive files are kept." &&
                   std::string(PostWords::wrongPassword) == "The password did not open this archive.");
  // Thirty files of 10 parts each: files 1 to 22 lack 2 parts on the server, files 23 to 30 have 1
  // part that timed out.
  FailureReport failures;
  for (std::int64_t id = 1; id <= 30; ++id) {
    const bool missing = id <= 22;
    failures.files.push_back(
        FailedFile{id, "f" + decimal(id), 10, missing ? 2 : 0, 0, missing ? 0 : 1, std::nullopt, false});
  }
  // Agrees with the files above: 22 times 2 and 8 times 1 make 52. The number is set by hand, so
  // it has to be changed along with the loop.
  failures.retryableParts = 52;
  {
    const std::string summary = failures.summary();
    // The line counts files and not parts, hence 22 and 8 and not 44 and 8.
    report.check("failed files, one line: " + summary, summary == "30 files failed: 22 missing on the server, 8 timed out");
  }
  {
    // The first file is one of the missing kind and the last one of the timed-out kind, so the
    // loop's order gives one example of each reason.
    const std::string first = failures.files.front().detail(), last = failures.files.back().detail();
    report.check("failed files, the reasons: " + first + " | " + last,
                 first == "2 of 10 parts missing on the server" &&
                     last == "1 of 10 parts timed out or had connection trouble");
  }
  {
    // The sentence names the 3 files and the 12 blocks; the number of volumes does not appear in
    // it. The other outcome needs no numbers at all.
    RepairSearch found;
    found.outcome = RepairSearch::Outcome::found;
    found.files = {1, 2, 3};
    found.volumes = 2;
    found.blocks = 12;
    RepairSearch none;
    none.outcome = RepairSearch::Outcome::none;
    const std::string text = found.text();
    report.check("find repair files: " + text,
                 text == "Found 3 repair files with 12 repair blocks. Whether that is enough shows when they are "
                         "checked." &&
                     none.text() == "No repair files for it are in the headers fetched so far.");
  }
  {
    // The first and third numbers are the files gone and the files in all: 30 of 1144, 2 of 2 and
    // 2 of 4. The last record is not gone completely, yet it differs from the first in its last
    // two numbers too and has to get the same sentence as the second, with no hope of repair in
    // it.
    const GoneCount partly{30, 40, 1144, 3000, 0, 0}, whole{2, 9, 2, 9, 0, 0}, dead{2, 9, 4, 13, 2, 2};
    // This count of files has no thousands mark, unlike the header counts: 1144 and not 1,144.
    const std::string mark = Words::gonePartly(30, 1144);
    const std::string asked = std::string(" asked for it.");
    // The program's name is taken from Brand, here and in the sentence for the partly gone post,
    // so a new name does not break the comparison.
    const std::string gone = "\u201cTrip\u201d is no longer on the server. The server said so the last time " +
                             std::string(Brand::appName) + asked;
    report.check("gone from the server: “Not on the server”, “" + mark + "”",
                 mark == "Partly gone (30 of 1144 files)" &&
                     Words::goneQuestion("Trip", partly, false) ==
                         "Part of \u201cTrip\u201d is gone from the server (30 of 1144 files). The server said so the "
                         "last time " + std::string(Brand::appName) + " asked for it. Repair files may fill the gaps." &&
                     Words::goneQuestion("Trip", whole, false) == gone && Words::goneQuestion("Trip", dead, false) == gone);
  }
  {
    // Reads the starting values before anything is set. The options are compared as raw bits, so
    // an extra option would fail the check just as a missing one would.
    AppSettings settings(nullptr, false);
    report.check(std::string("settings, “") + AppSettings::postSectionTitle +
                     "”: check and repair on, unpack on, remove the archives off",
                 settings.postVerify.peek() && settings.postUnpack.peek() && !settings.postRemoveArchives.peek() &&
                     settings.postOptions().raw == (PostOptions::verify().raw | PostOptions::unpack().raw));
    // Has to come after the check of the starting values, which it changes. Removing stays
    // switched on in the settings while unpacking is off, but the options that come out hold the
    // verify bit alone.
    settings.postRemoveArchives.set(true);
    settings.postUnpack.set(false);
    report.check("settings: “remove the archives” means nothing while unpacking is off",
                 settings.postOptions().raw == PostOptions::verify().raw);
  }
}

}  // namespace plimsa::ui::SelfCheck
