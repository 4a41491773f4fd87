/*
 * Builds the reader's texts that carry a size or a file name; the other functions format their
 * sizes through size(), which raises a negative count to 0 first, so a size is worded the same way
 * in sentences, button labels and binary lines.
 */
#include "core/article/ArticleWords.h"

#include "core/base/text/FileSizeText.h"

namespace plimsa::ArticleWords {

std::string size(std::int64_t bytes) { return fileSizeText(bytes < 0 ? 0 : bytes); }

std::string large(std::int64_t bytes) {
  return "This post is " + size(bytes) + ", larger than 1 MB, so it is loaded only when you ask.";
}

std::string largePart(std::int64_t bytes) {
  return "Its first part is " + size(bytes) + ", larger than 1 MB, so it is loaded only when you ask.";
}

std::string loadSize(std::int64_t bytes) { return "Load (" + size(bytes) + ")"; }

std::string loadPartSize(std::int64_t bytes) { return "Load First Part (" + size(bytes) + ")"; }

std::string binaryLine(const ArticleBinary& binary) { return "Binary file: " + binary.name + ", " + size(binary.size); }

}  // namespace plimsa::ArticleWords
