// A temporary PATH of two folders with a few executables and one file without the execute bit,
// for the tests of executable lookup and of what depends on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vuzel {

class ExecutableDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("vuzel-exe-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "custom");
    fs::create_directories(root_ / "sys");
    Touch(root_ / "custom" / "yt-dlp.exe", 0755);
    Touch(root_ / "custom" / "my.tool", 0755);
    Touch(root_ / "sys" / "codex", 0755);
    Touch(root_ / "sys" / "notexec", 0644);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "sys").string() + "::" + (root_ / "custom").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  static void Touch(const std::filesystem::path& p, int mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
  }
  std::filesystem::path root_;
  std::string old_path_;
};

}  // namespace vuzel
