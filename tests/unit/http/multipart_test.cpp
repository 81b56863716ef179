/*
 * Feeds multipart bodies to a pull-style reader and checks the parts, names and errors that come
 * out. The reader fetches raw bytes through a callback, NextPart moves to the next part and parses
 * its headers, and Read then drains that part's content until it returns 0. One helper runs this
 * loop with chosen chunk and buffer sizes, so the same body can be split at many different places
 * and must still give the same result. Boundary extraction from a Content-Type value is tested on
 * its own.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vuzel::http {
namespace {

using namespace std::string_literals;

struct ReadPart {
  std::string fileName;
  std::string formName;
  std::string content;
};

// Parts and error can both be filled: a part whose content breaks off is kept along with the
// error, while a failure in NextPart adds no part.
struct Outcome {
  std::vector<ReadPart> parts;
  std::string error;  // empty when the body ended properly
};

// Reads every part of `body`, feeding it `chunk` bytes at a time and reading `readSize` at a time.
Outcome ReadAllParts(const std::string& body, size_t chunk, size_t readSize,
                     const std::string& boundary = "XyZ") {
  size_t pos = 0;
  MultipartReader reader(
      [&](char* buf, size_t n) -> Result<size_t> {
        // The smallest limit wins: with n 4096, chunk 7 and 3 bytes left, k is 3. Since pos never
        // passes the end, the subtraction cannot wrap, and once the body is used up the callback
        // returns 0, which signals its end.
        const size_t k = std::min({n, chunk, body.size() - pos});
        std::copy_n(body.data() + pos, k, buf);
        pos += k;
        return k;
      },
      boundary);
  Outcome out;
  std::vector<char> buf(readSize);
  for (;;) {
    auto part = reader.NextPart();
    if (!part.ok()) {
      out.error = part.error().message();
      return out;
    }
    // Success without a value means there are no further parts, which is distinct from an error.
    if (!part->has_value()) return out;
    ReadPart p{(*part)->fileName, (*part)->formName, ""};
    for (;;) {
      auto n = reader.Read(buf.data(), buf.size());
      if (!n.ok()) {
        out.parts.push_back(p);
        out.error = n.error().message();
        return out;
      }
      // Zero ends only the current part; the outer loop then asks for the next one.
      if (*n == 0) break;
      p.content.append(buf.data(), *n);
    }
    out.parts.push_back(std::move(p));
  }
}

// Builds one part for the helper's default boundary, XyZ. The final CRLF belongs to the delimiter
// that follows and not to the content, so "AAA" reads back as three bytes. Callers must append
// another delimiter or the closing --XyZ-- themselves.
std::string Part(const std::string& disposition, const std::string& content) {
  return "--XyZ\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

TEST(Multipart, BodiesReadTheSameWhateverTheSplit) {
  const std::string big(300000, 'q');
  const std::string cut = Part(R"(form-data; name="f"; filename="a.png")", "AAA");
  // Text before the first delimiter and after the closing one is ignored, and a body with no
  // delimiter gives no parts and no error. A line such as --XyZx is content, because the boundary
  // must be followed by its line end, optional blanks or the closing dashes. The cut row keeps two
  // of the three A bytes, so it stops inside the content.
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;  // file name, content
    std::string error;
  } cases[] = {
      {"two files and a field",
       "preamble\r\n" + Part(R"(form-data; name="files"; filename="a.png")", "AAA") +
           Part(R"(form-data; name="note")", "hello") +
           Part(R"(form-data; name="files"; filename="b.png")", "") + "--XyZ--\r\nepilogue",
       {{"a.png", "AAA"}, {"", "hello"}, {"b.png", ""}},
       ""},
      {"content that looks like a delimiter",
       Part(R"(form-data; name="f"; filename="x")", "a\r\n--XyZx\r\n--Xy\r\n--XyZ-") + "--XyZ--",
       {{"x", "a\r\n--XyZx\r\n--Xy\r\n--XyZ-"}},
       ""},
      {"a large part and padding after the delimiter",
       Part(R"(form-data; name="f"; filename="big.bin")", big) + "--XyZ  \t\r\n" +
           "Content-Disposition: form-data; name=\"f\"; filename=\"c\"\r\n\r\nC\r\n--XyZ--",
       {{"big.bin", big}, {"c", "C"}},
       ""},
      {"no delimiter at all", "just text", {}, ""},
      {"empty body", "", {}, ""},
      {"body ends inside a part",
       cut.substr(0, cut.find("AAA") + 2),
       {{"a.png", ""}},
       "multipart: unexpected end of body"},
      {"body ends inside the headers",
       "--XyZ\r\nContent-Disposition: form-data",
       {},
       "multipart: unexpected end of body"},
      {"header without a colon",
       "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--",
       {},
       "multipart: malformed part header"},
      {"header block too large",
       "--XyZ\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n",
       {},
       "multipart: part header too large"},
  };
  for (const Case& c : cases) {
    // One-byte chunks split every delimiter and header across callback calls, while the largest
    // chunk exceeds every body here.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      for (size_t readSize : {size_t{1}, size_t{5000}}) {
        if (chunk == 1 && c.body.size() > 100000 && readSize == 1) continue;  // slow, no new split
        Outcome got = ReadAllParts(c.body, chunk, readSize);
        SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk) + " read " +
                     std::to_string(readSize));
        EXPECT_EQ(got.error, c.error);
        // This must stop the test on a mismatch, because the loop below indexes got.parts by the
        // expected count.
        ASSERT_EQ(got.parts.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
          EXPECT_EQ(got.parts[i].fileName, c.want[i].first);
          // When an error is expected, the last part was cut short and its content is not
          // compared, so the row for the truncated part may list "" even though some bytes can
          // arrive. Any earlier parts would still be checked in full.
          if (c.error.empty() || i + 1 < c.want.size()) {
            EXPECT_EQ(got.parts[i].content, c.want[i].second);
          }
        }
      }
    }
  }
}

TEST(Multipart, ContentDispositionFileNames) {
  // A backslash escapes a quote but is otherwise kept, so the Windows path survives unchanged.
  // When both forms are present, filename* beats filename, and its %E5%86%99 decodes to three
  // bytes. Parameter names ignore case, and a disposition that cannot be parsed still yields a
  // part, with both names empty.
  struct Case {
    std::string disposition;
    std::string fileName;
    std::string formName;
  } cases[] = {
      {R"(form-data; name="f"; filename="a.png")", "a.png", "f"},
      {R"(form-data; name="f"; filename="C:\x\photo.JPG")", R"(C:\x\photo.JPG)", "f"},
      {R"(form-data; name="f"; filename="say \"hi\".png")", R"(say "hi".png)", "f"},
      {"form-data; name=f; filename=plain.gif", "plain.gif", "f"},
      {R"(form-data; name="f"; filename="fallback.png"; filename*=UTF-8''%E5%86%99.png)",
       "\xE5\x86\x99.png", "f"},
      {R"(form-data; NAME="f"; FileName="upper.png")", "upper.png", "f"},
      {R"(form-data; name="field")", "", "field"},
      {R"(form-data; name="f"; filename="")", "", "f"},
      {"form-data; name=\"f\"; filename=\"a.png", "", ""},  // unterminated: not understood
  };
  for (const Case& c : cases) {
    Outcome got = ReadAllParts(Part(c.disposition, "x") + "--XyZ--", 4096, 4096);
    ASSERT_EQ(got.parts.size(), 1u) << c.disposition;
    EXPECT_EQ(got.parts[0].fileName, c.fileName) << c.disposition;
    EXPECT_EQ(got.parts[0].formName, c.formName) << c.disposition;
  }
}

TEST(Multipart, BoundaryFromContentType) {
  struct Case {
    std::string contentType;
    std::string want;  // boundary or error
    bool ok;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryabc", "----WebKitFormBoundaryabc",
       true},
      {R"(Multipart/Form-Data; charset=utf-8; boundary="a b:c")", "a b:c", true},
      {"multipart/mixed; boundary=x", "x", true},
      {"multipart/form-data", "no multipart boundary param in Content-Type", false},
      {"multipart/form-data; boundary=", "request Content-Type isn't multipart/form-data", false},
      {"application/json", "request Content-Type isn't multipart/form-data", false},
      {"", "request Content-Type isn't multipart/form-data", false},
      {"multipart/form-data; boundary=a; boundary=b",
       "request Content-Type isn't multipart/form-data", false},
      {"multipart/form-data; boundary=" + std::string(300, 'b'), "multipart: boundary too long",
       false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MultipartBoundary(c.contentType);
    ASSERT_EQ(got.ok(), c.ok) << c.contentType;
    // The want column holds the boundary for rows that succeed and the error message for the
    // others; the assertion above ensures the right one is compared.
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.contentType;
  }
}

TEST(Multipart, ReadFailureOfTheBodyEndsEverything) {
  int calls = 0;
  MultipartReader reader(
      [&](char* buf, size_t n) -> Result<size_t> {
        // The first call delivers headers and 100 content bytes with no closing delimiter, so the
        // reader has to call again and then meets the failure.
        if (calls++ > 0) return Error("connection reset");
        const std::string head =
            "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" +
            std::string(100, 'a');
        std::copy_n(head.data(), std::min(n, head.size()), buf);
        return std::min(n, head.size());
      },
      "XyZ");
  auto part = reader.NextPart();
  ASSERT_TRUE(part.ok() && part->has_value());
  char buf[1000];
  Result<size_t> n = reader.Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());  // what arrived before the failure is handed out
  while (n.ok() && *n > 0) n = reader.Read(buf, sizeof buf);
  // The loop also stops on 0, so this rules out a broken connection being reported as a normal end
  // of the part.
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "connection reset");
  // The failure sticks: moving on to another part must not succeed either.
  EXPECT_FALSE(reader.NextPart().ok());
}

}  // namespace
}  // namespace vuzel::http
