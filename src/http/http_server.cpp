/*
 * Accepts TCP connections and runs each on a thread of its own. Listen turns the address text into
 * a bound socket; Serve polls that socket together with two eventfds, one that signals shutdown
 * and one that says a connection thread has ended. Spawn hands an accepted socket to a Connection
 * owned by its thread, and the thread records itself in `finished` so that another thread can join
 * it. The mutex core.mu guards the connection set, the thread count and the serving flag, and
 * core.cv tells Shutdown and the destructor when threads or Serve finish.
 */
#include "http/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "http/connection.h"

namespace vuzel::http {

namespace {

// Handlers run on the connection threads; image work and outside libraries get room, while
// untouched stack pages cost no memory.
constexpr size_t kConnectionStackSize = 4 << 20;

std::string ErrnoText(int err) { return Error::FromErrno(err).message(); }

std::string FormatAddr(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return fmt::format("{}:{}", host, port);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    port = ntohs(a->sin6_port);
    // IPv4 peers of a dual-stack socket are shown in their IPv4 form.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], host, sizeof host);
      return fmt::format("{}:{}", host, port);
    }
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, port);
  }
  return "";
}

// Splits "host:port" ("[v6]:port") with the error texts of the standard library.
Status SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  auto addr_error = [&](std::string_view why) {
    return Errorf("listen tcp: address {}: {}", hostport, why);
  };
  // The last colon separates the port. For "[::1]:80", i is 5 and the bracket closes at 4, so host
  // is "::1" and the two bracket checks further down start at j = 1 and k = 5, past the pair
  // already accounted for.
  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return addr_error("missing port in address");
  size_t j = 0, k = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return addr_error("missing ']' in address");
    if (end + 1 == hostport.size()) return addr_error("missing port in address");
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return addr_error("too many colons in address");
      return addr_error("missing port in address");
    }
    host = std::string(hostport.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    host = std::string(hostport.substr(0, i));
    if (host.find(':') != std::string::npos) return addr_error("too many colons in address");
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return addr_error("unexpected '[' in address");
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return addr_error("unexpected ']' in address");
  }
  port = std::string(hostport.substr(i + 1));
  return Ok();
}

Result<int> ParsePort(const std::string& port) {
  if (port.empty()) return 0;
  bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    // The length test runs first and keeps std::stoi in range, since it throws on a number too
    // large for int.
    if (port.size() > 5 || std::stoi(port) > 65535) {
      return Errorf("listen tcp: address {}: invalid port", port);
    }
    return std::stoi(port);
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  // A return of 0 doesn't mean a match: with no such service, found is null. The port comes back
  // in network byte order.
  if (::getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found) {
    return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
  }
  return Errorf("listen tcp: lookup tcp/{}: unknown port", port);
}

// The address to bind: literal IPv4 or IPv6, a name (IPv4 preferred), or every interface.
Result<sockaddr_storage> ResolveListenAddress(const std::string& host, int port, bool& any6) {
  sockaddr_storage ss{};
  any6 = false;
  if (host.empty()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    any6 = true;
    return ss;
  }
  {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1) {
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      return ss;
    }
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    return Errorf("listen tcp: lookup {}: no such host", host);
  }
  const addrinfo* pick = list;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
  ::freeaddrinfo(list);
  if (ss.ss_family == AF_INET6) {
    // A literal "::" also counts as every interface, so Listen turns IPV6_V6ONLY off for it as it
    // does for an empty host.
    any6 = IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
  }
  return ss;
}

void IgnoreBrokenPipes() {
  // sendfile has no MSG_NOSIGNAL. A do-nothing handler (not SIG_IGN, which children would
  // inherit) turns the signal into EPIPE.
  static std::once_flag once;
  std::call_once(once, [] {
    // Replaces only the default action, so a handler or SIG_IGN set elsewhere in the process
    // stays. SA_SIGINFO is tested because with it sa_sigaction is the member in use.
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        !(old.sa_flags & SA_SIGINFO)) {
      struct sigaction sa {};
      sa.sa_handler = [](int) {};
      sa.sa_flags = SA_RESTART;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGPIPE, &sa, nullptr);
    }
  });
}

// Whether accept failed for a reason that passes (descriptor or memory shortage).
bool IsTemporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPROTO ||
         err == EPERM || err == ETIMEDOUT;
}

}  // namespace

struct HttpServer::Impl {
  ServerCore core;
  int listen_fd = -1;
  int port = 0;
  std::string listen_text;          // the bound address as errors show it
  bool serving = false;             // guarded by core.mu
  size_t threads = 0;               // guarded by core.mu: connection threads not yet finished
  std::vector<pthread_t> finished;  // guarded by core.mu: ended threads to join
  int reap_fd = -1;                 // readable when `finished` has grown

