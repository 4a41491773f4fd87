// ArticleText: the styled text of a decoded article in one of the reader's three modes: the
// body alone, every header line above the body, or the article's raw source. Pure; it runs
// on the work pool.
#pragma once

#include <string>
#include <vector>

#include "core/article/DecodedArticle.h"
#include "core/base/text/Utf8.h"
#include "ui/model/reader/StyledText.h"

namespace plimsa::ui::ArticleText {

enum class Mode { body, allHeaders, rawSource };

// The colour of quoted text: depth 1 the first quote colour, 2 the second, 3 the third,
// 4 the first again.
StyledText::Colour quoteColour(int depth) noexcept;

StyledText make(ByteView raw, const std::vector<std::string>& headerLines, const std::vector<ArticleBlock>& blocks,
                Mode mode);

}  // namespace plimsa::ui::ArticleText
