// AppBeachTest: the model over a real engine with the beach group (support/BeachGroup.h) on
// some news server: the group added and selected, Updates with their notes, the list's rows
// and the text posts as stored, and the way every user task goes through the group against a
// server that drops idle readers (sn, leafnode).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/BeachGroup.h"
#include "support/Eventually.h"
#include "support/SetRowText.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/fetch/BeachSteps.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::test {

class AppBeachTest : public AppModelTest {
 protected:
  using BeachGroup = plimsa::test::BeachGroup;
  using TextPostRows = std::vector<std::pair<std::int64_t, std::string>>;

  LocaleScope english{"en_US"};
  BeachGroup beach;
  std::int64_t group = 0;

  // Adds the beach group and selects it; its row as added.
  GroupRow addBeach(AppModel& m) {
    run(m.addGroup(BeachGroup::name));
    const auto added = std::find_if(m.groups().begin(), m.groups().end(),
                                    [](const GroupRow& row) { return row.name == BeachGroup::name; });
    if (added == m.groups().end()) throw std::runtime_error("the beach group was not added");
    group = added->id;
    run(m.select(SidebarItem::ofGroup(group), false));
    return *added;
  }
  // An Update of the selected group, and its note.
  std::string update(AppModel& m) {
    m.update();
    run(m.waitForAllRefreshes());
    loop.poll();
    return m.notes().at(group);
  }
  std::vector<SetRow> listed() {
    const auto window = run(engine().openSetWindow(group, SetQuery{}));
    auto rows = run(engine().rows(window, 0, 100));
    run(engine().closeSetWindow(window));
    return rows;
  }
  std::vector<std::string> listedText() { return plimsa::test::setRowTexts(listed()); }
  // The group's text posts as (number, Message-ID), by number.
  TextPostRows textPosts() {
    TextPostRows out;
    for (const auto& post : run(engine().textPosts(group, 100))) out.emplace_back(post.artnum, post.messageID);
    std::sort(out.begin(), out.end());
    return out;
  }
  TextPost textPostOf(int note) {
    for (const auto& post : run(engine().textPosts(group, 100)))
      if (post.messageID == "<" + BeachGroup::noteID(note) + ">") return post;
    throw std::runtime_error("no text post " + BeachGroup::noteID(note));
  }

  void readsNote(AppModel& m, const TextPost& post, int note) {
    run(m.readTextPost(post));
    EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::shown());
    ASSERT_TRUE(m.reader()->article());
    EXPECT_EQ(m.reader()->article()->subject(), BeachGroup::noteSubject(note));
    EXPECT_EQ(m.reader()->article()->value("Message-ID"), std::optional<std::string>("<" + BeachGroup::noteID(note) + ">"));
    const auto& raw = m.reader()->article()->raw;
    const std::string body = "\r\n\r\nThe water was warm on day " + std::to_string(note) + ".\r\n";
    EXPECT_TRUE(raw.size() >= body.size() && std::equal(body.begin(), body.end(), raw.end() - body.size()))
        << std::string(raw.begin(), raw.end());
  }

  // Against a server carrying the beach group's five posts as `numbers` (low, high), that
  // closes every connection left idle for a while: add group, Update, read a text post,
  // preview the picture, download it, and Update and read again once the server dropped
  // every idle connection. `Server` counts its connections (connections(), connectionsOpen()).
  template <class Server>
  void everyWayThroughTheGroupAndBackAfterAnIdleDrop(Server& server, std::tuple<std::int64_t, std::int64_t> numbers) {
    auto& m = started();
    ASSERT_EQ(m.door().kind, DoorState::Kind::ready);
    const GroupRow added = addBeach(m);
    EXPECT_EQ(m.alert.peek(), std::nullopt);
    EXPECT_EQ(std::tuple(added.low, added.high), numbers);
    // The two text posts are new headers too.
    EXPECT_EQ(update(m), "5 new headers, 1 new set.");
    ASSERT_EQ(textPosts().size(), 2u);
    readsNote(m, textPostOf(1), 1);

    run(m.preview(onlySetOf(group)));
    run(m.preview()->settle());
    expectBeachPreview(m.preview()->state(), beach);
    m.showPreviewSheet.set(false);

    const auto id = run(m.download({onlySetOf(group).id}, {}, true));
    ASSERT_TRUE(id) << m.alert.peek().value_or("");
    ASSERT_TRUE(downloadEndsDone(loop, m, *id));
    expectBeachDownloaded(run(engine().downloadFiles(*id)), beach);

    const int before = server.connections();
    ASSERT_TRUE(plimsa::test::eventually([&] { return server.connectionsOpen() == 0; }, std::chrono::seconds(30)))
        << "the server never dropped the idle connections";
    // An Update asks the server whatever the program holds already (a read could be answered
    // from what an earlier step kept), so it shows the program back on a new connection.
    EXPECT_EQ(update(m), "Nothing new.");
    EXPECT_GT(server.connections(), before) << "the Update went on a new connection";
    readsNote(m, textPostOf(2), 2);
    EXPECT_EQ(m.alert.peek(), std::nullopt);
    EXPECT_EQ(m.doorBanner(), std::nullopt);
  }
};

}  // namespace plimsa::ui::test