  // Carries two pointers through the single argument of pthread_create. The new thread takes
  // ownership of this struct and of conn; impl outlives it because ~HttpServer waits for the
  // threads to end.
  struct ThreadStart {
    Impl* impl;
    Connection* conn;
  };

  static void* ThreadMain(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    Impl* impl = start->impl;
    std::unique_ptr<Connection> conn(start->conn);
    conn->Run();
    {
      std::lock_guard lock(impl->core.mu);
      impl->core.conns.erase(conn.get());
    }
    conn.reset();  // closes the socket, which is no longer reachable by Abort
    // Recording the thread, lowering the count and writing to reap_fd happen under one lock, so
    // whoever sees threads == 0 also finds this thread in `finished` and can join it before
    // reap_fd is closed.
    std::lock_guard lock(impl->core.mu);
    impl->finished.push_back(::pthread_self());
    --impl->threads;
    impl->core.cv.notify_all();
    // Lets the accept loop join this thread soon, so its stack is given back.
    uint64_t one = 1;
    (void)!::write(impl->reap_fd, &one, sizeof one);
    return nullptr;
  }

  void JoinFinished() {
    // The list is swapped out under the lock and joined without it, so a join doesn't hold up
    // threads that need core.mu. The swap also gives each handle to one caller only, as a thread
    // may be joined just once.
    std::vector<pthread_t> done;
    {
      std::lock_guard lock(core.mu);
      done.swap(finished);
    }
    for (pthread_t t : done) ::pthread_join(t, nullptr);
  }

  // Starts a thread for an accepted socket; takes ownership of `fd`.
  void Spawn(int fd, const sockaddr_storage& peer) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    auto conn = std::make_unique<Connection>(core, fd, FormatAddr(peer), FormatAddr(local));
    auto start = std::make_unique<ThreadStart>(ThreadStart{this, conn.get()});

    // Held across thread creation: a connection that ends at once waits in ThreadMain for this
    // lock, so its erase can't run before the insert below. On the early returns the lock is
    // released before `conn` is destroyed, as locals go in reverse order.
    std::lock_guard lock(core.mu);
    if (core.shutting_down.load()) return;  // the new socket closes with `conn`
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, kConnectionStackSize);
    pthread_t tid;
    int rc = ::pthread_create(&tid, &attr, &ThreadMain, start.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
      Logf("http: cannot start a connection thread: {}", ErrnoText(rc));
      return;
    }
    start.release();
    core.conns.insert(conn.release());
    ++threads;
  }
};

HttpServer::HttpServer(ServerOptions options, HandlerFunc handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->core.options = std::move(options);
  impl_->core.handler = std::move(handler);
  impl_->core.header_limit = impl_->core.options.max_header_bytes;
  // A constructor has no status to return, so a failed eventfd stays as -1 and Listen reports it.
  impl_->core.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->reap_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  // Ends everything still running at once, then waits for the connection threads: their
  // contexts are cancelled and their sockets shut, so handlers see the end quickly.
  (void)Shutdown(std::chrono::steady_clock::now());
  {
    std::unique_lock lock(impl_->core.mu);
    // Waiting for `serving` too keeps the object alive until Serve has left its loop and closed
    // the listener. Shutdown, given a deadline of now, may have returned while threads were still
    // running.
    impl_->core.cv.wait(lock, [&] { return impl_->threads == 0 && !impl_->serving; });
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
  }
  impl_->JoinFinished();
  if (impl_->core.wake_fd >= 0) ::close(impl_->core.wake_fd);
  if (impl_->reap_fd >= 0) ::close(impl_->reap_fd);
}

Status HttpServer::Listen() {
  Impl& s = *impl_;
  if (s.listen_fd >= 0) return Ok();
  if (s.core.wake_fd < 0 || s.reap_fd < 0) return Error::FromErrno("eventfd", "", errno);
  IgnoreBrokenPipes();

  std::string host, port_text;
  if (Status st = SplitHostPort(s.core.options.address, host, port_text); !st.ok()) return st;
  auto port = ParsePort(port_text);
  if (!port.ok()) return port.error();
  bool any6 = false;
  auto addr = ResolveListenAddress(host, *port, any6);
  if (!addr.ok()) return addr.error();

  sockaddr_storage ss = *addr;
  std::string shown = host.empty() ? fmt::format(":{}", *port) : FormatAddr(ss);
  auto fail = [&](std::string_view op, int err) {
    return Errorf("listen tcp {}: {}: {}", shown, op, ErrnoText(err));
  };
  // Non-blocking, because a connection that poll reported can be gone by the time accept4 runs,
  // and a blocked accept4 would keep Serve from seeing a shutdown.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && any6 && host.empty() && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    // No IPv6 on this machine: every interface means every IPv4 interface.
    ss = {};
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(*port));
    any6 = false;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) return fail("socket", errno);
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (s.core.options.reuse_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // With this off, one IPv6 socket also takes IPv4 clients, which appear as mapped addresses;
  // FormatAddr turns those back.
  if (any6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, 4096) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  // Asks the kernel for the bound address, since a requested port of 0 has been replaced by a real
  // one.
  sockaddr_storage bound{};
  len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  s.port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  s.listen_text = host.empty() ? fmt::format("[::]:{}", s.port) : FormatAddr(bound);
  std::lock_guard lock(s.core.mu);
  // Shutdown may have run while the socket was being set up. It then saw listen_fd as -1 and had
  // nothing to close, so the new socket is closed here.
  if (s.core.shutting_down.load()) {
    ::close(fd);
    return Error("http: Server closed");
  }
  s.listen_fd = fd;
  return Ok();
}

