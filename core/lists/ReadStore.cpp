#include "core/lists/ReadStore.h"

namespace plimsa {

ReadStore::ReadStore(std::string path, std::shared_ptr<MergeLog> merges)
    : path_(std::move(path)), merges_(std::move(merges)) {}

}  // namespace plimsa
