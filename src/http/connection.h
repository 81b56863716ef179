// One client connection of the HTTP engine: reads requests one after the other, runs the handler
// for each on this connection's thread, and writes the answers (keep-alive, 100-continue, body
// framing, the engine's own refusals). ServerCore is what the connections share with the listener.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "http/disconnect_watcher.h"
#include "http/http_server.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/socket.h"

namespace vuzel::http {

class Connection;

struct ServerCore {
  ServerOptions options;
  HandlerFunc handler;
  // Request line plus fields may take at most this many bytes.
  size_t header_limit = 0;
  // Readable from the moment shutdown starts; waits for a next request watch it.
  int wake_fd = -1;
  std::atomic<bool> shutting_down{false};
  DisconnectWatcher watcher;

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_set<Connection*> conns;  // guarded by mu; an fd here is still open
};

class ConnResponseWriter;

class Connection {
 public:
  Connection(ServerCore& core, int fd, std::string remote_addr, std::string local_addr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the connection ends. Runs on the connection's own thread.
  void Run();
  // Shutdown's deadline: cancels the running request's context and shuts the socket down.
  // Called with core.mu held.
  void Abort();

 private:
  friend class ConnResponseWriter;
  class Body;

  enum class HeaderOutcome { kOk, kClosed, kRefused };
  enum class DrainOutcome { kDone, kTooBig, kError };

  HeaderOutcome ReadHeader(std::chrono::steady_clock::time_point deadline);
  bool ServeOne(Request& req);
  void WriteRefusal(RequestError error);
  void LingerAndClose();

  // Request bodies.
  Result<size_t> ReadBody(char* buf, size_t n);
  DrainOutcome Drain(size_t limit);
  bool FillBuffer();  // one blocking read into the buffer; false at end of input or failure
  void MakeRoom(size_t max_capacity);

  // Request contexts.
  ContextPtr MakeRequestContext();
  void EndRequestContext();
  // The socket failed: the running request's context ends.
  void Break();

  Status SendContinue();

  ServerCore& core_;
  Socket sock_;
  std::string remote_addr_;
  std::string local_addr_;

  std::unique_ptr<char[]> rbuf_;
  size_t rcap_ = 0;
  size_t rpos_ = 0;
  size_t rend_ = 0;

  RequestParser parser_;
  std::unique_ptr<Body> body_;
  ConnResponseWriter* writer_ = nullptr;
  // Reused across requests: header block and small framing bytes, and the unsent body bytes.
  std::string out_;
  std::string pending_;

  // State of the current request's body.
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool body_closed_ = false;
  bool body_eof_ = false;
  std::optional<Error> body_error_;

  std::mutex ctx_mu_;
  ContextPtr ctx_;         // guarded by ctx_mu_
  uint64_t watch_id_ = 0;  // guarded by ctx_mu_
  bool broken_ = false;    // guarded by ctx_mu_
  bool aborted_ = false;   // guarded by ctx_mu_
};

}  // namespace vuzel::http
