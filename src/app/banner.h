// The lines the program prints at start: the version banner before the configuration is read,
// and the listening lines once the routes are built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuzel {

// "Vuzel VERSION", the build environment and the update server (or that none is set).
void PrintVersionBanner(std::string_view version);
// The build environment and update server lines; separate because the update server check runs
// between the version line and these.
void PrintBuildBanner(std::string_view buildEnv, std::string_view updateBaseURL);

struct ListeningInfo {
  int64_t port = 0;
  std::string listenAddress;
  std::string exposure;
  std::string configPath;
  std::string rootName;
  std::vector<std::string> roots;
  std::string browserURL;
  bool hasPassword = false;
};
void PrintListeningLines(const ListeningInfo& info);

}  // namespace vuzel
