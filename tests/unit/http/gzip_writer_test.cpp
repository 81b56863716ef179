/*
 * Tests gzip compression of answers: which requests and content types qualify, what happens to the
 * headers, and whether the bytes decode again. RunGzip puts a handler behind the Gzip wrapper,
 * lets it write into a recorder and inflates the result with Gunzip, so tests compare plain text
 * whichever way it was sent. The streaming test drives a GzipResponseWriter by hand, since it has
 * to look between writes, and the last fixture puts FileServer behind the same wrapper. Markup and
 * Noise supply bodies that compress well and hardly at all.
 */
#include "http/gzip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/unique_fd.h"
#include "http/file_server.h"

namespace vuzel::http {
namespace {

// Inflates a whole gzip member; nullopt when it is not one or has bytes after its end.
std::optional<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  // 15 is the largest window, and the added 16 tells zlib to accept a gzip header and no other
  // format.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // Each pass empties the buffer into out. Input that is cut short ends the loop too: with nothing
  // left to read, inflate returns Z_BUF_ERROR, not Z_OK.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool complete = rc == Z_STREAM_END && z.avail_in == 0;
  // Ends the stream before either return, so a rejected body does not leak zlib's state.
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  return out;
}

// Text that compresses like markup: repeated structure with varying names.
std::string Markup(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) {
    s += "<div class=\"image-item\" data-file-path=\"photo_" + std::to_string(i) + ".jpg\">\n";
  }
  // Cuts the last line short to give exactly the size asked for.
  s.resize(size);
  return s;
}

