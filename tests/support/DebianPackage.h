// Debian packages that tests run without installing them (news servers that conflict with
// inn2 as installed packages): fetched with apt-get download and unpacked with dpkg -x into
// the build folder, once.
#pragma once

#include <string>
#include <vector>

namespace plimsa::test {

// The folder of a Debian package unpacked into the build folder, fetched and unpacked on
// first use; empty with the reason in `whyNot` when that cannot be done here.
std::string unpackedDebianPackage(const std::string& package, const std::string& needed, std::string& whyNot);

// The environment such a package's programs run with (plus what each needs of its own).
std::vector<std::string> plainEnvironment();

}  // namespace plimsa::test
