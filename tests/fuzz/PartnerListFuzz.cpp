// The partner file is a deployment's and may hold anything. Whatever it holds, the list keeps
// only partners that pass every check, at most 24, each id once, and the sheet's groups hold
// each kept partner exactly once, the needs in their order.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "tests/fuzz/FuzzInput.h"
#include "ui/model/settings/PartnerList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plimsa::fuzz::require;
  using plimsa::ui::PartnerList;
  const PartnerList list = PartnerList::decode(plimsa::fuzz::text(data, size));
  require(list.partners.size() <= PartnerList::maxEntries, "at most 24 partners are kept");
  std::set<std::string> ids;
  for (const auto& partner : list.partners) {
    require(!partner.id.empty() && partner.id.size() <= PartnerList::longestID, "a kept id has 1 to 40 characters");
    for (const char c : partner.id) {
      require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-', "a kept id holds only a-z, 0-9 and -");
    }
    require(ids.insert(partner.id).second, "each id is kept once");
    require(!partner.name.empty(), "a kept partner has a name");
    require(!partner.placeholder.value_or(false), "no placeholder is kept");
  }
  std::size_t grouped = 0;
  int lastNeed = -1;
  for (const auto& group : list.groups()) {
    require(!group.partners.empty(), "no group is empty");
    require(static_cast<int>(group.need) > lastNeed, "the groups follow the needs' order, each once");
    lastNeed = static_cast<int>(group.need);
    for (const auto& partner : group.partners) require(partner.need == group.need, "a partner is grouped by its need");
    grouped += group.partners.size();
  }
  require(grouped == list.partners.size(), "every kept partner is in one group");
  return 0;
}
