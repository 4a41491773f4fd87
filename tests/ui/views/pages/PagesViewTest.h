// The page views' tests: an application model on the test's loop (started with a scripted
// engine where a test needs the commands), made-up sets, files and card pictures.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/article/Bitmap.h"
#include "ui/views/ViewTest.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/ScriptedCommands.h"

namespace plimsa::ui::test {

// Supplies the page tests with rows, pictures, key presses and a model. The free functions build
// complete, valid values that a test then changes where it matters. The fixture adds a fixed
// locale and ready(), which scripts the engine's operations, starts the model and records or
// answers what the commands ask for through enqueued and filesOf. Tests that need no commands call
// make() instead.
inline SetRow pageSet(std::int64_t id, std::string name = "Holiday pictures") {
  SetRow set;
  set.id = id;
  set.name = std::move(name);
  set.poster = "Ann Example <ann@example.invalid>";
  set.kind = FileKind::picture;
  set.fileTotal = 4;
  set.filesSeen = 4;
  set.filesComplete = 4;
  set.par2Files = 1;
  set.bytes = 1'000'000;
  set.partsSeen = 40;
  set.partsTotal = 40;
  set.dateMin = 1'600'000'000;
  set.dateMax = 1'600'000'000;
  set.posts = 1;
  return set;
}

inline FileRow pageFile(std::int64_t id, std::string name = "", FileKind kind = FileKind::picture) {
  FileRow file;
  file.id = id;
  // An empty name is replaced by one made from the id: 7 gives "file 7.jpg".
  file.name = name.empty() ? "file " + std::to_string(id) + ".jpg" : std::move(name);
  file.poster = "Ann Example <ann@example.invalid>";
  // Built after the name is settled, so it quotes the final one; its "(1/3)" fits the three parts
  // below.
  file.subject = "\"" + file.name + "\" yEnc (1/3)";
  file.kind = kind;
  file.totalParts = 3;
  file.partsSeen = 3;
  file.bytes = 1000;
  file.dateMax = 1'600'000'000;
  return file;
}

inline std::vector<FileRow> pageFiles(std::int64_t count, std::int64_t first = 1) {
  std::vector<FileRow> files;
  // Ids run upwards from first: a count of 3 from 5 gives 5, 6 and 7. A count of zero or less
  // gives an empty list.
  for (std::int64_t i = 0; i < count; ++i) files.push_back(pageFile(first + i));
  return files;
}

// A one-colour picture of the given size.
inline Bitmap pageBitmap(int width, int height, std::uint32_t argb = 0xff3060c0) {
  // Each side is widened before the multiplication, so the product is not computed in int.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* pixels = new std::uint32_t[count];
  std::fill(pixels, pixels + count, argb);
  Bitmap bitmap;
  // The memory was allocated as an array of 32-bit values, so the deleter casts back to that type
  // and uses delete[]; the default deleter would fit neither.
  bitmap.pixels = std::shared_ptr<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(pixels),
                                                      [](const std::uint8_t* p) { delete[] reinterpret_cast<const std::uint32_t*>(p); });
  bitmap.width = width;
  bitmap.height = height;
  // Rows follow each other without padding: 10 pixels take 40 bytes.
  bitmap.bytesPerRow = static_cast<std::int64_t>(width) * 4;
  return bitmap;
}

inline bool pressKey(QWidget* widget, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  // A new key event counts as accepted. Cleared first, the flag tells afterwards whether the
  // widget, or a parent the event went on to, took the key.
  event.setAccepted(false);
  QApplication::sendEvent(widget, &event);
  return event.isAccepted();
}

class PagesViewTest : public ViewTest {
 protected:
  // Fixes the number format, so that expected texts such as "1,200" do not depend on the machine.
  LocaleScope locale{"en_US"};
  std::shared_ptr<CommandScript> script;
  // The sets and files of every enqueue call, in order.
  std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> enqueued;
  // The files each set's page lists.
  std::map<std::int64_t, std::vector<FileRow>> filesOf;

  // A started model whose engine operations of the commands are the test's.
  AppModel& ready() {
    auto& m = make();
    // Kept in the fixture because the operations below are coroutine lambdas: those that capture
    // this reach it through the lambda object, which must live as long as they run.
    script = scriptCommands(m);
    script->goneCount = [](std::vector<std::int64_t>) -> Task<GoneCount> { co_return GoneCount{}; };
    script->downloadStates = [](std::vector<std::int64_t>) -> Task<std::map<std::int64_t, DownloadState>> {
      co_return std::map<std::int64_t, DownloadState>{};
    };
    script->enqueue = [this](std::vector<std::int64_t> sets, std::vector<std::int64_t> files) -> Task<std::int64_t> {
      enqueued.emplace_back(std::move(sets), std::move(files));
      // The size after adding serves as the new download's id, so the calls return 1, 2, 3 and so
      // on.
      co_return static_cast<std::int64_t>(enqueued.size());
    };
    script->files = [this](std::int64_t set, std::int64_t offset, std::int64_t limit) -> Task<std::vector<FileRow>> {
      std::vector<FileRow> page;
      // A set without an entry gets an empty one here, and so an empty page instead of an error.
      const auto& all = filesOf[set];
      // With 5 files, offset 4 and limit 4 the end is min(5, 8), which gives one file; an offset
      // past the end gives none.
      for (std::int64_t i = offset; i < std::min<std::int64_t>(static_cast<std::int64_t>(all.size()), offset + limit); ++i) {
        page.push_back(all[static_cast<std::size_t>(i)]);
      }
      co_return page;
    };
    // Only after every operation is in place, so that nothing the start sets off meets an
    // unscripted one.
    started();
    EXPECT_NE(m.engine(), nullptr) << m.startProblem().value_or("");
    return m;
  }
};

}  // namespace plimsa::ui::test
