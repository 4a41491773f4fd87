// CheckText: how the self-check writes values into its sentences and details: lists joined,
// and states by their case name, with the sentence a case carries in double quotes inside
// parentheses. Integers are plain digits (decimal, core/base/text/Decimal.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "core/db/PostStage.h"
#include "ui/model/app/AppModelTypes.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::CheckText {

// The word for a state taken from a row that is not there.
inline constexpr const char* absent = "none";

std::string joined(const std::vector<std::string>& parts, std::string_view separator);

std::string written(const DoorState& door);
std::string written(const CenterState& center);
std::string written(DownloadState state);
std::string written(PostStage stage);
std::string written(const PreviewModel::State& state);
std::string written(const ReaderModel::Phase& phase);
std::string written(const std::optional<DownloadState>& state);
std::string written(const std::optional<PostStage>& stage);

}  // namespace plimsa::ui::CheckText
