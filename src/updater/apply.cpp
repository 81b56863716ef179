/*
 * Runs one update from start to finish: fetch the release description, compare versions, pick the
 * package and its checksum, download and verify, extract to a staging folder, then deploy. Each
 * step runs only if the one before succeeded, and a failure returns an error wrapped with the
 * step's name. The install directory is handed to the deploy step last, after the package has been
 * verified and unpacked elsewhere. Scope guards delete the download and the staging folder on
 * success and failure alike.
 */
#include "updater/apply.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/log.h"
#include "base/strings.h"
#include "updater/deploy.h"
#include "updater/download.h"
#include "updater/extract.h"
#include "updater/install_dir.h"
#include "updater/latest_info.h"

namespace vuzel {

namespace {

constexpr auto kUpdateTimeout = std::chrono::seconds(60);

// Deletes a file or folder tree on every way out.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    // The error_code overload reports file system errors here instead of throwing, which matters
    // in a destructor; the result is ignored, so cleanup is best effort.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

}  // namespace

Result<Deployment> ApplyUpdate(const std::string& baseURL, std::string_view runningVersion,
                               const std::string& installDirArg, const HttpClient* client) {
  HttpClient own(HttpClientOptions{.timeout = kUpdateTimeout});
  // The local client lives until the function returns, so the pointer stays valid for both the
  // description and the package download.
  if (client == nullptr) client = &own;

  std::string installDir = installDirArg;
  if (installDir.empty()) {
    auto detected = DetectInstallDir();
    if (!detected.ok()) {
      return Wrapf(detected.error(), "failed to detect install directory: {}",
                   detected.error().message());
    }
    installDir = *detected;
  }

  auto info = FetchLatestInfo(baseURL, client);
  if (!info.ok()) return Wrapf(info.error(), "update check failed: {}", info.error().message());
  const std::string_view offered = TrimVersionPrefix(TrimSpace(info->Version));
  if (offered.empty()) return Errorf("latest.json has no version");
  const std::string_view running = TrimVersionPrefix(TrimSpace(runningVersion));
  // Only a strictly older version is refused; an equal one goes on and is deployed again.
  if (compareVersions(offered, running) < 0) {
    // A download server with an older release is a deployment mistake there, not a way back.
    return Errorf("latest.json offers version {}, older than the running version {}", offered,
                  running);
  }

  const std::string packagePath = choosePackagePath(*info);
  if (packagePath.empty()) {
    return Errorf("no update package found for architecture {} in latest.json",
                  PlatformPackageKey());
  }
  // A blank checksum counts as missing, and either case stops here before anything is downloaded.
  auto checksum = info->Checksums.find(packagePath);
  if (checksum == info->Checksums.end() || TrimSpace(checksum->second).empty()) {
    return Errorf("checksum for package {} is missing in latest.json", packagePath);
  }

  std::string_view base = baseURL;
  // Drops one trailing slash, so "base/" and "a.zip" join as "base/a.zip" rather than
  // "base//a.zip".
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string packageURL = fmt::format("{}/{}", base, packagePath);
  Logf("[Updater] Downloading and verifying {}...", packageURL);
  auto downloaded = DownloadAndVerifyPackage(packageURL, checksum->second, client);
  if (!downloaded.ok()) {
    return Wrapf(downloaded.error(), "download/verify failed: {}", downloaded.error().message());
  }
  RemoveOnExit removeDownload(*downloaded);

  std::string staging = TempDir() + "/vuzel-update-extract-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so staging holds the real folder name only after this
  // call; the cleanup guard must therefore be created below it.
  if (::mkdtemp(staging.data()) == nullptr) {
    Error e = Error::FromErrno("mkdtemp", staging, errno);
    return Wrapf(e, "failed to create extraction directory: {}", e.message());
  }
  RemoveOnExit removeStaging(staging);
  Logf("[Updater] Extracting package into staging area...");

  // The suffix test ignores case, so "A.ZIP" is unpacked as zip; every other name is taken as a
  // gzipped tar.
  const Status extracted = HasSuffix(ToLowerASCII(packagePath), ".zip")
                               ? ExtractZip(*downloaded, staging)
                               : ExtractTarGz(*downloaded, staging);
  if (!extracted) {
    return Wrapf(extracted.error(), "extraction failed: {}", extracted.error().message());
  }

  // Must come before DeployFiles, so that a refused package is never deployed. Targets ending in
  // ".app" skip this check.
  if (!HasSuffix(installDir, ".app")) {
    if (Status s = checkReleaseProgram(staging); !s) {
      return Wrapf(s.error(), "refused package: {}", s.error().message());
    }
  }

  Logf("[Updater] Deploying files to {}...", installDir);
  auto deployed = DeployFiles(staging, installDir);
  if (!deployed.ok()) {
    return Wrapf(deployed.error(), "deploy failed: {}", deployed.error().message());
  }
  Logf("[Updater] Successfully deployed new version to {}", installDir);
  return deployed;
}

}  // namespace vuzel
