/*
 * Checks path functions that work on the text alone, without asking the file system. CleanPath
 * reduces a path to its shortest form, and JoinPath returns such a cleaned form too. RelPath finds
 * the way from one path to another, and IsSafeSubpath decides whether a target lies inside a base.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

using namespace std::string_literals;

// Each ".." removes the name before it; at the root it disappears, and at the start of a relative
// path it stays. So "a/../.." becomes "..", but "/.." becomes "/".
TEST(Path, CleanPath) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"sub/../x.png", "x.png"},
      {"a/b/../../c/./d/", "c/d"},
      {"..photos/a", "..photos/a"},
      {"a\\..\\b", "a\\..\\b"},  // a backslash is a name character here
      {"a..b.png", "a..b.png"},
      {"./.hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Path, JoinDirAndRel) {
  EXPECT_EQ(JoinPath("root", ""), "root");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("/r/", "/x.png"), "/r/x.png");
  // Joining does not confine the result: "r/a/../../b" cleans to "b", outside r.
  EXPECT_EQ(JoinPath("r", "a/../../b"), "b");
  EXPECT_EQ(DirPath("a/b"), "a");
  EXPECT_EQ(DirPath("a"), ".");
  EXPECT_EQ(DirPath("/"), "/");
  EXPECT_EQ(DirPath("/a"), "/");

  struct Case {
    std::string base, target;
    // Empty when no answer can be computed: one path is absolute and the other relative, or the
    // base climbs to a folder whose name is unknown.
    std::optional<std::string> want;
  } cases[] = {
      {"/a", "/a", "."},         {"/a", "/a/b/c", "b/c"}, {"/a/b", "/a/c", "../c"},
      {"/a/b/c", "/a", "../.."}, {"/", "/x", "x"},        {"a", "/a", std::nullopt},
      {"..", "a", std::nullopt}, {".", "a/b", "a/b"},     {"/a", "/ab", "../ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RelPath(c.base, c.target), c.want) << c.base << " " << c.target;
}

// Whole elements are compared, so "/photos-old" is not inside "/photos". allowEqual only decides
// the case where both paths clean to the same one.
TEST(Path, IsSafeSubpath) {
  struct Case {
    std::string base, target;
    bool allowEqual, want;
  } cases[] = {
      {"/photos", "/photos/a.png", false, true},
      {"/photos", "/photos", false, false},
      {"/photos", "/photos/", true, true},
      {"/photos", "/photos/sub/../a.png", false, true},
      {"/photos", "/photos/../etc/passwd", false, false},
      {"/photos", "/photos-old/a.png", false, false},
      {"/photos", "/photos/..photos", false, true},  // a name that merely begins with two dots
      {"/photos", "/", true, false},
      {"/photos", "photos/a.png", false, false},   // one absolute, one relative
      {"/Photos", "/photos/a.png", false, false},  // exact comparison of elements
      {"rel/root", "rel/root/a", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeSubpath(c.base, c.target, c.allowEqual), c.want) << c.base << " " << c.target;
  }
}

}  // namespace
}  // namespace vuzel
