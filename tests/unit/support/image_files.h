// Small images, fixture files and a temporary folder for the image tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/image.h"

namespace vuzel {

using Rgba = std::array<uint8_t, 4>;

inline Image SolidImage(int w, int h, Rgba color) {
  Image img = Image::Create(w, h).value();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) std::copy(color.begin(), color.end(), img.At(x, y));
  }
  return img;
}

// Every pixel tells where it came from: red = x, green = y, blue = x + y (for sides up to 128).
inline Image PositionImage(int w, int h, uint8_t alpha = 255) {
  Image img = Image::Create(w, h).value();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x + y);
      p[3] = alpha;
    }
  }
  return img;
}

inline Rgba PixelAt(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// tests/fixtures/<sub>/<name>, found from the test binary (build/<kind>/) or the checkout.
inline std::filesystem::path FixtureFile(const std::string& sub, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path fromExe = exe.parent_path() / ".." / ".." / "tests" / "fixtures" / sub / name;
  if (!ec && fs::exists(fromExe)) return fromExe.lexically_normal();
  return fs::path("tests") / "fixtures" / sub / name;
}

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = std::filesystem::temp_directory_path() /
            ("vuzel-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The folder's entries by name, sorted.
  std::vector<std::string> Entries(const std::filesystem::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path root_;
};

}  // namespace vuzel
