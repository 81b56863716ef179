/*
 * Runs the web server from configuration to graceful stop. Start copies the settings it needs,
 * builds the routes, listens, and leaves serving to its own thread while it waits on a
 * StartEvents. Three sources feed that wait: the signal pipe through a reader thread, the shutdown
 * queue that HandleShutdown fills, and the end of Serve. What arrives decides whether Start shuts
 * the server down or just returns the serving result. Routes bound to this class hold a bare
 * `this`, so the Server must outlive them.
 */
#include "http/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/ranges.h>

#include "handlers/file_route.h"
#include "handlers/static_dir.h"
#include "http/file_server.h"
#include "http/http_server.h"
#include "http/mime.h"
#include "http/mux.h"
#include "http/respond.h"
#include "sysutil/browser.h"
#include "util/console.h"
#include "util/json_writer.h"
#include "util/log.h"

namespace vuzel {

namespace {

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr MimeEntry kStandardMimeTypes[] = {
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".m4v", "video/mp4"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".svg", "image/svg+xml"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
};

// The front-end must always see its newest files.
http::HandlerFunc noCache(http::HandlerFunc next) {
  // The headers go in before `next` runs, because the status it writes fixes them; `next` may
  // still replace them.
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Cache-Control", "no-store, no-cache, must-revalidate, post-check=0, pre-check=0");
    w.Header().Set("Pragma", "no-cache");
    w.Header().Set("Expires", "0");
    next(w, r);
  };
}

// Signal delivery: the handler only writes the signal number into a pipe; a thread turns it into
// an event for Start.
int g_signal_pipe[2] = {-1, -1};

// In signal context write() is allowed, but locking a mutex or notifying a condition variable is
// not. errno is put back because the interrupted code may be about to read it.
extern "C" void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

std::string_view SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

// What Start waits for: the first of a signal, a shutdown request, or the end of serving.
struct StartEvents {
  // Guards the fields below. The struct is held through a shared_ptr, because the signal reader
  // thread can outlive the Start call that made it.
  std::mutex mu;
  std::condition_variable cv;
  int signal = 0;
  bool serve_done = false;
  std::optional<Error> serve_error;
  bool shutdown_requested = false;
};

}  // namespace

// The loop runs once per process however often routes are set up; an entry that fails is logged
// and the rest still register.
void registerStandardMIMETypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& e : kStandardMimeTypes) {
      if (Status s = http::RegisterMimeType(e.ext, e.type); !s) {
        Logf("MIMEタイプ登録エラー ({} -> {}): {}", e.ext, e.type, s.error().message());
      }
    }
  });
}

Server::Server(std::shared_ptr<Config> config, std::shared_ptr<Handler> handler,
               std::string version, std::shared_ptr<ShutdownQueue> shutdownCh)
    : config_(std::move(config)),
      handler_(std::move(handler)),
      version_(std::move(version)),
      shutdownCh_(std::move(shutdownCh)) {}

void Server::HandlePing(http::ResponseWriter& w, http::Request&) {
  std::string_view v = version_;
  // "v1.2.3" is reported as "1.2.3"; HandleVersion sends the string unchanged.
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  JsonWriter j;
  j.BeginObject().Member("status", "ok").Member("version", v).EndObject();
  w.Header().Set("Content-Type", "application/json");
  if (Status s = w.Write(std::move(j).Finish()); !s) {
    Logf("ping レスポンス送信エラー: {}", s.error().message());
  }
}

void Server::HandleVersion(http::ResponseWriter& w, http::Request&) {
  JsonWriter j;
  j.BeginObject().Member("version", version_).EndObject();
  w.Header().Set("Content-Type", "application/json");
  if (Status s = w.Write(std::move(j).Finish()); !s) {
    Logf("version レスポンス送信エラー: {}", s.error().message());
  }
}

void Server::HandleShutdown(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    http::WriteText(w, 405, "Method not allowed");
    return;
  }
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Connection", "close");
  w.WriteHeader(200);
  JsonWriter j;
  j.BeginObject().Member("message", "Server is shutting down...").Member("status", "ok").EndObject();
  Status s = w.Write(std::move(j).Finish());
  // The answer is flushed before the shutdown request is queued, so it is on its way before Start
  // begins to stop the server. A failed send is logged and the shutdown still goes ahead.
  if (s) s = w.Flush();
  if (!s) Logf("シャットダウンレスポンス送信エラー: {}", s.error().message());
  shutdownCh_->TrySend();
}

