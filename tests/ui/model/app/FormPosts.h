// FormPosts: posts in the subject forms that are common on the servers, and every number the
// window gives about a group's sets after an Update, for the tests that hold those numbers
// to the rows of the list on the built-in server and on INN.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui::test {

// One post: its subject and how many days before the others it was posted.
struct CountedPost {
  std::string subject;
  std::int64_t daysAgo;
};

// Each form a few files from one poster: counters of file and part, the name in parentheses
// before the file counter with each file's size and no part counter, a size after the name,
// and a quoted name with a part counter and no file counter. The archive's list groups them
// into 3 titles (the three Sunset files are three sets of one title); the library makes 3 sets.
inline std::vector<CountedPost> firstFormPosts() {
  return {{"Garden Photos [1/3] - \"garden_01.jpg\" yEnc (1/1)", 2},
          {"Garden Photos [2/3] - \"garden_02.jpg\" yEnc (1/1)", 2},
          {"Garden Photos [3/3] - \"garden_03.jpg\" yEnc (1/1)", 2},
          {"(Alpha Remastered 1996) [1/3] - \"alpha_01.jpg\" - 1.2 MB yEnc", 2},
          {"(Alpha Remastered 1996) [2/3] - \"alpha_02.jpg\" - 845.1 KB yEnc", 2},
          {"(Alpha Remastered 1996) [3/3] - \"alpha_03.jpg\" - 2 MB yEnc", 2},
          {"Sunset \"sunset_01.jpg\" yEnc (1/2)", 2},
          {"Sunset \"sunset_01.jpg\" yEnc (2/2)", 2},
          {"Sunset \"sunset_02.jpg\" yEnc (1/2)", 2},
          {"Sunset \"sunset_02.jpg\" yEnc (2/2)", 2},
          {"Sunset \"sunset_03.jpg\" yEnc (1/2)", 2},
          {"Sunset \"sunset_03.jpg\" yEnc (2/2)", 2}};
}

// What a second Update finds: a new set of a form of its own, and more files in two of the
// forms above; 3 more rows on either road.
inline std::vector<CountedPost> laterFormPosts() {
  return {{"Holiday pictures 2024 [1/3] - \"beach_01.jpg\" - 45.3 KB yEnc (1/1)", 1},
          {"Holiday pictures 2024 [2/3] - \"beach_02.jpg\" - 51.8 KB yEnc (1/1)", 1},
          {"Holiday pictures 2024 [3/3] - \"beach_03.jpg\" - 39 KB yEnc (1/1)", 1},
          {"(Collection.Vol.1995) [1/2] - \"Collection.Vol.1995.01.jpg\" - 1.2 MB yEnc", 1},
          {"(Collection.Vol.1995) [2/2] - \"Collection.Vol.1995.02.jpg\" - 1,1 MB yEnc", 1},
          {"Sunrise \"sunrise_01.jpg\" yEnc (1/2)", 1},
          {"Sunrise \"sunrise_01.jpg\" yEnc (2/2)", 1},
          {"Sunrise \"sunrise_02.jpg\" yEnc (1/2)", 1},
          {"Sunrise \"sunrise_02.jpg\" yEnc (2/2)", 1}};
}

// The group list's row of a group.
inline const GroupRow& sidebarRow(AppModel& m, std::int64_t id) {
  const auto row = std::find_if(m.groups().begin(), m.groups().end(), [&](const GroupRow& g) { return g.id == id; });
  if (row == m.groups().end()) throw std::runtime_error("the group is not in the group list");
  return *row;
}

// Every number about a group's sets that the window shows: the note of its last run, the
// rows of its list, the group list's number and tip, the status bar's count.
struct SetNumbers {
  std::string note;
  std::int64_t listRows = 0;
  std::int64_t sidebar = 0;
  std::string sidebarTip;
  std::optional<std::string> status;
  bool operator==(const SetNumbers&) const = default;

  static SetNumbers of(AppModel& m, std::int64_t id) {
    const auto listed = m.listedCount(sidebarRow(m, id));
    return {m.notes().count(id) ? m.notes().at(id) : std::string(), m.browser()->listCount(), listed.count,
            AppModel::listedCountTip(listed), m.browser()->listCountText()};
  }
};

inline std::ostream& operator<<(std::ostream& out, const SetNumbers& n) {
  return out << "note \"" << n.note << "\", list " << n.listRows << ", sidebar " << n.sidebar << " (" << n.sidebarTip
             << "), status " << n.status.value_or("none");
}

}  // namespace plimsa::ui::test
