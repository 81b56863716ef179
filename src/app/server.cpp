/*
 * Runs one server from a configuration snapshot to its stop. Start works out addresses and routes
 * first, so a bad configuration fails before the port is opened. It then serves on a second thread
 * while its own thread waits on a condition variable. Signals, shutdown requests and the end of
 * serving all meet in one StartEvents record, which decides how Start ends. HandleShutdown only
 * queues a request; Start does the stopping.
 */
#include "app/server.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "app/banner.h"
#include "app/signals.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "http/http_server.h"
#include "platform/browser.h"
#include "platform/restart.h"

namespace vuzel {

namespace {

// What Start waits for: the first of a signal, a shutdown request, or the end of serving.
struct StartEvents {
  // Guards the fields below. The record is held by shared_ptr because the signal watcher's
  // detached thread keeps using it after Start returns.
  std::mutex mu;
  std::condition_variable cv;
  int signal = 0;
  bool serve_done = false;
  std::optional<Error> serve_error;
  bool shutdown_requested = false;
};

}  // namespace

Server::Server(std::shared_ptr<ConfigStore> config, std::shared_ptr<WebContext> ctx,
               std::string version, std::shared_ptr<ShutdownQueue> shutdownCh)
    : config_(std::move(config)),
      ctx_(std::move(ctx)),
      version_(std::move(version)),
      shutdownCh_(std::move(shutdownCh)) {}

void Server::HandlePing(http::ResponseWriter& w, http::Request&) {
  // Drops one leading 'v' from the view, leaving version_ unchanged: "v1.2.3" is reported as
  // "1.2.3". HandleVersion sends the text as it is.
  std::string_view v = version_;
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

void Server::HandleShutdown(http::ResponseWriter& w, http::Request&) {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Connection", "close");
  w.WriteHeader(200);
  JsonWriter j;
  j.BeginObject()
      .Member("message", "Server is shutting down...")
      .Member("status", "ok")
      .EndObject();
  Status s = w.Write(std::move(j).Finish());
  // The answer is flushed before the request is queued, since the stop could otherwise overtake
  // it. A failed send is only logged, and the shutdown goes ahead anyway.
  if (s) s = w.Flush();
  if (!s) Logf("シャットダウンレスポンス送信エラー: {}", s.error().message());
  shutdownCh_->TrySend();
}

Status Server::Start() {
  // Validated at load and by every update; checked again here, on a copy, for the addresses.
  Config cfg = *config_->Snapshot();
  if (Status s = cfg.ValidateSecurity(); !s) {
    return Wrapf(s.error(), "設定の安全性検証に失敗しました: {}", s.error().message());
  }
  auto la = cfg.ListenAddress();
  if (!la.ok()) {
    return Wrapf(la.error(), "待受アドレスの計算に失敗しました: {}", la.error().message());
  }
  const std::string listen_addr = *la;
  auto bu = cfg.BrowserURL();
  if (!bu.ok()) {
    return Wrapf(bu.error(), "ブラウザURLの計算に失敗しました: {}", bu.error().message());
  }
  const std::string browser_url = *bu;
  const int64_t port = cfg.Port;
  const bool has_password = cfg.HasPassword();
  const std::string exposure = cfg.ExposureLabel();
  // This and `name` refer into the local cfg, so cfg has to stay in scope while they are used.
  const std::vector<std::string>& roots = cfg.RootDirs;
  const std::string& name = cfg.Name;
  http::HandlerFunc routes = SetupRoutes();

  auto config_path = GetConfigFilePath();
  if (!config_path.ok()) {
    return Wrapf(config_path.error(), "設定ファイルパスの取得に失敗しました: {}",
                 config_path.error().message());
  }
  PrintListeningLines({.port = port,
                       .listenAddress = listen_addr,
                       .exposure = exposure,
                       .configPath = *config_path,
                       .rootName = name,
                       .roots = roots,
                       .browserURL = browser_url,
                       .hasPassword = has_password});

  http::ServerOptions options;
  options.address = listen_addr;
  options.read_header_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(120);
  options.max_header_bytes = 1 << 20;
  // During a restart the old instance is still listening when this one binds, so the port must be
  // shareable.
  options.reuse_port = true;
  http::HttpServer server(options, routes);
  if (Status s = server.Listen(); !s) {
    return Wrapf(s.error(), "待受アドレス {} のリッスン失敗: {}", listen_addr, s.error().message());
  }
  // Must follow a successful Listen: after a restart the old instance keeps listening until this
  // report arrives.
  ReportListening();

  if (autoOpenBrowser_) {
    // Runs after Listen, so the browser finds an open port. The URL is captured by copy because
    // the detached thread may outlive this call.
    std::thread([browser_url] { OpenBrowser(browser_url); }).detach();
  }

  auto events = std::make_shared<StartEvents>();
  // Only the first signal number is kept; a later one does not change what gets logged.
  WatchTerminationSignals([events](int sig) {
    {
      std::lock_guard lock(events->mu);
      if (events->signal == 0) events->signal = sig;
    }
    events->cv.notify_all();
  });
  // The empty lock section prevents a lost wakeup: without it, the notify could fall between the
  // waiter's check of the queue and its going to sleep. TrySend calls this after releasing the
  // queue's lock, so it cannot deadlock with the wait below, which takes the queue's lock while
  // holding `mu`.
  shutdownCh_->SetWaker([events] {
    { std::lock_guard lock(events->mu); }
    events->cv.notify_all();
  });

  // Uses the local `server` by reference, so both ways out of the wait join this thread before
  // Start returns.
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
    events->cv.wait(lock, [&] {
      // A request that was queued before we started waiting counts too.
      if (!events->shutdown_requested && shutdownCh_->TryReceive()) {
        // TryReceive empties the queue, so the request is remembered here for later runs of the
        // predicate.
        events->shutdown_requested = true;
      }
      return events->signal != 0 || events->shutdown_requested || events->serve_done;
    });
    // If several events have arrived by the time the wait ends, a signal wins over a shutdown
    // request, and either wins over the end of serving.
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
  // The two deadlines do not overlap: the 8 seconds for download jobs start counting only after
  // this shutdown and the join are over.
  Status s = server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.join();
  // A download would otherwise run on without anyone to collect its files; cancelling gives each
  // job the interrupt, the kill after its grace and the removal of its temporary folder.
  if (!ctx_->toolJobs()->stopAll(std::chrono::steady_clock::now() + std::chrono::seconds(8))) {
    Logf("ダウンロードジョブの停止を待ちきれませんでした");
  }
  // Releases the queue's share of `events`; a request sent from now on wakes nobody.
  shutdownCh_->SetWaker(nullptr);
  if (!s) return Wrapf(s.error(), "サーバーシャットダウン失敗: {}", s.error().message());
  Logf("サーバーは正常に停止しました。");
  return Ok();
}

void Server::StartWithLogging() {
  if (Status s = Start(); !s) {
    Logf("{}", s.error().message());
    std::_Exit(1);
  }
}

}  // namespace vuzel
