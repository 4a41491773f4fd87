/*
 * Fills a fake news server with generated sample posts and records in a Catalogue what a test can
 * expect to get back. install runs the builders in turn; each makes its data, notes it in the
 * shared catalogue and posts it under subjects that carry the title, the quoted name and the part
 * counter. File groups go through postFile, the recipes archive is stored by message-id and
 * described by an NZB document, and the archive group is answered by a closure. Sizes, dates and
 * names depend on one another, so a change to one constant can alter which parts are repairable.
 */
#include "testsupport/SampleContent.h"

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/Par2Creator.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "testsupport/ZipFixtures.h"

#include <cctype>

namespace plimsa::testsupport::SampleContent {

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// "Title [i/n] - "name" yEnc (p/parts)": one file of a titled list.
std::string listSubject(const std::string& title, std::size_t index, std::size_t files, const std::string& name,
                        std::int64_t part, std::int64_t parts) {
  return title + " [" + decimal(index) + "/" + decimal(files) + "] - " + quoted(name) + " yEnc (" +
         decimal(part) + "/" + decimal(parts) + ")";
}

// "Title - "name" yEnc (p/parts)": a single file without a list counter.
std::string versionSubject(std::int64_t part, std::int64_t parts, const std::string& title, const std::string& name) {
  return title + " - " + quoted(name) + " yEnc (" + decimal(part) + "/" + decimal(parts) + ")";
}

// Every yEnc sample post: the sample poster, parts in order, one second apart.
void postFile(SyntheticGroup& group, const std::string& name, const Bytes& data, std::size_t partSize,
              std::int64_t firstDate, const std::set<std::int64_t>& skip,
              const std::function<std::string(std::int64_t, std::int64_t)>& subject) {
  group.addFile(name, data, partSize, poster, firstDate, skip, std::nullopt, 1, subject);
}

// A file waiting to be posted; its place in the vector gives its counter in the subject and its
// date.
struct ListFile {
  std::string name;
  Bytes data;
};

// Posts the files of one title 60 seconds apart. The catalogue gets the complete data even of a
// file with missing parts, so a repaired download can be compared with it.
void postFileList(SyntheticGroup& group, const std::string& title, const std::vector<ListFile>& files,
                  std::size_t partSize, std::int64_t firstDate, const std::map<std::string, std::set<std::int64_t>>& missing,
                  Catalogue& catalogue) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    catalogue.originals[file.name] = file.data;
    const auto skip = missing.find(file.name);
    postFile(group, file.name, file.data, partSize, firstDate + 60 * static_cast<std::int64_t>(i),
             skip == missing.end() ? std::set<std::int64_t>{} : skip->second,
             [&](std::int64_t part, std::int64_t parts) {
               // The index counts from 0 but the subject from 1, so the first of five files reads
               // [1/5].
               return listSubject(title, i + 1, files.size(), file.name, part, parts);
             });
  }
}

// An archive and the recovery set built over it, in posting order.
std::vector<ListFile> archiveWithRecovery(const std::string& archiveName, const Bytes& archive,
                                          std::int64_t recoveryBlocks, const std::vector<std::int64_t>& volumes,
                                          const std::string& baseName) {
  std::vector<ListFile> files{{archiveName, archive}};
  // The slice size of 4000 divides the 12000-byte parts used by the callers, so one lost part
  // costs exactly three slices. The recovery set covers the archive alone, and its index file
  // comes before the volumes.
  for (auto& out : Par2Creator::create({{archiveName, archive}}, 4000, recoveryBlocks, 0, volumes, baseName)) {
    files.push_back({std::move(out.name), std::move(out.data)});
  }
  return files;
}

}  // namespace

std::string stem() { return std::string(Brand::demoGroupWord) + ".sample"; }
std::string picturesGroup() { return stem() + ".pictures"; }
std::string filesGroup() { return stem() + ".files"; }
std::string discussionGroup() { return stem() + ".discussion"; }
std::string archiveGroup() { return stem() + ".archive"; }
std::vector<std::string> groups() { return {picturesGroup(), filesGroup(), discussionGroup(), archiveGroup()}; }

