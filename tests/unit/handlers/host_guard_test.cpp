/*
 * Checks the guard that turns away requests whose Host header names another machine while the
 * server listens on loopback. A table first settles which Host values count as this machine. A
 * parameterized test then sends requests through the middleware for pairs of bind address and
 * Host, and looks at both the answer and whether the wrapped handler was reached.
 */
#include "handlers/host_guard.h"

#include <gtest/gtest.h>

#include <ostream>

#include "config/config_store.h"
#include "handlers/handler.h"
#include "http/request.h"
#include "http/response.h"

namespace vuzel {
namespace {

TEST(HostGuard, NamesOfThisMachine) {
  struct Case {
    std::string host;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"localhost:13180", true},
      {"LocalHost:13180", true},
      {"localhost.", true},
      {"localhost.:13180", true},
      {"127.0.0.1", true},
      {"127.0.0.1:13180", true},
      {"127.255.0.9:80", true},
      {"[::1]", true},
      {"[::1]:13180", true},
      {"[0:0:0:0:0:0:0:1]:13180", true},
      {"[::ffff:127.0.0.1]:13180", true},
      {"", true},  // HTTP/1.0 without Host: names no other site
      // Names that a rebinding page would send, and near misses of the local ones.
      {"evil.example", false},
      {"evil.example:13180", false},
      {"localhost.evil.example", false},
      {"evil.localhost", false},
      {"localhost..", false},
      {"127.0.0.1.nip.io:13180", false},
      {"128.0.0.1:13180", false},
      {"0.0.0.0:13180", false},
      {"192.168.1.10:13180", false},
      {"[::]:13180", false},
      {"[::2]:13180", false},
      {"[::1%25lo]:13180", false},
      {"[127.0.0.1]:13180", false},
      {"127.1:13180", false},
      {"2130706433:13180", false},
      {"::1", false},
      {"localhost:", false},
      {"localhost:x", false},
      {"localhost:13180:1", false},
      {"[::1]13180", false},
      {"[::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.want) << c.host;
}

struct GuardCase {
  std::string bindAddress;
  std::string host;
  bool passes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GuardCase. Failure messages then show the two fields instead of raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << "bind " << c.bindAddress << ", Host " << c.host;
}

class HostMiddlewareTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HostMiddlewareTest, RefusesForeignHostsOnlyWhileListeningOnLoopback) {
  Config config;
  config.BindAddress = GetParam().bindAddress;
  Handler h("default", "v1.30.0", std::make_shared<ConfigStore>(config));
  // Counts how often the wrapped handler is reached. A status check alone would not show a handler
  // that ran before the refusal was written.
  int passed = 0;
  auto guard = h.HostMiddleware([&](http::ResponseWriter& w, http::Request&) {
    ++passed;
    w.WriteHeader(204);
  });
  // A page, an API call with a query and a settings path must be treated alike, because the guard
  // looks at the Host and not at the path.
  for (const char* target : {"/", "/api/images?root_idx=0", "/api/settings/system"}) {
    http::Request r = http::MakeRequest("GET", target);
    r.host = GetParam().host;
    http::ResponseRecorder w;
    guard(w, r);
    if (GetParam().passes) {
      EXPECT_EQ(w.StatusCode(), 204) << target;
      continue;
    }
    EXPECT_EQ(w.StatusCode(), 403) << target;
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff") << target;
    // Keeps a cache from storing the refusal and serving it to a later request.
    EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store") << target;
    EXPECT_EQ(w.body(), std::string(kForeignHostMessage) + "\n") << target;
  }
  // One call for each of the three targets, or none when the Host is refused.
  EXPECT_EQ(passed, GetParam().passes ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Binds, HostMiddlewareTest,
    ::testing::Values(
        GuardCase{"127.0.0.1", "evil.example:13180", false},
        GuardCase{"127.0.0.1", "localhost:13180", true}, GuardCase{"", "evil.example", false},
        GuardCase{"localhost", "evil.example", false}, GuardCase{"::1", "evil.example", false},
        GuardCase{"::1", "[::1]:13180", true},
        // An address that does not parse keeps the guard.
        GuardCase{"not an address", "evil.example", false},
        // Open to the network: other machines reach it by names of their own.
        GuardCase{"0.0.0.0", "evil.example:13180", true},
        GuardCase{"0.0.0.0", "192.168.1.10:13180", true}, GuardCase{"::", "nas.local", true}));

}  // namespace
}  // namespace vuzel