std::string Noise(size_t size) {
  // A fixed seed gives the same bytes on each run; random bytes leave gzip nothing to shorten.
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A coding is refused by a weight of zero in either spelling, 0 or 0.000, and names match whole
// and without regard to case: GZIP counts, gzipped does not.
TEST(Gzip, AcceptEncodingTable) {
  struct Case {
    const char* header;
    bool accepts;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"x-gzip", true},
      {"*", true},
      {"identity, *;q=0.1", true},
      {"", false},
      {"identity", false},
      {"br, deflate", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*, gzip;q=0", false},  // refused by name, whatever the wildcard says
      {"*;q=0", false},
      {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.accepts) << c.header;
}

// Parameters and letter case do not matter, and the +json and +xml endings count as text. An empty
// type is left alone.
TEST(Gzip, CompressibleTypeTable) {
  struct Case {
    const char* type;
    bool compressible;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"application/json; charset=utf-8", true},
      {"application/json", true},
      {"text/javascript; charset=utf-8", true},
      {"text/css; charset=utf-8", true},
      {"text/plain; charset=utf-8", true},
      {"Text/HTML", true},
      {"application/manifest+json", true},
      {"image/svg+xml", true},
      {"image/jpeg", false},
      {"image/png", false},
      {"image/webp", false},
      {"application/zip", false},
      {"application/gzip", false},
      {"application/octet-stream", false},
      {"video/mp4", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCompressibleType(c.type), c.compressible) << c.type;
}

// w keeps what the wrapper sent on, headers and raw bytes, so tests can compare the compressed
// size with the plain body.
struct Answer {
  ResponseRecorder w;
  std::string body;  // decoded when it came compressed
  bool gzip = false;
};

// Runs a handler behind the wrapper and decodes what came out.
Answer RunGzip(const HandlerFunc& handler, const std::vector<HeaderField>& headers,
               const std::string& method = "GET") {
  Request r = MakeRequest(method, "/x");
  for (const auto& h : headers) r.headers.Add(h.name, h.value);
  Answer a;
  // The wrapper has to finish the gzip stream before it returns, as Gunzip accepts nothing less
  // than a complete member.
  Gzip(handler)(a.w, r);
  a.gzip = a.w.headers().Get("Content-Encoding") == "gzip";
  if (a.gzip) {
    std::optional<std::string> plain = Gunzip(a.w.body());
    EXPECT_TRUE(plain.has_value()) << "not one complete gzip member";
    // An undecodable body becomes empty, so the caller's comparison fails too, without reading an
    // empty optional.
    a.body = plain.value_or("");
  } else {
    a.body = a.w.body();
  }
  return a;
}

// Vary is expected wherever the type could be compressed, even if this answer was not, since a
// shared cache must keep the two forms apart. Images, archives and untyped answers have one form
// and get none. A Range request or a 206 stays plain because its offsets count plain bytes.
TEST(Gzip, WhatIsCompressedAndWhatPassesThrough) {
  const std::string big = Markup(50'000);
  const std::string small = Markup(900);
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    std::vector<HeaderField> request;
    int status;
    std::string method;
    bool gzip;
    bool vary;
  } cases[] = {
      {"html fragment",
       "text/html; charset=utf-8",
       big,
       {{"Accept-Encoding", "gzip"}},
       200,
       "GET",
       true,
       true},
      {"json error",
       "application/json; charset=utf-8",
       big,
       {{"Accept-Encoding", "gzip"}},
       404,
       "GET",
       true,
       true},
      {"client without gzip", "text/html; charset=utf-8", big, {}, 200, "GET", false, true},
      {"client refusing gzip",
       "text/html",
       big,
       {{"Accept-Encoding", "gzip;q=0"}},
       200,
       "GET",
       false,
       true},
      {"below the threshold",
       "text/html",
       small,
       {{"Accept-Encoding", "gzip"}},
       200,
       "GET",
       false,
       true},
      {"image",
       "image/jpeg",
       Noise(50'000),
       {{"Accept-Encoding", "gzip"}},
       200,
       "GET",
       false,
       false},
      {"archive", "application/zip", big, {{"Accept-Encoding", "gzip"}}, 200, "GET", false, false},
      {"range request",
       "text/plain",
       big,
       {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}},
       200,
       "GET",
       false,
       true},
      {"partial answer", "text/plain", big, {{"Accept-Encoding", "gzip"}}, 206, "GET", false, true},
      {"no type", "", big, {{"Accept-Encoding", "gzip"}}, 200, "GET", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = RunGzip(
        [&](ResponseWriter& w, Request&) {
          if (!c.type.empty()) w.Header().Set("Content-Type", c.type);
          w.WriteHeader(c.status);
          // In uneven pieces, as handlers write.
          std::string_view rest = c.body;
          // Pieces grow 1, 4, 13, 40, 121 and so on, with the last cut to what is left. The tiny
          // early writes make the wrapper hold back its decision instead of judging by the first
          // one.
          for (size_t n = 1; !rest.empty(); n = n * 3 + 1) {
            const size_t take = std::min(n, rest.size());
            ASSERT_TRUE(w.Write(rest.substr(0, take)).ok());
            rest.remove_prefix(take);
          }
        },
        c.request, c.method);
    EXPECT_EQ(a.w.StatusCode(), c.status);
    EXPECT_EQ(a.gzip, c.gzip);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.w.headers().Get("Vary"), c.vary ? "Accept-Encoding" : "");
    if (c.gzip) {
      // For 50,000 bytes of markup fewer than 12,500 may go out; a gzip header around stored data
      // would fail.
      EXPECT_LT(a.w.body().size(), c.body.size() / 4);
    }
  }
}

TEST(Gzip, DeclaredLengthAndRangesGiveWayToTheCompressedForm) {
  const std::string big = Markup(20'000);
  Answer a = RunGzip(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Type", "text/css; charset=utf-8");
        w.Header().Set("Content-Length", std::to_string(big.size()));
        w.Header().Set("Accept-Ranges", "bytes");
        // A Vary set by the handler must be added to, not replaced.
        w.Header().Set("Vary", "Cookie");
        (void)w.Write(big);
      },
      {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(a.gzip);
  EXPECT_EQ(a.body, big);
  // Written in one piece: the compressed length is declared in place of the plain one.
  EXPECT_EQ(a.w.headers().Get("Content-Length"), std::to_string(a.w.body().size()));
  // Offsets into the plain text would mean nothing in the compressed form, so ranges are no longer
  // offered.
  EXPECT_FALSE(a.w.headers().Has("Accept-Ranges"));
  EXPECT_EQ(a.w.headers().Get("Vary"), "Cookie, Accept-Encoding");

  // Declared but written in pieces: streamed, so no length can be declared.
  Answer pieces = RunGzip(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Type", "text/html");
        w.Header().Set("Content-Length", std::to_string(big.size()));
        (void)w.Write(std::string_view(big).substr(0, 7000));
        (void)w.Flush();
        (void)w.Write(std::string_view(big).substr(7000));
      },
      {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(pieces.gzip);
  EXPECT_EQ(pieces.body, big);
  EXPECT_FALSE(pieces.w.headers().Has("Content-Length"));

  // A small declared length is decided at once and passes through as declared.
  Answer small = RunGzip(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Type", "text/html");
        w.Header().Set("Content-Length", "5");
        (void)w.Write("hello");
      },
      {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(small.gzip);
  EXPECT_EQ(small.w.headers().Get("Content-Length"), "5");
  EXPECT_EQ(small.body, "hello");
}

TEST(Gzip, StreamsAndFlushesAsTheHandlerWrites) {
  // Each flush must hand over everything written so far in decodable form.
  ResponseRecorder rec;
  Request r = MakeRequest("GET", "/x");
  r.headers.Add("Accept-Encoding", "gzip");
  GzipResponseWriter gz(rec, r);
  gz.Header().Set("Content-Type", "application/json");
  ASSERT_TRUE(gz.Write("{\"state\":").ok());
  ASSERT_TRUE(gz.Flush().ok());  // flushed before the threshold: decided now, compressed
  ASSERT_EQ(rec.headers().Get("Content-Encoding"), "gzip");
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // Decodes what has been added since the last call. One z_stream lives across the calls, and
  // total_in is the offset to resume at; the pointer is worked out anew each time because the
  // recorder's body may move as it grows.
  auto inflated = [&] {
    std::string out(4096, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rec.body().data())) + z.total_in;
    z.avail_in = static_cast<uInt>(rec.body().size() - z.total_in);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  EXPECT_EQ(inflated(), "{\"state\":");
  ASSERT_TRUE(gz.Write("\"running\"}").ok());
  ASSERT_TRUE(gz.Flush().ok());
  EXPECT_EQ(inflated(), "\"running\"}");
  // Close adds the gzip trailer. Decoding from the start then proves that the flushes did not
  // split the answer into several members.
  ASSERT_TRUE(gz.Close().ok());
  inflateEnd(&z);
  EXPECT_EQ(Gunzip(rec.body()), "{\"state\":\"running\"}");
}

TEST(Gzip, HeadAndBodilessAnswersAreLeftAlone) {
  const std::string big = Markup(5000);
  Answer head = RunGzip(
      [&](ResponseWriter& w, Request&) {
        // Type and size would qualify, so it is the method that keeps this answer plain.
        w.Header().Set("Content-Type", "text/html");
        (void)w.Write(big);
      },
      {{"Accept-Encoding", "gzip"}}, "HEAD");
  EXPECT_FALSE(head.gzip);
  Answer notModified = RunGzip(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Type", "text/html");
        w.WriteHeader(304);
      },
      {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(notModified.w.StatusCode(), 304);
  EXPECT_FALSE(notModified.gzip);
  EXPECT_EQ(notModified.w.body(), "");
  // A handler that writes nothing leaves the answer to the engine.
  Answer silent = RunGzip([](ResponseWriter&, Request&) {}, {{"Accept-Encoding", "gzip"}});
  // Neither a status nor an empty gzip member may be sent on, or the answer would be fixed before
  // the engine could give its own.
  EXPECT_FALSE(silent.w.HeaderWritten());
}

class GzipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    root_ =
        std::filesystem::path(::testing::TempDir()) / ("gzipfiles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(GzipFiles, StaticFilesCompressedUnlessARangeIsAsked) {
  const std::string script = Markup(300'000);
  std::ofstream(root_ / "app.js", std::ios::binary) << script;
  std::ofstream(root_ / "photo.jpg", std::ios::binary) << Noise(100'000);
  const HandlerFunc files = FileServer(root_.string(), "/static/");
  // Like RunGzip, but with a chosen path and FileServer in place of a handler; a broken gzip body
  // shows up as empty text.
  auto serve = [&](const std::string& path, std::vector<HeaderField> headers) {
    Request r = MakeRequest("GET", path);
    for (const auto& h : headers) r.headers.Add(h.name, h.value);
    Answer a;
    Gzip(files)(a.w, r);
    a.gzip = a.w.headers().Get("Content-Encoding") == "gzip";
    a.body = a.gzip ? Gunzip(a.w.body()).value_or("") : a.w.body();
    return a;
  };
  Answer js = serve("/static/app.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_TRUE(js.gzip);
  EXPECT_EQ(js.body, script);
  EXPECT_LT(js.w.body().size(), script.size() / 4);

  Answer range = serve("/static/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=10-19"}});
  EXPECT_EQ(range.w.StatusCode(), 206);
  EXPECT_FALSE(range.gzip);
  // bytes=10-19 includes both ends, hence 10 bytes from offset 10, counted in the plain file.
  EXPECT_EQ(range.body, script.substr(10, 10));

  Answer photo = serve("/static/photo.jpg", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(photo.gzip);
  EXPECT_EQ(photo.body.size(), 100'000u);
}

}  // namespace
}  // namespace vuzel::http
