// The partner providers' file: what reads, what is dropped and what spoils the whole file;
// the groups the sheet shows; and the clicks counted in the settings store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/Brand.h"
#include "support/ScratchFolder.h"
#include "ui/model/settings/PartnerClicks.h"
#include "ui/model/settings/PartnerList.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {
namespace {

// A site that is no reserved example name; nothing here goes to it.
constexpr const char* kSite = "https://www.veldrian-news.net";

// Builds one partner as JSON by joining texts, with nothing escaped, so arguments must already be
// valid inside a JSON string. The extra text goes in after the need and has to bring its own
// leading comma.
std::string entry(const std::string& id, const std::string& name = "Provider", const std::string& need = "block",
                  const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","line":"A line","need":")" + need + "\"" + extra + "}";
}

// Wraps the entries in the outer object, with commas between them and the version as a number. The
// entries are not checked, so a test can slip in a broken one.
std::string file(const std::vector<std::string>& entries, int version = 1) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"version":)" + std::to_string(version) + R"(,"partners":[)" + list + "]}";
}

std::vector<std::string> ids(const PartnerList& list) {
  std::vector<std::string> out;
  for (const auto& partner : list.partners) out.push_back(partner.id);
  return out;
}

TEST(PartnerListTest, AFileReadWhole) {
  // The first entry has a key the reader doesn't know, which is ignored. The second has a null
  // coupon, which reads as none, and a false placeholder, which keeps it in the list.
  const auto list = PartnerList::decode(
      file({entry("news-1", "Alpha News", "unlimitedMonthly", R"(,"coupon":"SAVE10","extra":[1,2])"),
            entry("abc123", "Backup Co", "backup", R"(,"placeholder":false,"coupon":null)")}));
  ASSERT_EQ(list.partners.size(), 2u);
  const Partner& first = list.partners[0];
  EXPECT_EQ(first.id, "news-1");
  EXPECT_EQ(first.name, "Alpha News");
  EXPECT_EQ(first.line, "A line");
  EXPECT_EQ(first.need, Partner::Need::unlimitedMonthly);
  EXPECT_EQ(first.coupon, "SAVE10");
  // The link is made from the site and the id; the file itself holds no address.
  EXPECT_EQ(first.address(), std::string(Brand::site) + "/go/news-1");
  EXPECT_EQ(list.partners[1].coupon, std::nullopt);
  EXPECT_TRUE(list.isShown());
  EXPECT_FALSE(PartnerList{}.isShown());
  EXPECT_EQ(PartnerList::couponLine("SAVE10"), "Veldrian code: SAVE10");
  EXPECT_EQ(Partner::title(Partner::Need::block), "A block of data, paid once");
}

