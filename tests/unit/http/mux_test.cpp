/*
 * Drives the request router and the response helpers with made-up requests and inspects what a
 * recorder captured. The router cleans the path and redirects if that changed it, then picks an
 * exact route or the longest matching prefix, and refuses methods that the chosen route does not
 * list. Handlers write through helpers that set status, headers and line ending, and these helpers
 * are also tested directly. A fresh recorder is used for each response, so nothing carries over
 * between rows.
 */
#include "http/mux.h"

#include <gtest/gtest.h>

#include "http/respond.h"

namespace vuzel::http {
namespace {

TEST(Mux, CleanURLPathKeepsTheTrailingSlash) {
  // A trailing slash in the input is kept, but one is not added when dot segments are resolved:
  // "/a/b/.." becomes "/a" and "/a/b/../" becomes "/a/". Steps above the root are dropped, and
  // "..." is an ordinary name.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//a//b//", "/a/b/"},
      {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},
      {"/../../x", "/x"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/./", "/"},
      {"/...", "/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanURLPath(c.in), c.want) << c.in;
}

class MuxRouting : public ::testing::Test {
 protected:
  MuxRouting() {
    for (std::string p : {"/", "/api/ping", "/api/delete/", "/static/", "/static/special"}) {
      // The pattern is captured by value because the handler runs long after the loop variable is
      // gone. Its text in the body tells the tests which route was chosen.
      mux_.Handle(p, [p](ResponseWriter& w, Request&) { WriteText(w, 200, "route " + p); });
    }
  }
  Mux mux_;
};

TEST_F(MuxRouting, LongestMatchAndRedirects) {
  // A pattern without a final slash matches only that exact path, so "/static/specialx" falls back
  // to "/static/". "/api/delete" has no exact route but its slash form exists, so it is redirected
  // rather than given to "/". Queries are carried over as written, while the path is escaped again
  // after cleaning, so "%20" survives in "/a%20b/c".
  struct Case {
    std::string method, target;
    int status;
    std::string body;      // for 200: the route's text
    std::string location;  // for 301
  } cases[] = {
      {"GET", "/api/ping", 200, "route /api/ping\n", ""},
      {"GET", "/nothing-here", 200, "route /\n", ""},
      {"GET", "/api/delete/a/b", 200, "route /api/delete/\n", ""},
      {"GET", "/static/special", 200, "route /static/special\n", ""},
      {"GET", "/static/specialx", 200, "route /static/\n", ""},
      {"GET", "/api/delete", 301, "", "/api/delete/"},
      {"GET", "/api/delete?x=1%20y", 301, "", "/api/delete/?x=1%20y"},
      {"POST", "/api/delete", 301, "", "/api/delete/"},
      {"GET", "//api/ping", 301, "", "/api/ping"},
      {"GET", "/api/./ping", 301, "", "/api/ping"},
      {"GET", "/static/../api/ping?q=1", 301, "", "/api/ping?q=1"},
      {"GET", "/a%20b//c", 301, "", "/a%20b/c"},
      {"GET", "/x/%E6%97%A5//", 301, "", "/x/%E6%97%A5/"},
      // The one URL-path escaper: "," and ";" are escaped like any other reserved byte.
      {"GET", "/a,b;c//d", 301, "", "/a%2Cb%3Bc/d"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, c.target);
    ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    EXPECT_EQ(w.StatusCode(), c.status) << c.method << " " << c.target;
    if (c.status == 200) {
      EXPECT_EQ(w.body(), c.body) << c.target;
    }
    // For the 200 rows the expected value is empty, so this also checks that no Location was set.
    EXPECT_EQ(w.headers().Get("Location"), c.location) << c.target;
    if (c.status == 301 && c.method == "GET") {
      // The location can be pasted in unescaped only because no row here contains a character that
      // HTML escapes.
      EXPECT_EQ(w.body(), "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n");
      EXPECT_EQ(w.headers().Get("Content-Type"), "text/html; charset=utf-8");
    }
    if (c.method == "POST") {
      EXPECT_EQ(w.body(), "") << c.target;
      EXPECT_FALSE(w.headers().Has("Content-Type"));
    }
  }
}

TEST(Mux, UnmatchedPathIsNotFound) {
  Mux mux;
  // There is no "/" route here, so nothing catches the other paths.
  mux.Handle("/api/", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  Request r = MakeRequest("GET", "/other");
  ResponseRecorder w;
  mux.ServeHTTP(w, r);
  EXPECT_EQ(w.StatusCode(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
}

TEST(Mux, RowsAnswerOtherMethodsWithTheirOwn405Text) {
  Mux mux;
  int calls = 0;
  // Each route gets its own copy of this lambda, but all copies refer to the same counter, which
  // must therefore outlive the requests.
  auto count = [&calls](ResponseWriter& w, Request&) {
    ++calls;
    WriteText(w, 200, "ok");
  };
  mux.Handle({"/post", Methods::kPost, "POST method required", count});
  mux.Handle({"/either", Methods::kGet | Methods::kPost, "GET or POST method required", count});
  mux.Handle({"/any", {}, "", count});
  mux.Handle({"/prefix/", Methods::kPost, "Method not allowed", count});
  // An empty method set accepts everything, as PUT on "/any" shows, while an unknown method such
  // as BREW is refused by a route that lists its methods. HEAD is not implied by a POST route.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/post", 200, "ok\n"},
      {"GET", "/post", 405, "POST method required\n"},
      {"HEAD", "/post", 405, ""},
      {"GET", "/either", 200, "ok\n"},
      {"POST", "/either", 200, "ok\n"},
      {"DELETE", "/either", 405, "GET or POST method required\n"},
      {"BREW", "/either", 405, "GET or POST method required\n"},
      {"PUT", "/any", 200, "ok\n"},
      {"GET", "/prefix/x/y", 405, "Method not allowed\n"},
      {"POST", "/prefix/x/y", 200, "ok\n"},
  };
  int allowed = 0;
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, c.target);
    ResponseRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.StatusCode(), c.status) << c.method << " " << c.target;
    // The HEAD row has its status and content type checked, but not its body.
    if (c.method != "HEAD") {
      EXPECT_EQ(w.body(), c.body) << c.method << " " << c.target;
    }
    if (c.status == 405) {
      EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
    } else {
      // Five of the ten rows get here, so the handlers must have run exactly five times.
      ++allowed;
    }
  }
  EXPECT_EQ(calls, allowed);  // a refused method never reaches the handler
}

// With only "/tree/" registered, this request would be answered by a 301 to the slash form.
TEST(Mux, ExactRouteBlocksTheSlashRedirect) {
  Mux mux;
  mux.Handle("/tree", [](ResponseWriter& w, Request&) { WriteText(w, 200, "exact"); });
  mux.Handle("/tree/", [](ResponseWriter& w, Request&) { WriteText(w, 200, "prefix"); });
  Request r = MakeRequest("GET", "/tree");
  ResponseRecorder w;
  mux.ServeHTTP(w, r);
  EXPECT_EQ(w.body(), "exact\n");
}

TEST(HttpRespond, RedirectResolvesRelativeLocations) {
  // A relative location is joined to the directory of the request path and then cleaned: "/a/b/c"
  // with "../d" gives "/a/d". Locations with a scheme or a leading "//" pass through untouched,
  // dot segments included. The header percent-encodes non-ASCII bytes, while the body keeps them
  // and escapes HTML characters instead, so "&" appears as "&amp;" only in the body.
  struct Case {
    std::string method, request_path, location;
    std::string want_location;
    std::string want_body;
  } cases[] = {
      {"GET", "/a/b/c", "../d", "/a/d", "<a href=\"/a/d\">Found</a>.\n\n"},
      {"GET", "/a/b/c", "x/", "/a/b/x/", "<a href=\"/a/b/x/\">Found</a>.\n\n"},
      {"GET", "/a/b", "/x/./y?q=1&r=<", "/x/y?q=1&r=<",
       "<a href=\"/x/y?q=1&amp;r=&lt;\">Found</a>.\n\n"},
      {"GET", "/a", "http://other.example/x/../y", "http://other.example/x/../y",
       "<a href=\"http://other.example/x/../y\">Found</a>.\n\n"},
      {"GET", "/a", "//host/x", "//host/x", "<a href=\"//host/x\">Found</a>.\n\n"},
      {"GET", "/a/", "日本", "/a/%E6%97%A5%E6%9C%AC", "<a href=\"/a/日本\">Found</a>.\n\n"},
      {"HEAD", "/a/b", "c", "/a/c", ""},
      {"POST", "/a/b", "c", "/a/c", ""},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, c.request_path);
    ResponseRecorder w;
    Redirect(w, r, c.location, 302);
    EXPECT_EQ(w.StatusCode(), 302);
    EXPECT_EQ(w.headers().Get("Location"), c.want_location) << c.location;
    EXPECT_EQ(w.body(), c.want_body) << c.location;
    // HEAD gets the type but no body; POST gets neither.
    EXPECT_EQ(w.headers().Get("Content-Type"),
              c.method == "POST" ? "" : "text/html; charset=utf-8");
  }
}

// A Content-Type already present suppresses the HTML body as well, since the link would not match
// the declared type.
TEST(HttpRespond, RedirectKeepsAContentTypeSetByTheHandler) {
  Request r = MakeRequest("GET", "/a");
  ResponseRecorder w;
  w.Header().Set("Content-Type", "application/json");
  Redirect(w, r, "/b", 303);
  EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "");
}

TEST(HttpRespond, AnswerStylesSetStatusTypeAndLineEnd) {
  {
    ResponseRecorder w;
    // The body written is 19 bytes with its newline, so a length left at 99 would be wrong; the
    // helper has to remove it.
    w.Header().Set("Content-Length", "99");
    WriteText(w, 405, "Method not allowed");
    EXPECT_EQ(w.StatusCode(), 405);
    EXPECT_EQ(w.body(), "Method not allowed\n");
    EXPECT_FALSE(w.headers().Has("Content-Length"));
    EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
  }
  {
    ResponseRecorder w;
    WriteJSONError(w, 400, "bad <input> & \"quote\"", kJsonUtf8Type);
    EXPECT_EQ(w.StatusCode(), 400);
    EXPECT_EQ(w.headers().Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.body(), "{\"error\":\"bad \\u003cinput\\u003e \\u0026 \\\"quote\\\"\"}\n");
  }
  {
    ResponseRecorder w;
    WriteJSON(w, 200, "{\"a\":1}");
    EXPECT_EQ(w.body(), "{\"a\":1}\n");
    EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
    ResponseRecorder w2;
    // This body already ends in a newline, so no second one is added.
    WriteJSON(w2, 201, "{}\n");
    EXPECT_EQ(w2.body(), "{}\n");
    EXPECT_EQ(w2.StatusCode(), 201);
  }
  {
    ResponseRecorder w;
    WriteHTML(w, "<p>x</p>");
    EXPECT_EQ(w.StatusCode(), 200);
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/html; charset=utf-8");
  }
}

}  // namespace
}  // namespace vuzel::http
