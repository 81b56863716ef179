// The server object: validates the configuration, builds the route table behind the request
// guards, prints the listening lines, listens, serves, and shuts down gracefully on a signal or a
// shutdown request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shutdown_queue.h"
#include "base/error.h"
#include "config/config_store.h"
#include "http/mux.h"
#include "http/response.h"
#include "web/controller.h"
#include "web/web_context.h"

namespace vuzel {

class Server {
 public:
  Server(std::shared_ptr<ConfigStore> config, std::shared_ptr<WebContext> ctx, std::string version,
         std::shared_ptr<ShutdownQueue> shutdownCh);

  void SetAutoOpenBrowser(bool flag) { autoOpenBrowser_ = flag; }
  // Every route: the controllers' rows and the server's own.
  std::shared_ptr<http::Mux> RouteTable();
  // The guard chain around the route table.
  http::HandlerFunc SetupRoutes();
  // Returns only after the server has stopped.
  Status Start();
  // Start, and on failure a log line and exit status 1.
  void StartWithLogging();

 private:
  void HandlePing(http::ResponseWriter& w, http::Request& r);
  void HandleVersion(http::ResponseWriter& w, http::Request& r);
  void HandleShutdown(http::ResponseWriter& w, http::Request& r);

  std::shared_ptr<ConfigStore> config_;
  std::shared_ptr<WebContext> ctx_;
  // The feature controllers behind the route table, built by the first SetupRoutes.
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::string version_;
  std::shared_ptr<ShutdownQueue> shutdownCh_;
  bool autoOpenBrowser_ = false;
};

}  // namespace vuzel