http::HandlerFunc Server::SetupRoutes() {
  registerStandardMIMETypes();
  auto mux = std::make_shared<http::Mux>();
  // `bind` and `route` turn a member function pointer into a plain callable for the mux. `bind`
  // keeps a bare `this`, `route` a share of the handler.
  auto bind = [this](void (Server::*method)(http::ResponseWriter&, http::Request&)) {
    return [this, method](http::ResponseWriter& w, http::Request& r) { (this->*method)(w, r); };
  };
  auto route = [h = handler_](void (Handler::*method)(http::ResponseWriter&, http::Request&)) {
    return [h, method](http::ResponseWriter& w, http::Request& r) { ((*h).*method)(w, r); };
  };
  const std::string static_dir = GetStaticDir();
  const std::string images_prefix = "/images/" + handler_->rootName() + "/";
  mux->Handle(images_prefix, FileRoute(handler_, images_prefix));
  mux->Handle("/static/", noCache(http::FileServer(static_dir, "/static")));
  mux->Handle("/", route(&Handler::HandleIndex));
  mux->Handle("/settings", route(&Handler::HandleSettingsPage));
  mux->Handle("/login", route(&Handler::HandleLoginPage));
  mux->Handle("/api/login", route(&Handler::HandleLogin));
  mux->Handle("/api/logout", route(&Handler::HandleLogout));
  mux->Handle("/api/folders", route(&Handler::HandleFolders));
  mux->Handle("/api/folders/list", route(&Handler::HandleFolderListJSON));
  mux->Handle("/api/images", route(&Handler::HandleImages));
  mux->Handle("/api/images/metadata", route(&Handler::HandleImageMetadata));
  mux->Handle("/api/files", route(&Handler::HandleFiles));
  mux->Handle("/api/settings/directory", route(&Handler::HandleSettingsDirectory));
  mux->Handle("/api/settings/actions", route(&Handler::HandleSettingsActions));
  mux->Handle("/api/settings/folder-actions", route(&Handler::HandleSettingsFolderActions));
  mux->Handle("/api/settings/system", route(&Handler::HandleSettingsSystem));
  mux->Handle("/api/settings/path", route(&Handler::HandleSettingsPath));
  mux->Handle("/api/browse", route(&Handler::HandleBrowse));
  mux->Handle("/api/ping", bind(&Server::HandlePing));
  mux->Handle("/api/version", bind(&Server::HandleVersion));
  mux->Handle("/api/shutdown", bind(&Server::HandleShutdown));
  // The nesting sets the order: host check outermost, then authentication, then CSRF, with the mux
  // innermost. The captured shared_ptr keeps the mux alive after this function returns.
  return handler_->HostMiddleware(handler_->AuthMiddleware(handler_->CSRFMiddleware(
      [mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); })));
}

