// The Saved list: loading it, finding what is not where it was left, searching it.
#include <algorithm>

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/text/Unicode.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui {
namespace {

// The search's words: lower-cased, split at the space character only (other white space
// stays part of a word).
std::vector<std::string> searchWords(const std::string& search) {
  std::vector<std::string> words;
  std::size_t start = 0;
  const auto text = unicode::toLower(search);
  while (start <= text.size()) {
    const auto end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

struct DownloadsModel::Loader {
  OneShot<void> ended;
};

Task<void> DownloadsModel::refreshSaved() {
  const auto keep = shared_from_this();
  if (savedHeld_) co_return;
  ++savedAsked_;
  auto running = savedTask_;
  if (!running) {
    running = savedTask_ = std::make_shared<Loader>();
    spawn(loader(weak_from_this(), running));
  }
  co_await running->ended.wait();
}

// Serves every request made before it looked: requests made during a load share the next.
Task<void> DownloadsModel::loader(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<Loader> loader) {
  for (;;) {
    std::int64_t noted = 0;
    std::shared_ptr<DownloadsEngine> engine;
    {
      const auto model = weak.lock();
      if (!model) break;
      if (model->savedServed_ == model->savedAsked_) {
        model->savedTask_.reset();
        break;
      }
      noted = model->savedAsked_;
      engine = model->engine_;
    }
    if (engine) {
      try {
        co_await loadOnce(weak, std::move(engine));
      } catch (const std::exception&) {
        // A load that failed on the way changes nothing and still counts as served.
      }
    }
    const auto model = weak.lock();
    if (!model) break;
    model->savedServed_ = noted;
  }
  loader->ended.settle();
}

Task<void> DownloadsModel::loadOnce(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine) {
  std::vector<SavedRow> list;
  try {
    list = co_await engine->savedList(savedLimit);
  } catch (const std::exception&) {
    // The list stays as it was.
    co_return;
  }
  std::optional<std::vector<std::string>> roots;
  asio::any_io_executor files;
  if (const auto model = weak.lock()) {
    roots = model->volumesRoots;
    files = model->filesPool();
  } else {
    co_return;
  }
  auto missing = co_await Offload::run([list, roots = std::move(roots)](const Offload::CancelCheck&) {
    return MissingItems::find(list, roots ? *roots : MissingItems::removableRoots());
  }, {}, files);

  const auto model = weak.lock();
  // A slow load of an engine the model has let go of meanwhile writes nothing.
  if (!model || !model->engine_ || model->engine_->identity() != engine->identity()) co_return;
  model->savedLoaded_ = true;
  Ids cleared;
  Ids ids;
  for (const auto& row : list) {
    ids.insert(row.id);
    if (row.cleared) cleared.insert(row.id);
  }
  model->saved_.set(std::move(list));
  model->missing_.set(std::move(missing));
  model->knownCleared_ = std::move(cleared);
  const auto& chosen = model->savedSelection.peek();
  if (std::any_of(chosen.begin(), chosen.end(), [&](std::int64_t id) { return !ids.count(id); })) {
    Ids kept;
    std::set_intersection(chosen.begin(), chosen.end(), ids.begin(), ids.end(), std::inserter(kept, kept.end()));
    model->savedSelection.set(std::move(kept));
  }
}

std::vector<SavedRow> DownloadsModel::savedShown() const {
  const auto& rows = saved_.get();
  const auto words = searchWords(savedSearch_.get());
  if (words.empty()) return rows;
  std::vector<SavedRow> shown;
  for (const auto& row : rows) {
    const auto title = unicode::toLower(row.title);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& word) { return title.find(word) != std::string::npos; })) {
      shown.push_back(row);
    }
  }
  return shown;
}

std::optional<SavedRow> DownloadsModel::savedRow(std::int64_t id) const {
  for (const auto& row : saved_.get()) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

}  // namespace plimsa::ui
