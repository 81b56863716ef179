/*
 * Runs DecodeDataURL over a table of inputs, with and without a header, and compares the decoded
 * bytes or the exact error text. The byte offsets in the errors count from zero: in "aG=k" the k
 * at 3 is reported, because only a second '=' could follow the first.
 */
#include "media/data_url.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(DataURL, DropsTheHeaderAndDecodesStandardBase64) {
  struct Case {
    std::string in;
    std::string want;  // decoded bytes, or the error
    bool ok;
  } cases[] = {
      {"data:image/png;base64,aGVsbG8=", "hello", true},
      {"data:image/jpeg;base64,aGk=", "hi", true},
      {"aGVsbG8h", "hello!", true},           // bare Base64
      {"x,y,aGk=", "", false},                // only up to the first comma is dropped
      {"data:,aGVs\r\nbG8=", "hello", true},  // line breaks are skipped
      {"data:,", "", true},
      {"aGVsbG8", "illegal base64 data at end of input", false},
      {"aGk", "illegal base64 data at end of input", false},
      {"aG=k", "illegal base64 data at input byte 3", false},
      {"a===", "illegal base64 data at input byte 1", false},
      {"aGk=aGk=", "illegal base64 data at input byte 4", false},
      {"aGVs bG8=", "illegal base64 data at input byte 4", false},
      {"aGV-bG8_", "illegal base64 data at input byte 3", false},  // URL alphabet
      {"/+8=", "\xff\xef", true},
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeDataURL(c.in);
    // Stops the test on a mismatch, since the lines below read either the value or the error.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    } else if (!c.want.empty()) {
      // An empty want on a failing row, as for "x,y,aGk=", checks the failure but not its text.
      EXPECT_EQ(got.error().message(), c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace vuzel
