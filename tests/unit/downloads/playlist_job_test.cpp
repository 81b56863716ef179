/*
 * Checks how one JSON line of a flat playlist listing becomes an entry, and how the entries'
 * indexes shape the file names. Title, URL and index have fallbacks, so a sparse line still gives
 * an entry, while text that is not JSON or an index of the wrong type gives an error. The width
 * found over the whole list is then passed to the name template together with a single index.
 */
#include "downloads/playlist_job.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(ParseFlatEntry, Table) {
  struct Case {
    const char* line;
    // Position used when the line has no usable index. With count 3, a null index and neither id
    // nor title, the entry gets index 3 and the title "項目 3".
    int64_t count;
    bool youTube;
    playlistEntry want;
  } cases[] = {
      {R"({"id":" v1 ","title":" T ","url":"https://e.com/v1","playlist_index":4})",
       1,
       false,
       {"v1", "T", "https://e.com/v1", 4}},
      {R"({"id":"v2","webpage_url":"https://e.com/w","url":"https://e.com/u",)"
       R"("playlist_index":0,"playlist_autonumber":6})",
       1,
       false,
       {"v2", "v2", "https://e.com/w", 6}},
      {R"({"webpage_url":"-bad","url":"ftp://x","playlist_index":null})",
       3,
       false,
       {"", "項目 3", "", 3}},
      {R"({"id":"dQw4w9WgXcQ","url":"dQw4w9WgXcQ","title":"Y","playlist_index":2})",
       1,
       true,
       {"dQw4w9WgXcQ", "Y", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", 2}},
      {R"({"id":"abc","url":"abc","title":"Y","playlist_index":2})", 1, false, {"abc", "Y", "", 2}},
      {R"({"ID":"case","Title":"K","unknown":[1]})", 2, false, {"case", "K", "", 2}},
  };
  // A positive playlist_index wins, then playlist_autonumber, then count: 0 with autonumber 6
  // gives 6. Addresses other than http or https are dropped, which can leave the URL empty. A bare
  // ID in url becomes a watch address in the row with youTube set and stays empty in the row
  // without it. Keys match in either case, as "ID" and "Title" show.
  for (const auto& c : cases) {
    Result<playlistEntry> got = parseFlatEntry(c.line, c.count, c.youTube);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().message();
    EXPECT_EQ(got->ID, c.want.ID) << c.line;
    EXPECT_EQ(got->Title, c.want.Title) << c.line;
    EXPECT_EQ(got->URL, c.want.URL) << c.line;
    EXPECT_EQ(got->PlaylistIndex, c.want.PlaylistIndex) << c.line;
  }
  EXPECT_FALSE(parseFlatEntry("not json", 1, false).ok());
  // A null or missing index falls back, but a string there fails the whole line.
  EXPECT_FALSE(parseFlatEntry(R"({"playlist_index":"one"})", 1, false).ok());
}

// A page with several media elements lists each with the page itself as webpage_url; only the
// entry's own url reaches that one file.
TEST(ParseFlatEntry, AnEntryOfThePageItselfUsesItsMediaURL) {
  const std::string page = "http://127.0.0.1:8080/page.html";
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {R"({"id":"page-2","webpage_url":"http://127.0.0.1:8080/page.html",)"
       R"("url":"http://127.0.0.1:8080/clip2.mp4","playlist_index":2})",
       "http://127.0.0.1:8080/clip2.mp4"},
      // An entry with a page of its own keeps that page.
      {R"({"id":"v","webpage_url":"http://127.0.0.1:8080/watch/v",)"
       R"("url":"http://127.0.0.1:8080/clip2.mp4"})",
       "http://127.0.0.1:8080/watch/v"},
      // Without a usable media URL the page is still better than nothing.
      {R"({"id":"page-1","webpage_url":"http://127.0.0.1:8080/page.html","url":"page-1"})", page},
  };
  for (const auto& c : cases) {
    // The fourth argument is the page the list was read from, and webpage_url is compared with it.
    // The table test above leaves it out, and there webpage_url wins over url.
    Result<playlistEntry> got = parseFlatEntry(c.line, 1, false, page);
    ASSERT_TRUE(got.ok()) << c.line;
    EXPECT_EQ(got->URL, c.want) << c.line;
  }
}

TEST(PlaylistNameTemplate, PrefixWidth) {
  std::vector<playlistEntry> entries(2);
  entries[0].PlaylistIndex = 7;
  entries[1].PlaylistIndex = 12;
  // The width is the digit count of the largest index, with a minimum of 3: 12 gives 3, and 12345
  // further down gives 5.
  EXPECT_EQ(playlistIndexWidth(entries), 3);
  // Zero padding makes sorting by name follow playlist order. The prefixed form cuts the title at
  // 140 bytes instead of 150, which leaves room for the prefix; the form without a prefix ignores
  // width and index.
  EXPECT_EQ(playlistNameTemplate(true, 3, 7), "007_%(title).140B [%(id)s].%(ext)s");
  EXPECT_EQ(playlistNameTemplate(false, 3, 7), "%(title).150B [%(id)s].%(ext)s");
  entries[1].PlaylistIndex = 12345;
  EXPECT_EQ(playlistIndexWidth(entries), 5);
  EXPECT_EQ(playlistNameTemplate(true, 5, 7), "00007_%(title).140B [%(id)s].%(ext)s");
}

}  // namespace
}  // namespace vuzel