std::vector<std::string> versionTitles() { return {"Harbour walk guide pdf", "Harbour walk guide epub"}; }

std::vector<PictureSet> pictureSets() {
  return {{"Shapes and colours", "shapes", {"sunset", "waves", "tiles", "rings"}},
          {"Sky studies", "sky", {"dawn", "dunes", "night"}}};
}

Bytes noteText(const std::string& title, int lines) {
  const std::string sentences[5] = {
      std::string("This file is part of the made-up sample posts of ") + Brand::appName + ". It holds nothing of value.",
      "Each line is ordinary text, so the archive can be opened and read after it was repaired and unpacked.",
      "Rows of beans along the fence, lettuce in the shade, and a path of flat stones to the gate.",
      "Water in the early morning; the soil keeps the moisture better before the sun is high.",
      "Mark each bed with a small wooden sign and write the sowing date on the back.",
  };
  std::string text = title + "\n\n";
  for (int i = 1; i <= lines; ++i) {
    text += decimal(i) + ". " + sentences[(i - 1) % 5] + "\n";
  }
  return bytesOf(text);
}

namespace detail {

// Posts one PNG per picture, 120 seconds apart across both sets: the first is dated five hours
// before now, the seventh 720 seconds later.
SyntheticGroup makePicturesGroup(std::int64_t now, Catalogue& catalogue) {
  SyntheticGroup group(picturesGroup(), 1000001);
  std::int64_t date = now - 18000;
  for (const auto& set : pictureSets()) {
    for (std::size_t j = 0; j < set.pictures.size(); ++j) {
      // The number restarts in each set, so the set's stem keeps the names apart: shapes1.png and
      // sky1.png. They are keys of catalogue.originals, where a repeated name would replace the
      // earlier picture.
      const std::string name = set.stem + decimal(j + 1) + ".png";
      const Bytes data = picture(set.pictures[j], 180, 120);
      catalogue.originals[name] = data;
      catalogue.pictureNames.push_back(name);
      postFile(group, name, data, 24000, date, {}, [&](std::int64_t part, std::int64_t parts) {
        return listSubject(set.title, j + 1, set.pictures.size(), name, part, parts);
      });
      date += 120;
    }
  }
  return group;
}

SyntheticGroup makeFilesGroup(std::int64_t now, Catalogue& catalogue) {
  SyntheticGroup group(filesGroup(), 2000001);

  // "Garden plans": part 3 of the archive is never posted; its 12000 bytes are three
  // slices, fewer than the eight recovery blocks posted beside it.
  const std::vector<ZipFixtures::Entry> garden = {
      {"garden-plans/plan.txt", noteText(damagedTitle, 120)},
      {"garden-plans/garden-map.png", picture("meadow", 160, 120)},
      {"garden-plans/seeds.csv", bytesOf("bed,seed,sown\n1,beans,April\n2,lettuce,May\n3,carrots,April\n")},
  };
  // Keeps the unpacked contents too, so a test can check the files after repair and extraction,
  // not just the archive.
  for (const auto& entry : garden) catalogue.gardenFiles[entry.name] = entry.data;
  // Five files go out under this title: the archive, the index and three volumes. The volume sizes
  // 2, 2 and 4 add up to the eight blocks requested.
  postFileList(group, damagedTitle,
               archiveWithRecovery("garden-plans.zip", ZipFixtures::stored(garden), 8, {2, 2, 4}, "garden-plans"), 12000,
               now - 14400, {{"garden-plans.zip", {missingPart}}}, catalogue);

  // "Field notes": complete.
  const std::vector<ZipFixtures::Entry> field = {
      {"field-notes/notes.txt", noteText(cleanTitle, 60)},
      {"field-notes/sketch.png", picture("rings", 120, 90)},
  };
  postFileList(group, cleanTitle, archiveWithRecovery("field-notes.zip", ZipFixtures::stored(field), 2, {2}, "field-notes"),
               12000, now - 10800, {}, catalogue);

  // The harbour walk guides: plain files, no archive, no recovery data.
  const auto titles = versionTitles();
  // Two guides with similar titles, posted 300 seconds apart. The first has 40000 bytes and needs
  // three parts of at most 15000; the second has 30000 and fills two.
  for (std::int64_t k = 0; k < 2; ++k) {
    const std::string& title = titles[static_cast<std::size_t>(k)];
    std::string name;
    // "Harbour walk guide pdf" becomes "harbour-walk-guide-pdf", and ".dat" is added below. The
    // cast to unsigned char is needed because tolower is undefined for negative values other than
    // EOF.
    for (char c : title) name.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    name += ".dat";
    const Bytes data = Synthetic::bytes(static_cast<std::size_t>(40000 - 10000 * k), static_cast<std::uint64_t>(700 + k));
    catalogue.originals[name] = data;
    postFile(group, name, data, 15000, now - 7200 + 300 * k, {},
             [&](std::int64_t part, std::int64_t parts) { return versionSubject(part, parts, title, name); });
  }
  return group;
}

// Stores the archive's parts by message-id and adds no overview entries for them, so the NZB
// document is the way to find them. That document names the files group although no listing there
// shows the archive.
void postRecipes(FakeNNTPServer& server, Catalogue& catalogue) {
  const std::string name = "kitchen-recipes.zip";
  const Bytes archive = ZipFixtures::stored({
      {"kitchen-recipes/bread.txt", bytesOf("Bread\n\nFlour, water, salt and yeast. Knead, rest, shape, bake.\n")},
      {"kitchen-recipes/soup.txt",
       bytesOf("Vegetable soup\n\nOnions, carrots, celery, stock. Simmer for half an hour.\n")},
      {"kitchen-recipes/cake.txt", noteText("Apple cake", 40)},
  });
  catalogue.originals[name] = archive;
  const auto bodies = YEncEncoder::encode(archive, name, 4000, 128);

  NZBFixtures::File file;
  // The total in the subject is the number of encoded parts, so encoding has to come first.
  file.subject = std::string(nzbTitle) + " - " + quoted(name) + " yEnc (1/" + decimal(bodies.size()) + ")";
  file.poster = poster;
  file.groups = {filesGroup()};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Counted from 1 and written without angle brackets. The article and the NZB segment must use
    // the same id, or the download would not find the part.
    const std::string id = "recipes-" + decimal(i + 1) + "@" + sampleDomain;
    server.addArticle(id, bodies[i]);
    // The segment size is that of the encoded body, not of the file data inside it.
    file.segments.push_back({static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(bodies[i].size()), id});
  }
  catalogue.nzb = NZBFixtures::xml(std::string(nzbTitle), std::nullopt, {file}, true, true);
}

}  // namespace detail

// The catalogue starts empty and is filled step by step; it is complete only after the header
// count is set at the end.
Catalogue install(FakeNNTPServer& server, std::int64_t now) {
  Catalogue catalogue;
  detail::makePicturesGroup(now, catalogue).install(server);
  detail::makeFilesGroup(now, catalogue).install(server);
  detail::makeDiscussionGroup(now, server, catalogue).install(server);
  detail::postRecipes(server, catalogue);

  // From 20 days before now to two hours before now.
  const Stream stream(archiveGroup(), now - 1728000, now - 7200);
  server.addGroup(stream.group());
  // The closure keeps its own copy of stream, since the provider is called after this function has
  // returned and the local is gone.
  server.setArticleProvider([stream](const std::string& messageID) { return stream.body(messageID); });
  catalogue.archiveHeaders = stream.count;
  return catalogue;
}

}  // namespace plimsa::testsupport::SampleContent
