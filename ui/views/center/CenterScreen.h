// CenterScreen: what the centre area shows for one centre state, as a value: the list table,
// the text posts, a message screen (symbol, title, description, buttons) or a progress screen
// (an indicator and lines of text, buttons). The rule that makes it from what the model
// holds is a plain function, so every state can be checked without a model; the view
// builds its widgets from the value and builds them again only when the value changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/ListWindowRecords.h"
#include "ui/model/app/AppModelTypes.h"

namespace plimsa::ui {

class AppModel;

struct CenterScreen {
  enum class Look { table, textPosts, message, progress };
  // What a button starts.
  enum class Action {
    chooseFolders,
    openSettings,
    buildEngine,
    trySample,
    addGroup,
    stopFetch,
    checkDoor,
    update,
    loadOlder,
    rebuildList,
    stopOpening,
    newestFirst,
    removeGroup
  };
  struct Button {
    std::string title;
    Action action = Action::checkDoor;
    bool enabled = true;
    std::string tip;
    bool operator==(const Button&) const = default;
  };
  enum class Indicator { none, spinner, bar };
  enum class Style { title3, body, secondary, callout, countLine };
  struct Line {
    std::string text;
    Style style = Style::body;
    bool operator==(const Line&) const = default;
  };

  // What the rule reads, gathered from the model.
  struct Inputs {
    CenterState state;
    std::optional<GroupRow> group;
    // The group's posts are shown as text posts.
    bool textPosts = false;
    // A live session and no demo: the sample server can be offered.
    bool sampleOffered = false;
    std::optional<std::string> sampleBlocked;
    bool mainIsNewsServer = false;
    std::string doorSentence;
    bool canUpdate = false;
    // The selected group's stored headers reach down to the server's lowest number.
    bool nothingOlder = false;
    // The words of the fetch amount a first Update fetches.
    std::string fetchAmount;
    std::optional<HeaderProgress> progress;
    // Seconds since 1970, for the retry time of a fetch.
    std::int64_t now = 0;
    std::optional<ListBuild> preparing;
    bool byDateAtOnce = false;
  };
  static Inputs inputsOf(const AppModel& model);
  static CenterScreen of(const Inputs& in);

  // The state shown; the same screen of two states is still two screens.
  CenterState::Kind kind = CenterState::Kind::noSelection;
  Look look = Look::message;
  std::string symbol;
  std::string title;
  std::string description;
  Indicator indicator = Indicator::none;
  // The bar's value, 0 to 1.
  double value = 0;
  std::vector<Line> lines;
  std::vector<Button> buttons;
  // The group "Remove this group" removes: the one on screen when it was drawn.
  std::optional<std::int64_t> group;

  bool operator==(const CenterScreen&) const = default;
};

}  // namespace plimsa::ui
