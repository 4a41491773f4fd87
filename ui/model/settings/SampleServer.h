// SampleServer: the sample server's folder rules. Its folder is named "Sample Server" and is
// the sample's alone: preparing it removes whatever an earlier sample left there.
#pragma once

#include <string>

#include "core/base/Error.h"

namespace plimsa::ui::SampleServer {

inline constexpr const char* folderName = "Sample Server";

// The folder given is not one named "Sample Server"; nothing was touched.
class NotTheSampleFolder final : public Error {
 public:
  NotTheSampleFolder() : Error("The sample server keeps its files only in a folder named \u201CSample Server\u201D.") {}
};

// Makes `folder` an empty sample folder: it must be named exactly "Sample Server" (else
// NotTheSampleFolder); what is there is removed, links never followed, and the folder is
// made with the folders above it. Throws Error with the file system's reason when that fails.
void prepareFolder(const std::string& folder);

}  // namespace plimsa::ui::SampleServer
