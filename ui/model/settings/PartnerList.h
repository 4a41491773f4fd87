// PartnerList: the news providers a user without a server can pick from. The program ships
// no list of its own: a deployment may put "Partners.json" into the installed data folder,
// and the list is read from there once at start-up. Every entry is checked, one that does not
// pass is dropped, and a file that does not read as a whole gives no partners at all, so the
// offer is simply not shown. Each partner's link lies on the product's web site, which must be
// a secure web address. A deployment that ships the file has chosen its links, so the list
// shows whatever name the site has.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui {

struct Partner {
  // What an offer is for, in the order the sheet groups them.
  enum class Need { unlimitedMonthly, cheapYearly, block, backup };

  std::string id;
  std::string name;
  std::string line;
  Need need = Need::unlimitedMonthly;
  std::optional<std::string> coupon;
  std::optional<bool> placeholder;

  // The partner's link: the web site, "/go/" and the id.
  std::string address() const;

  static std::string_view rawValue(Need need) noexcept;
  static std::optional<Need> needFromRaw(std::string_view raw) noexcept;
  // "Unlimited, monthly", "Cheap, yearly", "A block of data, paid once", "A second server for backups".
  static std::string_view title(Need need) noexcept;

  bool operator==(const Partner&) const = default;
};

struct PartnerList {
  static constexpr std::size_t maxEntries = 24;
  // Longest id kept; ids hold only a to z, 0 to 9 and "-".
  static constexpr std::size_t longestID = 40;
  // A partner file larger than this is not read.
  static constexpr std::size_t largestFile = 65536;
  static constexpr const char* fileName = "Partners.json";
  static constexpr const char* title = "Get a News Server";
  static constexpr const char* heading = "Partner providers";
  static constexpr const char* iHaveOne = "I have one";
  static constexpr const char* handOff =
      "This opens the provider's website in your browser. Come back here when you have your user name and password.";
  static std::string disclosure();
  // "Veldrian code: " and the code.
  static std::string couponLine(std::string_view code);

  std::vector<Partner> partners;

  // The checked list of a partner file's bytes; empty for anything that does not read as a
  // whole, and for any version but 1.
  static PartnerList decode(std::string_view bytes);
  // The list in `folder`'s "Partners.json": empty when there is none, it cannot be read, it
  // is larger than largestFile, or `site` is not a secure web address.
  static PartnerList bundled(const std::string& folder, std::string_view site);
  // The program's installed data folder, "<prefix>/share/veldrian" for a program installed
  // as "<prefix>/bin/...", found from the running program's own path; none when that path
  // cannot be read.
  static std::optional<std::string> installedDataFolder();
  // An https address with a host and no user part.
  static bool isSecureSite(std::string_view site);

  bool isShown() const noexcept { return !partners.empty(); }

  struct Group {
    Partner::Need need;
    std::vector<Partner> partners;
    bool operator==(const Group&) const = default;
  };
  // The partners by need, in the needs' order, each group sorted by name in the user's
  // language without regard to case (equal names keep the file's order); empty needs left out.
  std::vector<Group> groups() const;

  bool operator==(const PartnerList&) const = default;
};

}  // namespace plimsa::ui
