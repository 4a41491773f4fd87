// The demo round's repair step: a made-up post with one part missing on the stand-in server
// and three repair volumes of 1, 2 and 4 blocks is opened from an NZB file; the download
// must end repaired, byte for byte, having fetched only the volume of 2 blocks, which is
// exactly what the two missing slices need.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/queue/PostWords.h"
#include "testsupport/Demo.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/Par2Creator.h"
#include "testsupport/Synthetic.h"
#include "testsupport/SyntheticGroup.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Twice the slice size of 10000 given to the repair files, so one missing part costs exactly two
// slices.
constexpr std::size_t repairPartSize = 20000;

using RepairPosted = std::map<std::string, std::map<std::int64_t, std::string>>;

// How many BODY requests the stand-in server had for the parts posted of `name`.
int repairBodyRequests(const testsupport::FakeNNTPServer& server, const std::string& name,
                       const RepairPosted& posted) {
  // A name that was never posted gives 0, the same as one that was never asked for.
  const auto found = posted.find(name);
  if (found == posted.end()) return 0;
  int sum = 0;
  // Requests are counted by message-id, so a part asked for twice adds two.
  for (const auto& [part, id] : found->second) sum += server.bodyRequests(id);
  return sum;
}

}  // namespace

// The volumes, the missing part and the slice size are chosen together: change one and the volume
// that should be fetched changes too, and with it the checks at the end.
Task<void> DemoRound::repairRound() {
  auto& model = *model_;
  const auto engine = model.engine();
  if (!engine) co_return;
  auto& server = env_->server();

  namespace ts = testsupport;
  // Making the post, its repair volumes and its NZB is the harness's own work, and takes
  // longer than a frame: on the work pool, while the window goes on.
  struct Made {
    std::vector<ts::Par2Creator::InputFile> data;
    RepairPosted posted;
  };
  const std::string nzb = env_->root() + "/Harbour.nzb";
  // Only the data files and the message-ids are handed back, the first to compare with the
  // download and the second to look up requests. The lambda takes its values by copy, as it runs
  // on the work pool.
  const Made made = co_await Offload::run([env = env_, nzb](const Offload::CancelCheck&) {
    Made made;
    // The film's 180000 bytes make 9 parts of 20000. The third holds bytes 40000 to 59999, which
    // are the fifth and sixth slices of 10000.
    made.data = {{"harbour.mkv", ts::Synthetic::bytes(180000, 301)}, {"harbour.nfo", ts::Synthetic::bytes(900, 302)}};
    const auto volumes = ts::Par2Creator::create(made.data, 10000, 7, 0, std::nullopt, "harbour");
    // Holds pointers to the bytes, not copies. That works because made.data and volumes are
    // complete by now and do not change while posts is in use.
    std::vector<std::pair<std::string, const ts::Bytes*>> posts;
    for (const auto& file : made.data) posts.emplace_back(file.name, &file.data);
    for (const auto& file : volumes) posts.emplace_back(file.name, &file.data);

    ts::SyntheticGroup group(std::string(Brand::demoGroupStem) + ".repair", 6000000000);
    const std::int64_t date = unixSeconds() - 600;
    std::vector<ts::NZBFixtures::File> entries;
    for (const auto& [name, bytes] : posts) {
      // The third part of the film never reaches the server: two slices of it are missing.
      const std::set<std::int64_t> skip = name == "harbour.mkv" ? std::set<std::int64_t>{3} : std::set<std::int64_t>{};
      // A named copy, because a lambda cannot capture a structured binding before C++20.
      const std::string fileName = name;
      made.posted[name] = group.addFile(name, *bytes, repairPartSize, ts::Demo::poster, date, skip, std::nullopt, 1,
                                        [fileName](std::int64_t part, std::int64_t parts) {
                                          // For the small file this gives: Harbour - "harbour.nfo"
                                          // yEnc (1/1).
                                          return "Harbour - \"" + fileName + "\" yEnc (" + decimal(part) + "/" +
                                                 decimal(parts) + ")";
                                        });
      // Division rounded up: 180000 bytes give 9 parts and 900 bytes give 1. The total comes from
      // the size, not from the ids that addFile returned, so the missing part does not lower it.
      const auto total = static_cast<std::int64_t>((bytes->size() + repairPartSize - 1) / repairPartSize);
      entries.push_back(ts::NZBFixtures::file(name, made.posted[name], total, 5000, group.name()));
    }
    // The group has to be on the server before the NZB is opened, since the download starts from
    // there.
    group.install(env->server());
    // The stream is closed at the end of this statement, so the NZB is complete when the work is
    // handed back.
    if (std::ofstream out{nzb, std::ios::binary}) out << ts::NZBFixtures::xml("Harbour", std::nullopt, entries, true, true);
    return made;
  });
  const auto& data = made.data;
  const auto& posted = made.posted;

  co_await model.openNZBs({nzb});
  auto& downloads = *model.downloads();
  // Emptiness is tested first, as front() needs a row. The title guards against following another
  // download that was already at the top.
  if (downloads.rows().empty() || downloads.rows().front().title != "Harbour") {
    check("check and repair: the made-up post is added to Downloads", false,
          model.alert.peek().value_or("not added"));
    if (model.alert.peek()) model.alert.set(std::nullopt);
    co_return;
  }
  // The number is kept, not the row, because refreshNow may replace the list.
  const std::int64_t id = downloads.rows().front().id;
  const auto finished = co_await finishedRow(engine, id);
  co_await downloads.refreshNow();
  std::vector<DownloadFileRow> files;
  try {
    files = co_await engine->downloadFiles(id);
  } catch (const std::exception&) {
    files.clear();
  }
  std::int64_t equal = 0;
  for (const auto& file : files) {
    if (!file.finalPath) continue;
    const std::string last = std::filesystem::path(*file.finalPath).filename().string();
    // This made is an iterator that hides the struct of the same name outside the loop, which is
    // why the search goes through data. Only the two original files are in data, so a repair file
    // can never raise the count.
    const auto made = std::find_if(data.begin(), data.end(), [&](const auto& input) { return input.name == last; });
    if (made != data.end() && fileHolds(*file.finalPath, made->data)) ++equal;
  }
  const auto state = finished ? std::optional<DownloadState>(finished->state) : std::nullopt;
  const auto stage = finished ? std::optional<PostStage>(finished->stage) : std::nullopt;
  const std::string message = finished && finished->stageMessage ? *finished->stageMessage : "no sentence";
  // Both files must be equal, but the sentence speaks of one, since only the film had a part
  // missing. A missing stageMessage compares unequal to the text and fails the check.
  check("check and repair: a download with a part missing on the server is repaired from its repair files, byte for "
        "byte",
        equal == 2 && finished && finished->state == DownloadState::done && finished->stage == PostStage::finished &&
            finished->stageMessage == "Repaired 1 file.",
        CheckText::written(state) + ", " + CheckText::written(stage) + ", " + message + ", " +
            decimal(equal) + " equal");

  // The names carry the first block and the number of blocks: 0 alone, then 1 and 2, then 3 to 6,
  // which makes the 7 blocks asked for above.
  const int one = repairBodyRequests(server, "harbour.vol000+01.par2", posted);
  const int two = repairBodyRequests(server, "harbour.vol001+02.par2", posted);
  const int four = repairBodyRequests(server, "harbour.vol003+04.par2", posted);
  // At least one request is asked for, not an exact number: two blocks of 10000 bytes and their
  // headers do not fit in one part of 20000, so this volume is posted in several.
  check("check and repair: two blocks were needed, so only the repair volume with two blocks was fetched; the others "
        "stayed on the server",
        two >= 1 && one == 0 && four == 0,
        decimal(one) + ", " + decimal(two) + ", " + decimal(four) + " parts fetched");

  // Called directly with made-up counts, because this round ends in a repair and does not reach
  // these sentences. The numbers 1, 2 and 3 cover both the singular and the plural wording.
  check("check and repair: the sentences",
        PostWords::notEnoughBlocks(3) == "Repair is not possible: 3 more repair blocks are needed than this post has." &&
            PostWords::repairedNote(2) == "repaired 2 files" &&
            PostWords::moreBlocksNeeded(1) == "1 repair block is needed" &&
            PostWords::damagedNotCovered(1) == "1 file is damaged and the repair files do not cover it.");
}

}  // namespace plimsa::ui::SelfCheck
