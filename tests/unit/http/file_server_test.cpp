/*
 * Tests static file serving in two layers: ParseRange alone against a table, then real answers
 * from FileServer for a small tree of files built anew for each test. Serve builds a request, runs
 * the server on it and hands back the recorder, so a test compares status, headers and body in one
 * place. File and directory times are pinned to one known second, which the conditional cases
 * count on. Two tests go below the URL layer and call ServeFileFromDir or ServeContent directly.
 */
#include "http/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "http/byte_range.h"
#include "http/http_date.h"

namespace vuzel::http {
namespace {

namespace fs = std::filesystem;

// Wanted ranges are start and length, while the header gives first and last byte: 2-100 of 10
// bytes becomes {2, 8}, and the suffix -3 becomes {7, 3}. A range outside the content is dropped
// when another one overlaps; kNoOverlap is left for the case where none does.
TEST(Range, ParsesSpecsAgainstTheSize) {
  struct Case {
    std::string header;
    int64_t size;
    RangeStatus status;
    std::vector<ByteRange> want;
  } cases[] = {
      {"", 10, RangeStatus::kOk, {}},
      {"bytes=0-3", 10, RangeStatus::kOk, {{0, 4}}},
      {"bytes=5-", 10, RangeStatus::kOk, {{5, 5}}},
      {"bytes=-3", 10, RangeStatus::kOk, {{7, 3}}},
      {"bytes=-30", 10, RangeStatus::kOk, {{0, 10}}},
      {"bytes=2-100", 10, RangeStatus::kOk, {{2, 8}}},
      {"bytes=0-0, 2-3 ,-1", 10, RangeStatus::kOk, {{0, 1}, {2, 2}, {9, 1}}},
      {"bytes=0-1,,", 10, RangeStatus::kOk, {{0, 2}}},
      {"bytes=10-", 10, RangeStatus::kNoOverlap, {}},
      {"bytes=20-30,40-", 10, RangeStatus::kNoOverlap, {}},
      {"bytes=20-30,1-2", 10, RangeStatus::kOk, {{1, 2}}},
      {"bytes=5-2", 10, RangeStatus::kInvalid, {}},
      {"bytes=a-2", 10, RangeStatus::kInvalid, {}},
      {"bytes=--2", 10, RangeStatus::kInvalid, {}},
      {"bytes=-", 10, RangeStatus::kInvalid, {}},
      {"bytes=3", 10, RangeStatus::kInvalid, {}},
      {"bytes=-1-2", 10, RangeStatus::kInvalid, {}},
      {"items=0-1", 10, RangeStatus::kInvalid, {}},
      {"bytes=0-99999999999999999999", 10, RangeStatus::kInvalid, {}},
      // Numbers past int64_t are invalid, also those that would wrap to a small value.
      {"bytes=0-18446744073709551625", 22, RangeStatus::kInvalid, {}},
      {"bytes=18446744073709551616-", 10, RangeStatus::kInvalid, {}},
      {"bytes=-18446744073709551619", 10, RangeStatus::kInvalid, {}},
      {"bytes=0-9223372036854775808", 10, RangeStatus::kInvalid, {}},
      {"bytes=0-9223372036854775807", 10, RangeStatus::kOk, {{0, 10}}},
      // An empty suffix names no byte; neither does any suffix of empty content.
      {"bytes=-0", 10, RangeStatus::kNoOverlap, {}},
      {"bytes=-0,2-3", 10, RangeStatus::kOk, {{2, 2}}},
      {"bytes=-5", 0, RangeStatus::kNoOverlap, {}},
      {"bytes=0-", 0, RangeStatus::kNoOverlap, {}},
  };
  for (const auto& c : cases) {
    // A fresh vector for each case, so the empty lists wanted with kInvalid and kNoOverlap show
    // that ParseRange left nothing behind.
    std::vector<ByteRange> got;
    EXPECT_EQ(ParseRange(c.header, c.size, got), c.status) << c.header;
    EXPECT_EQ(got, c.want) << c.header;
  }
  // Content-Range counts the last byte in: start 2 and length 3 end at byte 4. The extra
  // parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ByteRange{2, 3}).ContentRange(10), "bytes 2-4/10");
}

// Gives each test its own temporary tree: root_ is what gets served, and secret.txt lies beside
// it, outside the served part.
class FileServerTest : public ::testing::Test {
 protected:
  // Both constants must name the same second, as the files are stamped with the number and the
  // headers compared with the text.
  static constexpr std::time_t kMtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  static constexpr const char* kMtimeText = "Sun, 06 Nov 1994 08:49:37 GMT";

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the name has to be a writable array and not
    // a literal.
    char tmpl[] = "/tmp/vuzel-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    fs::create_directories(root_ / "dir" / "sub");
    fs::create_directories(root_ / "withindex");
    Put(root_ / "data.vzdat", "0123456789");
    Put(root_ / "hello.txt", "hello");
    Put(root_ / "page.unknownext", "<html><body>hi</body></html>");
    Put(root_ / "dir" / "b.txt", "b");
    // The next names each need care in a listing link: < and & need two kinds of escaping, ? would
    // start a query, and c: would read as a URL scheme.
    Put(root_ / "dir" / "<a&b>.txt", "x");
    Put(root_ / "dir" / "what?.txt", "x");
    Put(root_ / "dir" / "c:d", "x");
    Put(root_ / "withindex" / "index.html", "<p>index</p>");
    Put(base_ / "secret.txt", "secret");
    // Times are set last, since creating a file in dir moves that directory's own modification
    // time.
    struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    ::utimensat(AT_FDCWD, (root_ / "data.vzdat").c_str(), times, 0);
    ::utimensat(AT_FDCWD, (root_ / "dir").c_str(), times, 0);
  }
  void TearDown() override { fs::remove_all(base_); }

