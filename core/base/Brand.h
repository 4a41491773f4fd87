// Brand: the names of the product, in one place. The core and the interface read these
// instead of spelling the product's name themselves. The application id is the reverse-DNS
// name chosen once for the desktop file, the folders and the secret-store services; the
// web site and the support address are the build's (the CMake cache entries PLIMSA_SITE and
// PLIMSA_SUPPORT_MAIL), on reserved example names until a deployment chooses its own.
#pragma once

#include <string>
#include <string_view>

namespace plimsa::Brand {

inline constexpr const char* appName = "Veldrian";
inline constexpr const char* bundleID = "org.veldrian.Veldrian";
inline constexpr const char* dataFolderName = "Veldrian";
inline constexpr const char* serverLoginService = "org.veldrian.Veldrian.server-login";
inline constexpr const char* demoGroupWord = "veldrian";
inline constexpr const char* demoGroupStem = "alt.binaries.veldrian";
inline constexpr const char* site = PLIMSA_SITE;
inline constexpr const char* supportMail = PLIMSA_SUPPORT_MAIL;
inline constexpr int majorVersion = 1;

// The bundle identifier, a full stop, then the word (no escaping: pass a plain word).
inline std::string keychainService(std::string_view word) {
  return std::string(bundleID) + "." + std::string(word);
}

// The web site followed by "/go/" and the partner's identifier.
inline std::string partnerAddress(std::string_view partner) {
  return std::string(site) + "/go/" + std::string(partner);
}

}  // namespace plimsa::Brand