TEST(PartnerListTest, WhatSpoilsTheWholeFile) {
  const std::string good = entry("good");
  struct Case {
    const char* what;
    std::string text;
  };
  // A wrong shape, a wrong type or an unknown need rejects everything, including the good entries
  // before it. In the case of the third need, "good" and "two" are lost as well.
  for (const auto& c : {
           Case{"version 2", file({good}, 2)},
           Case{"no version", R"({"partners":[)" + good + "]}"},
           Case{"version as text", R"({"version":"1","partners":[)" + good + "]}"},
           Case{"no partners", R"({"version":1})"},
           Case{"partners not a list", R"({"version":1,"partners":{}})"},
           Case{"the third need unknown", file({good, entry("two"), entry("three", "P", "monthly"), entry("four")})},
           Case{"a partner without a line", file({good, R"({"id":"x","name":"X","need":"block"})"})},
           Case{"a name that is a number", file({good, R"({"id":"x","name":5,"line":"l","need":"block"})"})},
           Case{"a placeholder that is text", file({good, entry("x", "X", "block", R"(,"placeholder":"yes")")})},
           Case{"a coupon that is a number", file({good, entry("x", "X", "block", R"(,"coupon":10)")})},
           Case{"a partner that is a text", file({good, R"("x")"})},
           Case{"not JSON", "{\"version\":1,"},
           Case{"a list at the top", "[" + good + "]"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(PartnerList::decode(c.text).partners.empty());
  }
}

TEST(PartnerListTest, EntriesDroppedAlone) {
  // These are well formed, so a bad one costs only itself. An id may have lower-case letters,
  // digits and dashes, up to 40 characters: "News", "a_b", the accented one, the 41 letters and
  // the empty one go. A true placeholder is left out too.
  const auto list = PartnerList::decode(file({
      entry("news-1"),
      entry("abc123"),
      entry("News"),
      entry("a_b"),
      entry("caf\u00E9"),
      entry(std::string(41, 'a')),
      entry(std::string(40, 'b')),
      entry(""),
      entry("held", "Held", "block", R"(,"placeholder":true)"),
      entry("dup", ""),
      entry("dup", "Second"),
      entry("dup", "Third"),
  }));
  // Of the three "dup" entries the first falls for its empty name, the second is kept, and the
  // third falls as a repeat of an id already taken.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"news-1", "abc123", std::string(40, 'b'), "dup"}));
  EXPECT_EQ(list.partners.back().name, "Second") << "a dropped entry does not take its id";
}

TEST(PartnerListTest, AtMostTwentyFourInFileOrder) {
  std::vector<std::string> entries;
  std::vector<std::string> first;
  // Thirty good entries, so p25 to p30 are cut off and nothing is rejected for being too many.
  for (int n = 1; n <= 30; ++n) {
    entries.push_back(entry("p" + std::to_string(n)));
    if (n <= 24) first.push_back("p" + std::to_string(n));
  }
  EXPECT_EQ(ids(PartnerList::decode(file(entries))), first);
}

TEST(PartnerListTest, GroupsByNeedSortedByName) {
  // In the file the order is beta, Alpha, gamma, alpha. The yearly group must come out as a, a2,
  // b, and needs without a partner get no group, so only two are left.
  const auto list = PartnerList::decode(file({entry("b", "beta", "cheapYearly"), entry("a", "Alpha", "cheapYearly"),
                                              entry("g", "gamma", "backup"), entry("a2", "alpha", "cheapYearly")}));
  const auto groups = list.groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].need, Partner::Need::cheapYearly);
  EXPECT_EQ(ids(PartnerList{groups[0].partners}), (std::vector<std::string>{"a", "a2", "b"}))
      << "case does not count, and equal names keep the file's order";
  EXPECT_EQ(groups[1].need, Partner::Need::backup);
  EXPECT_EQ(ids(PartnerList{groups[1].partners}), (std::vector<std::string>{"g"}));
}

TEST(PartnerListTest, TheFileInTheDataFolderUpToItsLimit) {
  test::ScratchFolder folder;
  // Writes a valid file of exactly the given size by putting spaces before the closing brace. The
  // unpadded text is 91 characters, and the size must not be smaller, or the unsigned subtraction
  // would wrap. The stream is a temporary, so the file is closed before the next read.
  const auto write = [&](std::size_t size) {
    std::string text = file({entry("news-1")});
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    std::ofstream(folder.file("Partners.json"), std::ios::binary | std::ios::trunc) << text;
  };
  EXPECT_FALSE(PartnerList::bundled(folder.path(), kSite).isShown()) << "no file";
  // 65536 bytes is the largest file still read; one byte more, below, and it counts as no file at
  // all.
  write(65536);
  EXPECT_EQ(ids(PartnerList::bundled(folder.path(), kSite)), std::vector<std::string>{"news-1"});
  write(65537);
  EXPECT_FALSE(PartnerList::bundled(folder.path(), kSite).isShown());
  // A small file again, so the site checks that follow depend on the site alone.
  write(100);
  EXPECT_TRUE(PartnerList::bundled(folder.path(), kSite).isShown());
  EXPECT_EQ(ids(PartnerList::bundled(folder.path(), Brand::site)), std::vector<std::string>{"news-1"})
      << "a deployment that ships the file chose its links, whatever the site's name";
  EXPECT_FALSE(PartnerList::bundled(folder.path(), "http://www.veldrian-news.net").isShown())
      << "a link that is not secure leads nowhere";
}

