// Checks of the beach group's picture shared by the model's tests against several servers:
// its preview and its download.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "support/BeachGroup.h"
#include "support/FileText.h"
#include "ui/model/MainLoop.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"

namespace plimsa::ui::test {

// The preview shows the beach picture, pixel for pixel.
inline void expectBeachPreview(const PreviewModel::State& state, const plimsa::test::BeachGroup& beach) {
  // Two decodings of one picture make equal pixels, not the same bitmap.
  const auto decoded = PreviewModel::decode(beach.picture, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<PreviewModel::Picture>(decoded));
  const auto& made = std::get<PreviewModel::Picture>(decoded);
  EXPECT_EQ(state.kind, PreviewModel::State::Kind::picture);
  EXPECT_EQ(state.text, plimsa::test::BeachGroup::pictureName);
  EXPECT_EQ(state.bytes, static_cast<std::int64_t>(beach.picture.size()));
  ASSERT_TRUE(state.picture);
  EXPECT_EQ(std::pair(state.picture->pixelWidth, state.picture->pixelHeight),
            std::pair(made.pixelWidth, made.pixelHeight));
  const Bitmap& shown = state.picture->image;
  ASSERT_EQ(std::tuple(shown.width, shown.height, shown.bytesPerRow),
            std::tuple(made.image.width, made.image.height, made.image.bytesPerRow));
  EXPECT_TRUE(std::equal(shown.pixels.get(), shown.pixels.get() + shown.bytes(), made.image.pixels.get()));
}

// Whether the download ends done while the loop runs (a failure names it when it does not).
inline bool downloadEndsDone(MainLoop& loop, AppModel& m, std::int64_t id) {
  return loop.until(
      [&] {
        const auto row = m.downloads()->row(id);
        return row && row->state == DownloadState::done;
      },
      "the download to finish");
}

// The download's one file is the picture, under its name, byte for byte.
inline void expectBeachDownloaded(const std::vector<DownloadFileRow>& files, const plimsa::test::BeachGroup& beach) {
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files.front().finalPath);
  EXPECT_EQ(std::filesystem::path(*files.front().finalPath).filename(), plimsa::test::BeachGroup::pictureName);
  EXPECT_EQ(plimsa::test::fileText(*files.front().finalPath), std::string(beach.picture.begin(), beach.picture.end()));
}

}  // namespace plimsa::ui::test
