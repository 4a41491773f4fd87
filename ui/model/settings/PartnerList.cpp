/*
 * Turns a JSON file of partners into a checked list, and that list into sorted groups for display.
 * bundled checks the site, reads a bounded number of bytes and hands them to decode, which works
 * in two passes: first every entry must have the right shape, or the result is empty; then entries
 * are dropped one by one for their content. The small readers above report a wrong shape by
 * throwing Unreadable, which does not leave decode. groups works on copies and leaves the file's
 * order in the list untouched.
 */
#include "ui/model/settings/PartnerList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include "core/base/Brand.h"
#include "core/platform/FileHandle.h"
#include "ui/model/base/RawWords.h"

namespace plimsa::ui {
namespace {

using Json = nlohmann::json;

// Thrown while reading a file that does not read as a whole; caught in decode alone.
struct Unreadable {};

// Sets the order of the groups and is the table needFromRaw searches. A need added to the enum but
// not here could neither be read from a file nor appear in a group.
constexpr std::array<Partner::Need, 4> kNeeds = {Partner::Need::unlimitedMonthly, Partner::Need::cheapYearly,
                                                 Partner::Need::block, Partner::Need::backup};

// A member that is present but null is returned as it is; text and wholeNumber then refuse it,
// unlike optional, which takes null for missing.
const Json& required(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Unreadable{};
  return *it;
}

std::string text(const Json& value) {
  // The type is tested first because get would throw the JSON library's own exception, which
  // decode does not catch.
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

// A member that may be missing; null counts as missing.
const Json* optional(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::int64_t wholeNumber(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Takes 1.0 as 1 and refuses 1.5. Below 1e15 a double holds every whole number exactly, so the
    // cast loses nothing.
    if (d == std::trunc(d) && std::fabs(d) < 1e15) return static_cast<std::int64_t>(d);
  }
  throw Unreadable{};
}

Partner partnerOf(const Json& entry) {
  if (!entry.is_object()) throw Unreadable{};
  Partner partner;
  partner.id = text(required(entry, "id"));
  partner.name = text(required(entry, "name"));
  partner.line = text(required(entry, "line"));
  const auto need = Partner::needFromRaw(text(required(entry, "need")));
  if (!need) throw Unreadable{};
  partner.need = *need;
  if (const Json* coupon = optional(entry, "coupon")) partner.coupon = text(*coupon);
  if (const Json* placeholder = optional(entry, "placeholder")) {
    if (!placeholder->is_boolean()) throw Unreadable{};
    partner.placeholder = placeholder->get<bool>();
  }
  return partner;
}

// The id becomes part of the partner's link, and these characters need no escaping there. Capitals
// are refused, not folded.
bool isPlainID(const std::string& id) {
  if (id.empty() || id.size() > PartnerList::longestID) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::string Partner::address() const { return Brand::partnerAddress(id); }

std::string_view Partner::rawValue(Need need) noexcept {
  switch (need) {
    case Need::unlimitedMonthly: return "unlimitedMonthly";
    case Need::cheapYearly: return "cheapYearly";
    case Need::block: return "block";
    case Need::backup: return "backup";
  }
  return "unlimitedMonthly";
}

std::optional<Partner::Need> Partner::needFromRaw(std::string_view raw) noexcept {
  return caseOfRaw(kNeeds, &Partner::rawValue, raw);
}

std::string_view Partner::title(Need need) noexcept {
  switch (need) {
    case Need::unlimitedMonthly: return "Unlimited, monthly";
    case Need::cheapYearly: return "Cheap, yearly";
    case Need::block: return "A block of data, paid once";
    case Need::backup: return "A second server for backups";
  }
  return "Unlimited, monthly";
}

std::string PartnerList::disclosure() {
  const std::string app = Brand::appName;
  return "These are " + app + "'s partner providers. If you sign up through this page, the provider pays the makers of " +
         app + " a fee. Your price stays the same. " + app +
         " works with any news server: choose 'I have one' to set up another.";
}

std::string PartnerList::couponLine(std::string_view code) {
  return std::string(Brand::appName) + " code: " + std::string(code);
}

PartnerList PartnerList::decode(std::string_view bytes) {
  // With the last argument false a syntax error gives a discarded value instead of an exception.
  const Json file = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (file.is_discarded() || !file.is_object()) return {};
  std::vector<Partner> read;
  try {
    const std::int64_t version = wholeNumber(required(file, "version"));
    const Json& entries = required(file, "partners");
    if (!entries.is_array()) throw Unreadable{};
    // One bad entry spoils the whole file, so every entry is read before any is judged.
    for (const Json& entry : entries) read.push_back(partnerOf(entry));
    if (version != 1) return {};
  } catch (const Unreadable&) {
    return {};
  }
  PartnerList list;
  std::unordered_set<std::string> seen;
  for (Partner& partner : read) {
    // The limit counts accepted entries, so dropped ones use up no place; whatever follows the
    // 24th accepted one is ignored.
    if (list.partners.size() == maxEntries) break;
    if (!isPlainID(partner.id) || partner.placeholder.value_or(false) || partner.name.empty()) continue;
    // Only an accepted entry takes its id, so a dropped one never blocks a later one.
    if (!seen.insert(partner.id).second) continue;
    // Moving out of read is fine here, since the id was copied into seen and the entry is not
    // looked at again.
    list.partners.push_back(std::move(partner));
  }
  return list;
}

PartnerList PartnerList::bundled(const std::string& folder, std::string_view site) {
  if (!isSecureSite(site)) return {};
  const std::string path = folder + "/" + fileName;
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the S_ISREG
  // test below then turns away pipes, folders and devices.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return {};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // One byte past the limit tells a file that is too large, whatever its size claims.
  std::string bytes(largestFile + 1, '\0');
  try {
    bytes.resize(readFully(file.get(), bytes.data(), bytes.size()));
  } catch (const std::exception&) {
    return {};
  }
  // A file of exactly 65536 bytes passes; a longer one fills the buffer to 65537 and is refused,
  // not cut short.
  if (bytes.size() > largestFile) return {};
  return decode(bytes);
}

std::optional<std::string> PartnerList::installedDataFolder() {
  std::string program(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
  // readlink cuts a long path without saying so, so a result that fills the buffer counts as
  // unreadable. It adds no end mark either, hence the resize to the length it gave.
  if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) return std::nullopt;
  program.resize(static_cast<std::size_t>(length));
  // <prefix>/bin/<program> gives <prefix>.
  const auto programFolder = program.rfind('/');
  if (programFolder == std::string::npos || programFolder == 0) return std::nullopt;
  const auto prefixEnd = program.rfind('/', programFolder - 1);
  if (prefixEnd == std::string::npos) return std::nullopt;
  // For "/usr/bin/app" the slashes found are at 8 and 4, which gives "/usr/share/veldrian". For
  // "/bin/app" the prefix is empty and the result "/share/veldrian".
  return program.substr(0, prefixEnd) + "/share/veldrian";
}

bool PartnerList::isSecureSite(std::string_view site) {
  constexpr std::string_view scheme = "https://";
  if (site.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = site[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  std::string_view rest = site.substr(scheme.size());
  std::string host(rest.substr(0, rest.find_first_of("/:?#")));
  std::transform(host.begin(), host.end(), host.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  while (!host.empty() && host.back() == '.') host.pop_back();
  return !host.empty() && host.find('@') == std::string::npos;
}

std::vector<PartnerList::Group> PartnerList::groups() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  // Secondary strength ignores case but still tells accented letters apart.
  if (collator && U_SUCCESS(status)) collator->setStrength(icu::Collator::SECONDARY);
  const auto before = [&](const Partner& a, const Partner& b) {
    // Without a usable collator the names are ordered by their bytes, so the groups still come out
    // sorted, with capitals before small letters.
    if (!collator || U_FAILURE(status)) return a.name < b.name;
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  };
  std::vector<Group> out;
  for (const Partner::Need need : kNeeds) {
    Group group{need, {}};
    for (const Partner& partner : partners) {
      if (partner.need == need) group.partners.push_back(partner);
    }
    if (group.partners.empty()) continue;
    // The stable sort is what keeps names that compare equal in the file's order.
    std::stable_sort(group.partners.begin(), group.partners.end(), before);
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace plimsa::ui