  static void Put(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }

  ResponseRecorder Serve(const std::string& target, const std::vector<HeaderField>& headers = {},
                         const std::string& method = "GET") {
    Request r = MakeRequest(method, target);
    for (const auto& h : headers) r.headers.Add(h.name, h.value);
    ResponseRecorder w;
    FileServer(root_.string(), "/static/")(w, r);
    return w;
  }

  fs::path base_, root_;
};

// Cases that combine headers show which one wins. An If-None-Match that does not match gives 200
// although the date alone would give 304, and a passing If-Match hides an If-Unmodified-Since that
// would give 412. For POST the date is ignored and a matching If-None-Match is 412. The ranges
// 0-9,0-9 add up to 20 bytes, more than the file's 10, so the whole file is sent.
TEST_F(FileServerTest, ConditionalRequestsAndRanges) {
  struct Case {
    std::string method;
    std::vector<HeaderField> headers;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"GET", {}, 200, "0123456789", ""},
      {"HEAD", {}, 200, "", ""},
      {"GET", {{"If-Modified-Since", kMtimeText}}, 304, "", ""},
      {"GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 200, "0123456789", ""},
      {"GET", {{"If-Modified-Since", "not a date"}}, 200, "0123456789", ""},
      {"POST", {{"If-Modified-Since", kMtimeText}}, 200, "0123456789", ""},
      {"GET", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 412, "", ""},
      {"GET", {{"If-Unmodified-Since", kMtimeText}}, 200, "0123456789", ""},
      {"GET", {{"If-None-Match", "*"}}, 304, "", ""},
      {"POST", {{"If-None-Match", "*"}}, 412, "", ""},
      {"GET",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kMtimeText}},
       200,
       "0123456789",
       ""},
      {"GET", {{"If-Match", "\"abc\""}}, 412, "", ""},
      {"GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
       200,
       "0123456789",
       ""},
      {"GET", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
      {"GET", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"GET", {{"Range", "bytes=8-"}}, 206, "89", "bytes 8-9/10"},
      {"HEAD", {{"Range", "bytes=8-"}}, 206, "", "bytes 8-9/10"},
      {"GET", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"GET", {{"Range", "bytes=-0"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"GET", {{"Range", "items=0-1"}}, 416, "invalid range\n", "bytes */10"},
      {"GET", {{"Range", "bytes=0-18446744073709551625"}}, 416, "invalid range\n", "bytes */10"},
      {"GET", {{"Range", "bytes=0-9,0-9"}}, 200, "0123456789", ""},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", kMtimeText}}, 206, "01", "bytes 0-1/10"},
      {"GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 06 Nov 1994 08:49:38 GMT"}},
       200,
       "0123456789",
       ""},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    std::string label =
        c.method + (c.headers.empty() ? "" : " " + c.headers[0].name + ": " + c.headers[0].value);
    ResponseRecorder w = Serve("/static/data.vzdat", c.headers, c.method);
    EXPECT_EQ(w.StatusCode(), c.status) << label;
    EXPECT_EQ(w.body(), c.body) << label;
    EXPECT_EQ(w.headers().Get("Content-Range"), c.content_range) << label;
    // Last-Modified is expected on every case, the 304, 412 and 416 answers included.
    EXPECT_EQ(w.headers().Get("Last-Modified"), kMtimeText) << label;
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(w.headers().Get("Accept-Ranges"), "bytes") << label;
      // A HEAD answer has no body to measure, so its length is spelled out: 10 for the whole file,
      // 2 for bytes=8-.
      EXPECT_EQ(w.headers().Get("Content-Length"),
                std::to_string(c.method == "HEAD" ? (c.status == 206 ? 2 : 10) : c.body.size()))
          << label;
      EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8") << label;
    }
    if (c.status == 304) {
      EXPECT_FALSE(w.headers().Has("Content-Type")) << label;
      EXPECT_FALSE(w.headers().Has("Content-Length")) << label;
    }
  }
}

