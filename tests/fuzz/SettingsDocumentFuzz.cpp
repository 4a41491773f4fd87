// The settings file comes back at every start, whoever wrote it last. A text either reads
// whole or not at all, and reads as the same values as through the parser's own tree (the
// plain way, slower: each member made twice); what reads is written again as a text that
// reads as the same values;
// and settings made from any values load, answer and save without fault, and what they save
// loads as the same settings.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/text/Base64.h"
#include "tests/fuzz/FuzzInput.h"
#include "ui/model/base/JsonWithin.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/PartnerClicks.h"
#include "ui/model/settings/SettingsDocument.h"
#include "ui/model/settings/SettingsStore.h"

namespace {

using plimsa::fuzz::require;
using plimsa::ui::AppSettings;
using plimsa::ui::SettingsValue;
using Json = nlohmann::json;

// The settings through the parser's tree: nulls left out, the one member "$data" of strict
// Base64 as data, a key of "$$" read with one "$" less.
SettingsValue throughTree(const Json& json);

// The other half of a recursion with throughTree, which comes back here for each nested object.
// Dropping one "$" turns "$$data" into a plain member "$data", so such a key is not taken for
// wrapped bytes. Two keys can end up the same: "$$a" and "$a" both give "$a", and insert_or_assign
// lets the later one win. The parser's objects iterate in key order, so here that is "$a".
SettingsValue::Dictionary dictionaryThroughTree(const Json& json) {
  SettingsValue::Dictionary out;
  for (const auto& [key, member] : json.items()) {
    if (!member.is_null()) out.insert_or_assign(key.starts_with("$$") ? key.substr(1) : key, throughTree(member));
  }
  return out;
}

SettingsValue throughTree(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return json.get<bool>();
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    // The parser gives every integer without a minus sign this type, so ordinary counts land here
    // and must become signed to equal the reader's values. 9223372036854775807 still fits and
    // stays an integer; 9223372036854775808 becomes a double.
    case Json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return json.get<double>();
    case Json::value_t::string:
      return json.get<std::string>();
    case Json::value_t::array: {
      SettingsValue::Array out;
      // Nulls are left out rather than kept as gaps, so later elements move up: [1, null, 2] gives
      // two elements.
      for (const auto& element : json)
        if (!element.is_null()) out.push_back(throughTree(element));
      return out;
    }
    default: {
      // Only an object with this single member counts as bytes; a second member makes it an
      // ordinary dictionary. The contains test has to come before the lookup, because operator[]
      // on a const object needs the key to exist.
      if (json.size() == 1 && json.contains("$data") && json["$data"].is_string()) {
        if (auto bytes = plimsa::Base64::decodeStrict(json["$data"].get<std::string>()))
          return SettingsValue::Data{std::move(*bytes)};
      }
      // Also reached when the Base64 does not decode: the object then stays a dictionary with a
      // string under "$data" instead of failing the whole text.
      return dictionaryThroughTree(json);
    }
  }
}

// Gives nullopt for a text the parser refuses and for one whose top level is not an object, such
// as [1]. The root goes straight to dictionaryThroughTree, so a document that is only {"$data":
// "AAAA"} stays a dictionary with a string and does not turn into bytes.
std::optional<SettingsValue::Dictionary> readThroughTree(std::string_view text) {
  const Json json = plimsa::ui::parseWithin(text, plimsa::ui::SettingsDocument::deepest);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return dictionaryThroughTree(json);
}

// Compares through the getters, so it sees the values after loading and not the stored form. The
// first difference ends the run with the sentence of its group.
void sameSettings(const AppSettings& a, const AppSettings& b) {
  require(a.servers.get() == b.servers.get(), "the servers saved load as the same servers");
  require(a.downloadFolder.get() == b.downloadFolder.get() && a.dataFolder.get() == b.dataFolder.get(),
          "the folders saved load as the same folders");
  require(a.defaultFetch() == b.defaultFetch() && a.daysToFetch.get() == b.daysToFetch.get() &&
              a.fetchCount.get() == b.fetchCount.get(),
          "the fetch amounts saved load as the same");
  require(a.groupViews.get() == b.groupViews.get() && a.ungroupedGroups.get() == b.ungroupedGroups.get(),
          "the views and groupings saved load as the same");
  require(a.sortKey.get() == b.sortKey.get() && a.downloadSort.get() == b.downloadSort.get() &&
              a.downloadSortAscending.get() == b.downloadSortAscending.get() &&
              a.groupSort.get() == b.groupSort.get() && a.showPreviewPane.get() == b.showPreviewPane.get(),
          "the sorts saved load as the same");
  require(a.fetchCardPictures.get() == b.fetchCardPictures.get() && a.postOptions() == b.postOptions() &&
              a.keepAwakeDuringFetch.get() == b.keepAwakeDuringFetch.get(),
          "the switches saved load as the same");
  // The servers were found equal above, so a difference here means the key depends on something
  // besides them.
  require(a.serversKey() == b.serversKey(), "the same servers give the same key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa::ui;
  const auto text = plimsa::fuzz::text(data, size);
  const auto values = SettingsDocument::read(text);
  // Compares two optionals: both readings must refuse the text, or both must accept it with equal
  // values. One accepting what the other refuses fails here too.
  require(values == readThroughTree(text), "the text reads as it does through the parser's tree");
  if (!values) return 0;
  const auto again = SettingsDocument::read(SettingsDocument::write(*values));
  require(again.has_value(), "values that read write a text that reads");
  // The values are compared and not the texts, since the first text may hold nulls or spacing that
  // the written one lacks.
  require(*again == *values, "values read, written and read again are the same values");

  // One store serves all three settings objects below, so each later one loads what the earlier
  // ones left in it. The values may have any type under any key, which is why the loaded ranges
  // are checked next.
  auto store = std::make_shared<DictionarySettingsStore>(*values);
  AppSettings first(store, false);
  for (const auto& server : first.servers.get()) {
    require(server.connections >= 1 && server.connections <= 60, "a loaded server has 1 to 60 connections");
    require(!server.pipelineDepth || (*server.pipelineDepth >= 2 && *server.pipelineDepth <= 3),
            "a loaded pipeline depth is none, 2 or 3");
    // The bound moves with the server's own count: with 1 connection only 0 passes, with 60 at
    // most 59.
    require(!server.keptForHeaders || (*server.keptForHeaders >= 0 && *server.keptForHeaders < server.connections),
            "a loaded count kept for headers leaves a connection for downloads");
    (void)first.role(server);
    (void)AppSettings::problem(server);
  }
  require(first.daysToFetch.get() >= 1 && first.daysToFetch.get() <= 3650, "loaded days lie within 1 to 3650");
  require(first.fetchCount.get() >= 1000, "a loaded fetch count is at least 1000");
  (void)first.serversProblem();
  (void)first.doorText();
  (void)first.needsServerSetup();
  (void)first.viewMode("alt.test");
  (void)first.place(AppSettings::homePlace, first.dataFolder.get());
  (void)PartnerClicks(store).counts();

  // Must come before the second object is made, which reads the store in its constructor. The
  // comparison is with the first object and not with the raw values, as loading has to bring those
  // into range.
  first.save();
  AppSettings second(store, false);
  sameSettings(first, second);
  // No save follows, so the third object finds the place only if setPlace itself writes to the
  // store.
  first.setPlace(ListPlace{ListSpot({1}), std::nullopt}, "alt.test", first.dataFolder.get());
  AppSettings third(store, false);
  require(third.place("alt.test", first.dataFolder.get()).has_value(), "a place set is there after a restart");
  return 0;
}
