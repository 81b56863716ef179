// The names of this operating system and processor in the Go forms ("linux", "darwin", "amd64",
// "arm64") that update packages and platform rules use.
#pragma once

#include <string_view>

namespace vuzel {

#if defined(__linux__)
inline constexpr std::string_view kOSName = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kOSName = "darwin";
#elif defined(_WIN32)
inline constexpr std::string_view kOSName = "windows";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kOSName = "freebsd";
#else
inline constexpr std::string_view kOSName = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArchName = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchName = "arm64";
#elif defined(__i386__)
inline constexpr std::string_view kArchName = "386";
#elif defined(__arm__)
inline constexpr std::string_view kArchName = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kArchName = "riscv64";
#else
inline constexpr std::string_view kArchName = "unknown";
#endif

}  // namespace vuzel