TEST_F(FileServerTest, EmptyFileIgnoresTheRange) {
  Put(root_ / "empty.vzdat", "");
  // Even the malformed bytes=x gives 200 here, and ParseRange alone reports bytes=0- on empty
  // content as kNoOverlap, so an empty file has to be kept apart from the 416 answers.
  for (const char* range : {"bytes=0-", "bytes=-5", "bytes=-0", "bytes=0-0", "bytes=x"}) {
    ResponseRecorder w = Serve("/static/empty.vzdat", {{"Range", range}});
    EXPECT_EQ(w.StatusCode(), 200) << range;
    EXPECT_EQ(w.body(), "") << range;
    EXPECT_EQ(w.headers().Get("Content-Length"), "0") << range;
    EXPECT_FALSE(w.headers().Has("Content-Range")) << range;
  }
}

TEST_F(FileServerTest, SeveralRangesMakeAMultipartAnswer) {
  ResponseRecorder w = Serve("/static/data.vzdat", {{"Range", "bytes=0-1,5-6"}});
  ASSERT_EQ(w.StatusCode(), 206);
  std::string type = w.headers().Get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // Must stop here on a mismatch, because substr throws when the type is shorter than the prefix.
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 60u);
  std::string want =
      "--" + b +
      "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "\r\n01\r\n--" +
      b +
      "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "\r\n56\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(w.body(), want);
  EXPECT_EQ(w.headers().Get("Content-Length"), std::to_string(want.size()));
}

