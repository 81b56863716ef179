/*
 * Formats the start-up lines and writes them to the console; the functions share no state, so
 * their order on screen is the order of the calls.
 */
#include "app/banner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/console.h"
#include "updater/update_url.h"

namespace vuzel {

void PrintVersionBanner(std::string_view version) {
  ConsoleOut(fmt::format("Vuzel {}\n", version));
}

void PrintBuildBanner(std::string_view buildEnv, std::string_view updateBaseURL) {
  ConsoleOut(fmt::format("ビルド環境: {}\n", buildEnv));
  if (updateBaseURL.empty()) {
    ConsoleOut("更新参照先: 未設定\n");
  } else {
    // Shows the address in normalised form, which may differ from the configured text.
    ConsoleOut(fmt::format("更新参照先: {}\n", NormalizeBaseURL(updateBaseURL)));
  }
}

void PrintListeningLines(const ListeningInfo& info) {
  ConsoleOut(fmt::format("サーバーポート: {}\n", info.port));
  ConsoleOut(fmt::format("待受アドレス: {} ({})\n", info.listenAddress, info.exposure));
  ConsoleOut(fmt::format("設定ファイル: {}\n", info.configPath));
  // Roots are joined with a space, so "/a" and "/b" print as "[/a /b]"; without any, a hint to set
  // them in the GUI appears.
  if (!info.roots.empty()) {
    ConsoleOut(fmt::format(" - ルートディレクトリ [{}]: [{}]\n", info.rootName,
                           fmt::join(info.roots, " ")));
  } else {
    ConsoleOut(" - ルートディレクトリ: 未設定（GUIから設定してください）\n");
  }
  ConsoleOut(fmt::format("サーバー起動: {} ({} / パスワード認証: {})\n", info.browserURL,
                         info.exposure, info.hasPassword ? "有効" : "無効"));
}

}  // namespace vuzel