TEST(PartnerListTest, OnlyASecureSiteLeadsAnywhere) {
  struct Case {
    const char* site;
    bool secure;
  };
  for (const auto& c : {Case{"https://www.veldrian-news.net", true}, Case{"HTTPS://news.example.co.uk/", true},
                        Case{"https://veldrian.example.org", true}, Case{"https://host.invalid:443/", true},
                        Case{"https://me@evil.net", false}, Case{"https://:443/", false},
                        Case{"http://www.veldrian-news.net", false}, Case{"ftp://www.veldrian-news.net", false},
                        Case{"https://", false}, Case{"", false}}) {
    EXPECT_EQ(PartnerList::isSecureSite(c.site), c.secure) << c.site;
  }
}

TEST(PartnerListTest, TheInstalledDataFolderIsBesideTheProgramsFolder) {
  const auto folder = PartnerList::installedDataFolder();
  ASSERT_TRUE(folder);
  // This test program lies in <build>/tests, so its prefix is the build folder.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe");
  // The first parent_path drops the program's name, the second its folder.
  const std::string prefix = std::filesystem::path(program).parent_path().parent_path();
  EXPECT_EQ(*folder, prefix + "/share/veldrian");
}

TEST(PartnerListTest, ClicksAreCountedInTheStore) {
  auto store = std::make_shared<DictionarySettingsStore>();
  PartnerClicks clicks(store);
  clicks.count("news-1");
  clicks.count("news-1");
  EXPECT_EQ(clicks.counts(), (std::map<std::string, std::int64_t>{{"news-1", 2}}));
  EXPECT_EQ(store->values.at("partnerClicks"), SettingsValue(SettingsValue::Dictionary{{"news-1", 2}}));
  // Each click makes its own save point, so two clicks give two.
  EXPECT_EQ(store->savePoints, 2);

  // Without a store a click is dropped quietly and the counts stay empty.
  PartnerClicks nowhere(nullptr);
  nowhere.count("news-1");
  EXPECT_TRUE(nowhere.counts().empty());

  // A value that is not a dictionary of whole numbers starts the counts afresh.
  for (const SettingsValue& stored : {SettingsValue("text"), SettingsValue(SettingsValue::Dictionary{{"a", "x"}}),
                                      SettingsValue(SettingsValue::Dictionary{{"a", 1.5}})}) {
    // Put straight into the store behind the counter's back. The same object then has to report no
    // counts, so it must read the store afresh and not keep its own copy.
    store->values["partnerClicks"] = stored;
    EXPECT_TRUE(clicks.counts().empty());
    clicks.count("b");
    EXPECT_EQ(clicks.counts(), (std::map<std::string, std::int64_t>{{"b", 1}}));
  }
}

// A click reads the count, adds one and writes it back. If two threads mixed these steps, some
// clicks would be lost and the sum would fall below 500 + 500 = 1000.
TEST(PartnerListTest, ClicksFromTwoThreadsAreAllCounted) {
  auto store = std::make_shared<DictionarySettingsStore>();
  PartnerClicks clicks(store);
  const auto click = [&] {
    for (int n = 0; n < 500; ++n) clicks.count("news-1");
  };
  std::thread other(click);
  click();
  // The join comes before the counts are read and before the captured objects go out of scope,
  // which the other thread uses by reference.
  other.join();
  EXPECT_EQ(clicks.counts().at("news-1"), 1000);
}

}  // namespace
}  // namespace plimsa::ui
