// RealHome: the user's folders as this desktop names them: the home folder, and the
// download folder of the XDG user directories (~/Downloads when none is set).
#pragma once

#include <string>
#include <string_view>

namespace plimsa::ui::RealHome {

// The user's home folder.
std::string path();
// The text to show for a path: the path itself.
std::string display(std::string_view path);
// "Veldrian’s own storage": where the program keeps what is its own.
std::string ownStorage();
// The user's download folder.
std::string downloads();

}  // namespace plimsa::ui::RealHome