// Redirects are relative: dir goes to dir/ with its query kept, hello.txt/ to ../hello.txt,
// index.html to ./. A .. segment is refused with 400 even where the result would lie inside the
// root. The listing is in byte order, so the name starting with < comes before b.txt, and its link
// is escaped twice: < becomes %3C for the URL, & becomes an entity for the markup.
TEST_F(FileServerTest, PathsRedirectsListingsAndErrors) {
  struct Case {
    std::string target;
    int status;
    std::string location;
    std::string body;  // empty: not checked
    std::string type;
  } cases[] = {
      {"/static/hello.txt", 200, "", "hello", ""},
      {"/static/page.unknownext", 200, "", "<html><body>hi</body></html>",
       "text/html; charset=utf-8"},
      {"/static/dir", 301, "dir/", "", ""},
      {"/static/dir?x=1", 301, "dir/?x=1", "", ""},
      {"/static/hello.txt/", 301, "../hello.txt", "", ""},
      {"/static/dir/index.html", 301, "./", "", ""},
      {"/static/withindex/", 200, "", "<p>index</p>", "text/html; charset=utf-8"},
      {"/static/withindex", 301, "withindex/", "", ""},
      {"/static/missing", 404, "", "404 page not found\n", "text/plain; charset=utf-8"},
      {"/static/hello.txt/deeper", 404, "", "404 page not found\n", ""},
      {"/static/a/../hello.txt", 400, "", "invalid URL path\n", ""},
      {"/static/a\\..\\hello.txt", 400, "", "invalid URL path\n", ""},
      {"/other/hello.txt", 404, "", "404 page not found\n", ""},
      {"/static", 404, "", "404 page not found\n", ""},
      {"/static/dir/", 200, "",
       "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
       "<a href=\"%3Ca&amp;b%3E.txt\">&lt;a&amp;b&gt;.txt</a>\n"
       "<a href=\"b.txt\">b.txt</a>\n"
       "<a href=\"./c:d\">c:d</a>\n"
       "<a href=\"sub/\">sub/</a>\n"
       "<a href=\"what%3F.txt\">what?.txt</a>\n"
       "</pre>\n",
       "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Serve(c.target);
    EXPECT_EQ(w.StatusCode(), c.status) << c.target;
    // Checked for every case, so an answer that is not a redirect must carry no Location.
    EXPECT_EQ(w.headers().Get("Location"), c.location) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(w.body(), c.body) << c.target;
    }
    if (!c.type.empty()) {
      EXPECT_EQ(w.headers().Get("Content-Type"), c.type) << c.target;
    }
  }
  // The listing takes its date from the directory itself, which SetUp stamped, so a client's copy
  // can be confirmed with 304.
  ResponseRecorder listing = Serve("/static/dir/");
  EXPECT_EQ(listing.headers().Get("Last-Modified"), kMtimeText);
  ResponseRecorder fresh = Serve("/static/dir/", {{"If-Modified-Since", kMtimeText}});
  EXPECT_EQ(fresh.StatusCode(), 304);
}

TEST_F(FileServerTest, NeverLeavesTheRoot) {
  // The last name has a NUL inside; the explicit length 12 keeps it, where a plain literal would
  // end there and name the existing hello.txt.
  const std::string names[] = {"/../secret.txt", "../secret.txt", "/dir/../../secret.txt",
                               std::string("/hello.txt\0x", 12)};
  for (const auto& name : names) {
    Request r = MakeRequest("GET", "/whatever");
    ResponseRecorder w;
    // The name is passed beside the request, so FileServer's own 400 for such URLs plays no part
    // and ServeFileFromDir must refuse by itself.
    ServeFileFromDir(w, r, root_.string(), name);
    EXPECT_NE(w.StatusCode(), 200) << name;
    EXPECT_NE(w.body(), "secret");
  }
}

TEST_F(FileServerTest, UnreadableFileIsForbidden) {
  // Permission bits do not stop root, so the chmod below would change nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ::chmod((root_ / "hello.txt").c_str(), 0);
  ResponseRecorder w = Serve("/static/hello.txt");
  EXPECT_EQ(w.StatusCode(), 403);
  EXPECT_EQ(w.body(), "403 Forbidden\n");
}

TEST_F(FileServerTest, ContentTypeSetByTheCallerIsKept) {
  int fd = ::open((root_ / "hello.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Request r = MakeRequest("GET", "/x");
  ResponseRecorder w;
  w.Header().Set("Content-Type", "application/x-custom");
  // 5 is the length of hello and the last 0 the modification time. The descriptor stays the test's
  // to close, after the call returns.
  ServeContent(w, r, "hello.txt", fd, 5, 0);
  ::close(fd);
  EXPECT_EQ(w.headers().Get("Content-Type"), "application/x-custom");
  EXPECT_FALSE(w.headers().Has("Last-Modified"));  // an unknown time is not sent
  EXPECT_EQ(w.body(), "hello");
}

}  // namespace
}  // namespace vuzel::http
