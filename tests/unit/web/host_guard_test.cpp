/*
 * Checks which Host header values let a request through. The table tests pass plain strings to the
 * loopback check, to the wider check that also takes a list of allowed names, and to the clean-up
 * of list entries typed by the user. The middleware tests then build a guard from a Config, wrap
 * it around a small handler and run requests through it into a recorder, so the result depends on
 * the bind address and the list together. The machine's own names are read from the running
 * system, so those tests adapt to the host they run on.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "config/config_store.h"
#include "http/request.h"
#include "http/response.h"
#include "web/host_guard.h"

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

TEST(HostGuard, AllowedNamesAndAddresses) {
  // The last entry has capitals and a trailing dot on purpose: the host "photos.example.com" must
  // still match it, so list entries are compared as loosely as the incoming name.
  const std::vector<std::string> names = {"nas", "nas.local", "Photos.Example.com."};
  struct Case {
    std::string host;
    bool lan;
    bool want;
  } cases[] = {
      // The loopback names pass either way.
      {"localhost:13180", false, true},
      {"127.0.0.1:13180", true, true},
      {"[::1]", true, true},
      // Listed names: any letter case, one trailing dot, with or without a port.
      {"nas:13180", false, true},
      {"NAS.local", true, true},
      {"nas.local.:13180", true, true},
      {"photos.example.com", false, true},
      {"photos.example.com:443", true, true},
      {"nas.local..", true, false},
      {"nas.evil.example", true, false},
      {"evil.nas", true, false},
      {"[nas]:13180", true, false},
      {"nas:x", true, false},
      // Any address literal, only while on the network.
      {"192.168.1.10:13180", true, true},
      {"192.168.1.10:13180", false, false},
      {"10.0.0.1", true, true},
      {"0.0.0.0:13180", true, true},
      {"[fe80::1]:13180", true, true},
      {"[2001:db8::5]", true, true},
      {"[2001:db8::5]", false, false},
      {"2001:db8::5", true, false},
      {"[192.168.1.10]:13180", true, false},
      {"[fe80::1%25eth0]:13180", true, false},
      {"192.168.1.10.nip.io:13180", true, false},
      {"3232235786:13180", true, false},
      {"192.168.1", true, false},
      // What a rebinding page sends.
      {"evil.example", true, false},
      {"evil.example:13180", true, false},
      {"evil.example", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedHost(c.host, c.lan, names), c.want) << c.host << " lan=" << c.lan;
  }
  // With an empty list a plain name is refused even on the network, since being on the network
  // opens the way for addresses and not for names.
  EXPECT_FALSE(isAllowedHost("nas", true, {}));
  // A blank entry in the list must not work as a wildcard.
  EXPECT_FALSE(isAllowedHost("nas", true, {""}));
}

TEST(HostGuard, MachineNamesIncludeTheSystemHostName) {
  // The buffer is zeroed and gethostname is told it is one byte shorter, so the last byte stays
  // zero and the text ends even when the name fills the rest.
  char buf[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  std::string full = buf;
  // machineHostNames is expected to give lower-case names, so a system name with capitals has to
  // be folded before the search.
  std::transform(full.begin(), full.end(), full.begin(), ::tolower);
  // Without a dot, find returns npos and substr keeps the whole name. For "box.lan" the three
  // wanted names are "box.lan", "box" and "box.local"; for "box" the first two are the same.
  const std::string first = full.substr(0, full.find('.'));
  const auto names = machineHostNames();
  for (const std::string& want : {full, first, first + ".local"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

// An accepted entry comes back trimmed, in lower case and without its one trailing dot. Anything
// beyond a bare name or IPv4 address is refused: a scheme, port, path, wildcard, empty label or a
// hyphen at the edge of a label. A label may have 63 characters but not 64.
TEST(HostGuard, NormalizesAllowedHostEntries) {
  struct Case {
    std::string text;
    std::string want;  // empty: refused
  } cases[] = {
      {"photos.example.com", "photos.example.com"},
      {"  Photos.Example.COM.  ", "photos.example.com"},
      {"nas", "nas"},
      {"my_host-1.lan", "my_host-1.lan"},
      {"192.168.1.10", "192.168.1.10"},
      {"xn--eckwd4c7c.xn--zckzah", "xn--eckwd4c7c.xn--zckzah"},
      {"http://photos.example.com", ""},
      {"photos.example.com:443", ""},
      {"photos.example.com/", ""},
      {"*.example.com", ""},
      {"photos..example.com", ""},
      {".example.com", ""},
      {"-photos.example.com", ""},
      {"photos-.example.com", ""},
      {"photos example.com", ""},
      {"[::1]", ""},
      {"写真.example.com", ""},
      {std::string(64, 'a') + ".com", ""},
      {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
      {".", ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeAllowedHost(c.text);
    if (c.want.empty()) {
      // ASSERT leaves the test at once, so error() is not read from a result that holds a value.
      ASSERT_FALSE(got.ok()) << c.text;
      // The message quotes the entry trimmed but otherwise as typed, not in its normalized form.
      EXPECT_EQ(got.error().message(),
                "許可するホスト名が不正です（http:// やポート番号を付けず、名前だけを書いて"
                "ください）: " +
                    std::string(TrimSpace(c.text)))
          << c.text;
    } else {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// One row of the middleware test. The default for allowedHosts lets rows that need no list stop
// after three values.
struct GuardCase {
  std::string bindAddress;
  std::string host;
  bool passes;
  std::vector<std::string> allowedHosts = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GuardCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << "bind " << c.bindAddress << ", Host " << c.host;
}

class HostMiddlewareTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HostMiddlewareTest, RefusesNamesThatAreNotThisServers) {
  Config config;
  config.BindAddress = GetParam().bindAddress;
  config.AllowedHosts = GetParam().allowedHosts;
  const auto normalized = NormalizeBindAddress(config.BindAddress);
  // Used only to pick the expected refusal text. An address that does not normalize counts as
  // loopback here, so it expects kForeignHostMessage.
  const bool lan = normalized.ok() && !IsLoopbackBind(*normalized);
  int passed = 0;
  auto guard = HostGuard(std::make_shared<ConfigStore>(config),
                         [&](http::ResponseWriter& w, http::Request&) {
                           // The count shows that a refused request never reaches the handler,
                           // which the status alone would not prove.
                           ++passed;
                           w.WriteHeader(204);
                         });
  // A page, an API call with a query and a settings call must all get the same answer, so the
  // guard may not exempt a path.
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
    // Without no-store a cache could go on showing the refusal after the name has been added to
    // the list.
    EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store") << target;
    EXPECT_EQ(w.body(), std::string(lan ? kUnknownHostMessage : kForeignHostMessage) + "\n")
        << target;
  }
  // Three targets went through one guard, so the handler ran either for all of them or for none.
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
        // Open to the network: addresses pass, but a name must be this machine's or listed, or a
        // rebinding page could drive a server that has no password.
        GuardCase{"0.0.0.0", "evil.example:13180", false}, GuardCase{"::", "evil.example", false},
        GuardCase{"0.0.0.0", "192.168.1.10:13180", true}, GuardCase{"::", "[fe80::1]:13180", true},
        GuardCase{"0.0.0.0", "localhost:13180", true},
        GuardCase{"0.0.0.0", "photos.example.com", true, {"photos.example.com"}},
        GuardCase{"::", "PHOTOS.example.com.:443", true, {"photos.example.com"}},
        // The user's list serves a reverse proxy in front of a loopback listener too.
        GuardCase{"127.0.0.1", "photos.example.com", true, {"photos.example.com"}},
        GuardCase{"127.0.0.1", "other.example.com", false, {"photos.example.com"}}));

TEST(HostMiddleware, MachineNamesPassOnlyWhileOnTheNetwork) {
  const auto names = machineHostNames();
  // An empty list would let the loops below succeed without checking anything.
  ASSERT_FALSE(names.empty());
  for (const char* bind : {"0.0.0.0", "127.0.0.1"}) {
    Config config;
    config.BindAddress = bind;
    auto guard = HostGuard(std::make_shared<ConfigStore>(config),
                           [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
    for (const std::string& name : names) {
      if (name == "localhost") continue;  // a loopback name anyway
      http::Request r = http::MakeRequest("GET", "/");
      r.host = name + ":13180";
      http::ResponseRecorder w;
      guard(w, r);
      // AllowedHosts is left at its default, so the same name gives 204 or 403 by the bind address
      // alone.
      EXPECT_EQ(w.StatusCode(), std::string(bind) == "0.0.0.0" ? 204 : 403) << bind << " " << name;
    }
  }
}

}  // namespace
}  // namespace vuzel
