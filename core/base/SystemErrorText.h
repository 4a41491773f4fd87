// systemErrorText: the system's description of an errno value, always in English. The C
// library's own strerror follows the user's language once the interface has set the locale,
// and the sentences the program shows are English throughout.
#pragma once

#include <string>

namespace plimsa {

// "No such file or directory" for ENOENT; "error <n>" for a value the system has no words for.
std::string systemErrorText(int code);

}  // namespace plimsa