Status HttpServer::Serve() {
  Impl& s = *impl_;
  if (s.listen_fd < 0) {
    if (s.core.shutting_down.load()) return Ok();
    if (Status st = Listen(); !st.ok()) return st;
  }
  {
    std::lock_guard lock(s.core.mu);
    // A second Serve running at the same time returns Ok at once and leaves the loop to the first.
    if (s.core.shutting_down.load() || s.serving) return Ok();
    s.serving = true;
  }
  Status result = Ok();
  std::chrono::milliseconds backoff{0};
  for (;;) {
    pollfd fds[3] = {{s.listen_fd, POLLIN, 0}, {s.core.wake_fd, POLLIN, 0}, {s.reap_fd, POLLIN, 0}};
    int r = ::poll(fds, 3, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      result = Errorf("accept tcp {}: poll: {}", s.listen_text, ErrnoText(errno));
      break;
    }
    // wake_fd is polled but not read here, so it stays readable for the connections that wait on
    // it.
    if (fds[1].revents != 0) break;  // shutdown
    if (fds[2].revents != 0) {
      // The counter is cleared before the list is taken. In the other order, a thread ending in
      // between would have its signal erased and stay unjoined until a later wake-up.
      uint64_t count;
      (void)!::read(s.reap_fd, &count, sizeof count);
      s.JoinFinished();
    }
    if (fds[0].revents == 0) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
      if (IsTemporaryAcceptError(err)) {
        // The pause grows 5, 10, 20 and so on up to 640 and then stays at 1000 ms; the next
        // successful accept resets it.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        Logf("http: Accept error: accept tcp {}: accept: {}; retrying in {}ms", s.listen_text,
             ErrnoText(err), backoff.count());
        // Waits on wake_fd alone: a pending connection keeps the listener readable and would end
        // the pause at once, while a shutdown still cuts it short.
        pollfd wake{s.core.wake_fd, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(backoff.count()));
        continue;
      }
      result = Errorf("accept tcp {}: accept: {}", s.listen_text, ErrnoText(err));
      break;
    }
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.Spawn(fd, peer);
  }
  // The listener is closed and `serving` cleared under one lock, so Shutdown sees either a running
  // Serve that will close it or nothing left to close.
  std::lock_guard lock(s.core.mu);
  ::close(s.listen_fd);
  s.listen_fd = -1;
  s.serving = false;
  s.core.cv.notify_all();
  return result;
}

Status HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.core.mu);
    // exchange makes the wake-up and the listener close happen once, however often Shutdown is
    // called. While Serve runs, the listener is left to it, because its poll still uses the
    // descriptor.
    if (!s.core.shutting_down.exchange(true)) {
      // Wakes the accept loop and every connection waiting for a next request.
      uint64_t one = 1;
      (void)!::write(s.core.wake_fd, &one, sizeof one);
      if (!s.serving && s.listen_fd >= 0) {
        ::close(s.listen_fd);
        s.listen_fd = -1;
      }
    }
  }
  bool quiet;
  {
    std::unique_lock lock(s.core.mu);
    // The predicate is tested even when the deadline has passed, so a server with no threads left
    // still counts as quiet.
    quiet = s.core.cv.wait_until(lock, deadline, [&] { return s.threads == 0; });
    if (!quiet) {
      // The lock keeps these pointers valid: ThreadMain takes its connection out of conns under it
      // before deleting the object. Shutdown doesn't wait for the aborted threads; the destructor
      // does.
      for (Connection* c : s.core.conns) c->Abort();
    }
  }
  s.JoinFinished();
  if (!quiet) return Error("context deadline exceeded");
  return Ok();
}

int HttpServer::port() const { return impl_->port; }

}  // namespace vuzel::http
