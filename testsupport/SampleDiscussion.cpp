// The sample discussion: eight short text posts, two threads and three single posts, each
// stored on the server as a whole article source so a reader gets real headers and threads.
#include "testsupport/SampleContent.h"

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "testsupport/Synthetic.h"

namespace plimsa::testsupport::SampleContent {

namespace {

// Holds plain pointers to string literals, which lets the four posters below be compile-time
// constants; from() joins them into a From header value.
struct Poster {
  const char* name;
  const char* address;
  std::string from() const { return std::string(name) + " <" + address + ">"; }
};

constexpr Poster kHost{"Mira Holloway", "mira@sample.veldrian.invalid"};
constexpr Poster kFirstReader{"Tomas Brennan", "tomas@sample.veldrian.invalid"};
constexpr Poster kSecondReader{"Ada Whitlow", "ada@sample.veldrian.invalid"};
constexpr Poster kThirdReader{"Ilse Marren", "ilse@sample.veldrian.invalid"};

struct TextPost {
  std::string subject;
  std::string from;
  std::vector<std::string> body;
  // Index of the parent in the list from makeTextPosts. It must be smaller than the post's own
  // index, because makeDiscussionGroup looks up the parent's id and references, which exist only
  // for posts already built.
  std::optional<std::size_t> replyTo;
};

// The order matters: replyTo values are positions in this list, so a post inserted in the middle
// means renumbering the replies after it. Posts 0 to 2 form the first thread, 3 and 4 the second,
// and the last three stand alone. The space in "-- " belongs to the customary signature mark and
// must stay.
std::vector<TextPost> makeTextPosts() {
  const std::string app = Brand::appName;
  // Shared by a thread's first post and its replies, so that a "Re: " subject always matches its
  // parent.
  const std::string welcome = "Welcome to the sample server";
  const std::string repair = "How repair files work";
  return {
      {welcome,
       kHost.from(),
       {"Hello and welcome.", "",
        "Everything in these groups was made up for trying " + app + " without a news server account.",
        "Nothing here comes from the internet, and nothing you do here changes your own settings.", "", "-- ",
        kHost.name},
       std::nullopt},
      {"Re: " + welcome,
       kFirstReader.from(),
       {std::string(kHost.name) + " wrote:", "> Everything in these groups was made up for trying the app.", "",
        "Thanks. The picture group is a good place to start."},
       0},
      {"Re: " + welcome,
       kHost.from(),
       {std::string(kFirstReader.name) + " wrote:", ">> Everything in these groups was made up for trying the app.",
        "> Thanks. The picture group is a good place to start.", "",
        "Agreed. Then try \"Garden plans\" in the files group: one part is missing and gets repaired."},
       1},
      {repair,
       kSecondReader.from(),
       {"A post often comes with repair files (par2).",
        "When a part is missing on the server, the repair files can rebuild it.",
        app + " checks a download, fetches only the repair files it needs, repairs and unpacks."},
       std::nullopt},
      {"Re: " + repair,
       kFirstReader.from(),
       {std::string(kSecondReader.name) + " wrote:",
        "> When a part is missing on the server, the repair files can rebuild it.", "",
        "And the download list says what was repaired when it is done."},
       3},
      {"Searching a group",
       kThirdReader.from(),
       {"Type a word in the search field of the toolbar, for example \"harbour\" in the files group.",
        "The list shows only the posts whose subject holds it."},
       std::nullopt},
      {"Fetching every header of a group",
       kThirdReader.from(),
       {"The archive group holds 20,000 headers over the last 20 days.",
        "The first Update fetches the last 7 days; the arrow beside Update fetches everything the server has."},
       std::nullopt},
      {"Opening an NZB file",
       kSecondReader.from(),
       {"An NZB file lists the parts of a post. Open the sample NZB to see it download."},
       std::nullopt},
  };
}

// Built once, safely under concurrent first use, and never changed.
const std::vector<TextPost>& textPosts() {
  static const std::vector<TextPost> posts = makeTextPosts();
  return posts;
}

}  // namespace

namespace detail {

// Writes each post twice from the same values: as an entry in the group, which feeds the listing,
// and as a full source on the server. ids and references grow in step with the posts, so a reply
// can find its parent by index.
SyntheticGroup makeDiscussionGroup(std::int64_t now, FakeNNTPServer& server, Catalogue& catalogue) {
  const std::string groupName = discussionGroup();
  SyntheticGroup group(groupName, 3000001);
  std::vector<std::string> ids;
  std::vector<std::string> references;
  const auto& posts = textPosts();
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const TextPost& post = posts[i];
    const std::string id = "text-" + decimal(i + 1) + "@" + sampleDomain;
    // Posts are 900 seconds apart, from six hours before now; the eighth is dated now - 15300.
    // Parents therefore always come before their replies.
    const std::int64_t date = now - 21600 + 900 * static_cast<std::int64_t>(i);
    std::string refs;
    if (post.replyTo) {
      const std::size_t k = *post.replyTo;
      // A reply's References are the parent's own chain followed by the parent's id. The third
      // post gets the id of the first, a space, then that of the second. A thread's first post has
      // an empty chain, so its direct reply gets no leading space.
      refs = references[k];
      if (!refs.empty()) refs += ' ';
      refs += "<" + ids[k] + ">";
    }

    std::string source;
    // Ends each line with CR LF, the line ending of news articles.
    const auto line = [&](const std::string& text) { source += text + "\r\n"; };
    line("Path: " + std::string(sampleDomain) + "!not-for-mail");
    line("From: " + post.from);
    line("Newsgroups: " + groupName);
    line("Subject: " + post.subject);
    line("Date: " + Synthetic::rfcDate(date));
    line("Message-ID: <" + id + ">");
    if (post.replyTo) line("References: " + refs);
    line("Content-Type: text/plain; charset=utf-8");
    // Counts the body lines alone, without the headers.
    line("Lines: " + decimal(post.body.size()));
    line("Organization: " + std::string(Brand::appName) + " sample server");
    // The empty line separates headers from body; without it the text would be read as headers.
    line("");
    for (const auto& bodyLine : post.body) line(bodyLine);

    // No body on the group's article: the server answers from the stored source.
    const std::int64_t number = group.next();
    // The size given is that of the whole source, headers included. The article number was read
    // before this call, so that the entry and the stored source share it.
    group.addRaw(asBytes(post.subject), asBytes(post.from), date, static_cast<std::int64_t>(source.size()), id,
                 std::nullopt, std::nullopt, refs);
    server.addArticleSource(id, Bytes(source.begin(), source.end()), groupName, number);

    catalogue.textSubjects.push_back(post.subject);
    ids.push_back(id);
    // Pushed for thread starters too, as an empty string, because skipping them would shift the
    // indexes that replyTo relies on.
    references.push_back(refs);
  }
  return group;
}

}  // namespace detail

}  // namespace plimsa::testsupport::SampleContent
