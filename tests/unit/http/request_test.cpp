/*
 * Table-driven checks of query and cookie lookup, the body limit, the request context, request
 * targets and HTTP dates. Most tests get their Request from MakeRequest; the target test fills in
 * method, target and host by hand, and ParseRequestTarget writes the parsed parts back into the
 * same object. Failure messages stream the input, so a failing row can be found in its table.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include "http/http_date.h"
#include "http/request_parser.h"

namespace vuzel::http {
namespace {

TEST(HttpRequest, QueryParsingFollowsTheFormRules) {
  struct Case {
    std::string raw_query;
    std::string key;
    std::vector<std::string> want;
  } cases[] = {
      {"a=1&b=2", "b", {"2"}},
      {"a=1&a=2", "a", {"1", "2"}},
      {"q=hello+world%21", "q", {"hello world!"}},
      {"a=%E6%97%A5", "a", {"日"}},
      {"a=1;b=2&c=3", "a", {}},  // a pair with ";" is dropped whole
      {"a=1;b=2&c=3", "c", {"3"}},
      {"bad=%zz&ok=1", "bad", {}},
      {"bad=%zz&ok=1", "ok", {"1"}},
      {"%zz=1&k=2", "k", {"2"}},
      {"=v", "", {"v"}},
      {"flag&x=1", "flag", {""}},
      {"&&a=1&", "a", {"1"}},
      {"a+b=c", "a b", {"c"}},
      {"", "a", {}},
  };
  // The three accessors must agree on each row: for "a=1&a=2" QueryValues gives both values in
  // order, HasQuery is true and Query gives the first, "1".
  for (const auto& c : cases) {
    Request r = MakeRequest("GET", "/p?" + c.raw_query);
    EXPECT_EQ(r.QueryValues(c.key), c.want) << c.raw_query << " key " << c.key;
    EXPECT_EQ(r.HasQuery(c.key), !c.want.empty()) << c.raw_query;
    // Query returns "" for a missing key and also for "flag", which is present without a value;
    // only HasQuery and QueryValues tell the two apart.
    EXPECT_EQ(r.Query(c.key), c.want.empty() ? "" : c.want[0]) << c.raw_query;
  }
}

TEST(HttpRequest, CookiesAreSplitTrimmedAndUnquoted) {
  struct Case {
    std::vector<std::string> headers;
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {{"a=1; b=2"}, "b", "2"},
      {{"  a=1 ;b=\"quoted\" "}, "b", "quoted"},
      {{"a=1"}, "c", std::nullopt},
      {{"bad name=1; x=2"}, "x", "2"},
      {{"x=a\\b; x=ok"}, "x", "ok"},  // an invalid value is skipped, the next one wins
      {{"a=1", "b=2"}, "b", "2"},
      {{"x="}, "x", ""},
      {{"x=\""}, "x", std::nullopt},
      {{"x=a b"}, "x", "a b"},
      {{"session=v1; session=v2"}, "session", "v1"},
      {{"noequals; y=1"}, "y", "1"},
  };
  // nullopt means no usable cookie, while "x=" is a cookie with an empty value. The first valid
  // cookie of a name wins, so "session=v1; session=v2" gives v1, and a broken pair does not hide
  // the pairs after it.
  for (const auto& c : cases) {
    Request r = MakeRequest("GET", "/");
    // Each string becomes a Cookie header of its own, so the row {"a=1", "b=2"} shows that the
    // lookup goes on past the first header.
    for (const auto& h : c.headers) r.headers.Add("Cookie", h);
    EXPECT_EQ(r.Cookie(c.name), c.want) << c.headers[0] << " name " << c.name;
  }
}

TEST(HttpRequest, ReadAllBodyEnforcesTheLimit) {
  // Five bytes against a limit of 5: the limit is inclusive.
  Request ok = MakeRequest("POST", "/", "12345");
  auto body = ok.ReadAllBody(5);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "12345");

  Request big = MakeRequest("POST", "/", "123456");
  big.content_length.reset();  // unknown length: the limit is found while reading
  auto err = big.ReadAllBody(5);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "http: request body too large");
}

TEST(HttpRequest, ContextEndsOnlyWhenCancelled) {
  Request r = MakeRequest("GET", "/");
  ContextPtr ctx = r.Context();
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->Done());
  // A second call must hand back the same context, or cancelling one would not reach code that
  // holds the other.
  EXPECT_EQ(r.Context(), ctx);
}

TEST(HttpRequest, TargetsParseLikeTheStandardServer) {
  struct Case {
    std::string method, target;
    bool ok;
    std::string path, raw_path, raw_query, host;
  } cases[] = {
      {"GET", "/a%20b?x=1&y", true, "/a b", "/a%20b", "x=1&y", "h"},
      {"GET", "/%2F", true, "//", "/%2F", "", "h"},
      {"GET", "http://example.org/p?q", true, "/p", "/p", "q", "example.org"},
      {"GET", "http://user@example.org:8080", true, "", "", "", "example.org:8080"},
      {"OPTIONS", "*", true, "*", "*", "", "h"},
      {"CONNECT", "example.org:443", true, "", "", "", "example.org:443"},
      {"GET", "/bad%zz", false, "", "", "", "h"},
      {"GET", "/bad%2", false, "", "", "", "h"},
      {"GET", "relative", false, "", "", "", "h"},
      {"GET", ":nothing", false, "", "", "", "h"},
  };
  // The preset host "h" shows who decides the host: "/%2F" leaves it alone, while an absolute URL
  // or a CONNECT target replaces it, dropping "user@" but keeping the port. The path is decoded
  // and raw_path is not, so "/%2F" gives "//" beside "/%2F".
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.target = c.target;
    r.host = "h";
    ASSERT_EQ(ParseRequestTarget(r), c.ok) << c.target;
    // For a rejected target only the return value matters; the other columns of such rows are not
    // compared.
    if (!c.ok) continue;
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.raw_path, c.raw_path) << c.target;
    EXPECT_EQ(r.raw_query, c.raw_query) << c.target;
    EXPECT_EQ(r.host, c.host) << c.target;
  }
}

TEST(HttpDate, ParsesTheThreeFormsAndRejectsOthers) {
  constexpr std::time_t kWant = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string text;
    std::optional<std::time_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kWant},
      {"sun, 06 nov 1994 08:49:37 GMT", kWant},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kWant},
      {"Sun Nov  6 08:49:37 1994", kWant},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"", std::nullopt},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
  };
  // The two-digit year 94 is read as 1994. Days are checked against the calendar: 29 Feb 2000
  // passes and 31 Feb 1994 does not.
  for (const auto& c : cases) EXPECT_EQ(ParseHTTPDate(c.text), c.want) << c.text;
  // Formatting produces only the first of the three accepted forms.
  EXPECT_EQ(FormatHTTPDate(kWant), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace vuzel::http
