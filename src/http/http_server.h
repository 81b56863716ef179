// The HTTP/1.1 engine: listening, keep-alive connections each on a thread of their own (handlers
// may block for minutes), header and idle time-outs, the header size limit (431), and graceful
// shutdown. Built on Boost.Beast's parser; nothing outside http/ sees Beast.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/response.h"

namespace vuzel::http {

struct ServerOptions {
  std::string address;  // "127.0.0.1:13180", "[::]:13180"
  std::chrono::seconds read_header_timeout{10};
  std::chrono::seconds idle_timeout{120};
  size_t max_header_bytes = 1 << 20;
  // Lets a second process listen on the same address while this one still does (a restart that
  // hands over only once the new process listens).
  bool reuse_port = false;
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, HandlerFunc handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens. Errors read like "listen tcp 127.0.0.1:80: bind: address already in use".
  Status Listen();
  // Accepts and serves until Shutdown or a listener failure. Returns Ok after Shutdown.
  Status Serve();
  // Stops accepting, closes idle connections, waits for running requests until `deadline`;
  // then "context deadline exceeded". Contexts of running requests are cancelled at the deadline.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);
  // The bound port (useful with port 0).
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuzel::http