Status Server::Start() {
  std::string listen_addr, browser_url;
  int64_t port = 0;
  bool has_password = false;
  std::string exposure;
  std::vector<std::string> roots;
  std::string name;
  {
    // The values are copied in one locked scope so that they belong together, and the lock is
    // released before the server runs. A configuration refused here returns before listening
    // starts.
    std::unique_lock lock(handler_->mu());
    if (Status s = config_->ValidateSecurity(); !s) {
      return Wrapf(s.error(), "設定の安全性検証に失敗しました: {}", s.error().message());
    }
    auto la = config_->ListenAddress();
    if (!la.ok()) return Wrapf(la.error(), "待受アドレスの計算に失敗しました: {}", la.error().message());
    listen_addr = *la;
    auto bu = config_->BrowserURL();
    if (!bu.ok()) return Wrapf(bu.error(), "ブラウザURLの計算に失敗しました: {}", bu.error().message());
    browser_url = *bu;
    port = config_->Port;
    has_password = config_->HasPassword();
    exposure = config_->ExposureLabel();
    roots = config_->RootDirs;
    name = config_->Name;
  }
  http::HandlerFunc routes = SetupRoutes();

  ConsoleOut(fmt::format("サーバーポート: {}\n", port));
  ConsoleOut(fmt::format("待受アドレス: {} ({})\n", listen_addr, exposure));
  auto config_path = GetConfigFilePath();
  if (!config_path.ok()) {
    return Wrapf(config_path.error(), "設定ファイルパスの取得に失敗しました: {}",
                 config_path.error().message());
  }
  ConsoleOut(fmt::format("設定ファイル: {}\n", *config_path));
  if (!roots.empty()) {
    ConsoleOut(fmt::format(" - ルートディレクトリ [{}]: [{}]\n", name, fmt::join(roots, " ")));
  } else {
    ConsoleOut(" - ルートディレクトリ: 未設定（GUIから設定してください）\n");
  }
  ConsoleOut(fmt::format("サーバー起動: {} ({} / パスワード認証: {})\n", browser_url, exposure,
                         has_password ? "有効" : "無効"));

  http::ServerOptions options;
  options.address = listen_addr;
  options.read_header_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(120);
  options.max_header_bytes = 1 << 20;
  http::HttpServer server(options, routes);
  if (Status s = server.Listen(); !s) {
    return Wrapf(s.error(), "待受アドレス {} のリッスン失敗: {}", listen_addr, s.error().message());
  }

  // Comes after Listen, so no browser is opened when the address cannot be used. The detached
  // thread has its own copy of the URL, as it may outlast Start.
  if (autoOpenBrowser_) {
    std::thread([browser_url] { OpenBrowser(browser_url); }).detach();
  }

  auto events = std::make_shared<StartEvents>();
  // The pipe must exist before the handlers that write to it, and a later Start reuses it. If
  // pipe2 fails, the descriptors stay -1, no handler is installed and the reader thread below ends
  // at its first read.
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  std::thread([events] {
    unsigned char b;
    while (true) {
      ssize_t n = ::read(g_signal_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      {
        std::lock_guard lock(events->mu);
        // 0 means no signal yet, so the first one is kept and later ones are read and dropped.
        if (events->signal == 0) events->signal = b;
      }
      events->cv.notify_all();
    }
  }).detach();
  // The waker takes and releases mu before notifying. Otherwise the notification could fall
  // between the wait's failed TryReceive and its going to sleep, and be lost.
  shutdownCh_->SetWaker([events] {
    { std::lock_guard lock(events->mu); }
    events->cv.notify_all();
  });

  // Uses `server` by reference, so both ways out below join this thread before `server` is
  // destroyed.
  std::thread serving([&server, events] {
    Status s = server.Serve();
    {
      std::lock_guard lock(events->mu);
      events->serve_done = true;
      if (!s) events->serve_error = s.error();
    }
    events->cv.notify_all();
  });

  enum class Why { kSignal, kShutdown, kServeEnded } why;
  int sig = 0;
  std::optional<Error> serve_error;
  {
    std::unique_lock lock(events->mu);
    // The predicate runs under mu, before the first sleep and after each wake-up. TryReceive takes
    // the request off the queue, so the result is kept in shutdown_requested for later checks.
    events->cv.wait(lock, [&] {
      // A request that was queued before we started waiting counts too.
      if (!events->shutdown_requested && shutdownCh_->TryReceive()) {
        events->shutdown_requested = true;
      }
      return events->signal != 0 || events->shutdown_requested || events->serve_done;
    });
    // When several events are in at once, a signal wins over a shutdown request, and both win over
    // the end of serving.
    if (events->signal != 0) {
      why = Why::kSignal;
      sig = events->signal;
    } else if (events->shutdown_requested) {
      why = Why::kShutdown;
    } else {
      why = Why::kServeEnded;
      serve_error = events->serve_error;
    }
  }
  if (why == Why::kServeEnded) {
    serving.join();
    if (serve_error) return *serve_error;
    return Ok();
  }
  if (why == Why::kSignal) {
    Logf("シグナル {} を受信しました。グレースフルシャットダウンを開始します...", SignalName(sig));
  } else {
    Logf("シャットダウン要求を受信しました。グレースフルシャットダウンを開始します...");
  }
  // Shutdown comes before join, since the serving thread stays in Serve until the server stops.
  // The deadline is 5 seconds away; even when Shutdown fails, the thread is joined before the
  // error is returned.
  Status s = server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.join();
  shutdownCh_->SetWaker(nullptr);
  if (!s) return Wrapf(s.error(), "サーバーシャットダウン失敗: {}", s.error().message());
  Logf("サーバーは正常に停止しました。");
  return Ok();
}

void Server::StartWithLogging() {
  if (Status s = Start(); !s) {
    Logf("{}", s.error().message());
    // Ends the process at once, without static destructors or atexit handlers, which could
    // otherwise run while detached threads are still active.
    std::_Exit(1);
  }
}

}  // namespace vuzel
