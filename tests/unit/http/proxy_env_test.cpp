#include "http/proxy_env.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The proxy chosen for url, written as the network layer gets it; "" for none.
std::string proxyText(const ProxyEnvironment& environment, std::string_view url) {
  auto target = parseUrl(url);
  EXPECT_TRUE(target.ok()) << url;
  auto proxy = proxyFor(*target, environment);
  if (!proxy) return "error: " + proxy.error().message;
  return *proxy ? proxyAddress(**proxy) : "";
}

}  // namespace

TEST(ProxyEnv, EachSchemeHasItsVariable) {
  ProxyEnvironment environment{
      .httpProxy = "http://plain:3128", .httpsProxy = "https://secure:8443", .noProxy = ""};
  EXPECT_EQ(proxyText(environment, "http://store.example/b"), "http://plain:3128");
  EXPECT_EQ(proxyText(environment, "https://store.example/b"), "https://secure:8443");
  // Without an https proxy, https requests take the http one.
  environment.httpsProxy.clear();
  EXPECT_EQ(proxyText(environment, "https://store.example/b"), "http://plain:3128");
  environment.httpProxy.clear();
  EXPECT_EQ(proxyText(environment, "https://store.example/b"), "");
}

TEST(ProxyEnv, ValuesAreReadLikeUrls) {
  const struct {
    std::string_view value;
    std::string_view proxy;
  } cases[] = {
      {"proxy.example", "http://proxy.example:80"},
      {"proxy.example:3128", "http://proxy.example:3128"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"socks5://proxy.example", "socks5://proxy.example:1080"},
      {"http://user:p%40ss@proxy.example:8080/", "http://user:p%40ss@proxy.example:8080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"ftp://proxy.example",
       R"(error: invalid proxy address "ftp://proxy.example": unsupported proxy scheme "ftp")"},
      {"%zz", R"(error: invalid proxy address "%zz": parse http://%zz: invalid URL escape "%zz")"},
      // A password stays masked in the value and in the parser's reason, with a
      // scheme or without one.
      {"http://pu:PxSecret9@[::1",
       R"(error: invalid proxy address "http://pu:***@[::1": parse http://pu:***@[::1: missing ']' in host)"},
      {"pu:PxSecret9@[::1",
       R"(error: invalid proxy address "pu:***@[::1": unsupported proxy scheme "pu")"},
      {"pu:PxSecret9@proxy:port",
       R"(error: invalid proxy address "pu:***@proxy:port": unsupported proxy scheme "pu")"},
      {"http://proxy:port",
       R"(error: invalid proxy address "http://proxy:port": parse http://proxy:port: invalid port ":port" after host)"},
  };
  for (const auto& c : cases) {
    const ProxyEnvironment environment{
        .httpProxy = std::string(c.value), .httpsProxy = "", .noProxy = ""};
    EXPECT_EQ(proxyText(environment, "http://store.example/b"), c.proxy) << c.value;
  }
}

TEST(ProxyEnv, SomeHostsAreReachedDirectly) {
  ProxyEnvironment environment{.httpProxy = "http://proxy:3128",
                               .httpsProxy = "",
                               .noProxy =
                                   " Example.com, .inner.test,*.star.test,10.0.0.0/8, "
                                   "192.168.1.5, [fd00::1]:9000, ports.test:8080"};
  const struct {
    std::string_view url;
    bool direct;
  } cases[] = {
      {"http://localhost:9000/b", true},  {"http://LOCALHOST/b", true},
      {"http://127.0.0.1:9000/b", true},  {"http://127.9.9.9/b", true},
      {"http://[::1]:9000/b", true},      {"http://example.com/b", true},
      {"http://www.example.com/b", true}, {"http://notexample.com/b", false},
      {"http://inner.test/b", true},      {"http://a.inner.test/b", true},
      {"http://a.star.test/b", true},     {"http://10.1.2.3/b", true},
      {"http://11.1.2.3/b", false},       {"http://192.168.1.5:9000/b", true},
      {"http://[fd00::1]:9000/b", true},  {"http://[fd00::1]:9001/b", false},
      {"http://ports.test:8080/b", true}, {"http://ports.test/b", false},
      {"http://other.example/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxyText(environment, c.url), c.direct ? "" : "http://proxy:3128") << c.url;
  }
  const ProxyEnvironment everything{
      .httpProxy = "http://proxy:3128", .httpsProxy = "", .noProxy = "*"};
  EXPECT_EQ(proxyText(everything, "http://other.example/b"), "");
}

TEST(ProxyEnv, LoopbackInEverySpellingIsNeverProxied) {
  const ProxyEnvironment environment{
      .httpProxy = "http://proxy:3128", .httpsProxy = "", .noProxy = ""};
  for (std::string_view host :
       {"127.1", "0x7f.1", "0177.0.0.1", "2130706433", "127.255.255.254", "[::1]",
        "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[::ffff:127.8.9.10]", "LocalHost", "localhost.",
        "LOCALHOST.", "store.localhost", "a.b.LOCALHOST."}) {
    EXPECT_EQ(proxyText(environment, "http://" + std::string(host) + ":9000/b"), "") << host;
  }
  for (std::string_view host : {"128.0.0.1", "0x80.1", "2147483648", "[::2]", "[::ffff:10.0.0.1]",
                                "localhost.example", "notlocalhost", "localhost..", "xlocalhost"}) {
    EXPECT_EQ(proxyText(environment, "http://" + std::string(host) + ":9000/b"),
              "http://proxy:3128")
        << host;
  }
}

// Under CGI the upper-case HTTP_PROXY is the client's; the lower-case name still counts.
TEST(ProxyEnv, ACgiProgramNeverTakesTheUpperCaseHttpProxy) {
  const std::string refusal =
      "error: HTTP_PROXY is not used where REQUEST_METHOD is set: under CGI a client's Proxy "
      "header sets it";
  const struct {
    std::vector<std::pair<const char*, const char*>> variables;
    std::string_view http;
    std::string httpsUrl;
  } cases[] = {
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "http://upper:1"},
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://upper:1"}}, refusal, refusal},
      {{{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://upper:1"}}, refusal, refusal},
      {{{"REQUEST_METHOD", "GET"}, {"http_proxy", "http://lower:2"}},
       "http://lower:2",
       "http://lower:2"},
      {{{"REQUEST_METHOD", "POST"}, {"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "lower:2"}},
       "http://lower:2",
       "http://lower:2"},
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://upper:1"}, {"HTTPS_PROXY", "s:3"}},
       refusal,
       "http://s:3"},
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://upper:1"}, {"NO_PROXY", "*"}}, "", ""},
  };
  static const std::vector<std::pair<const char*, const char*>>* current = nullptr;
  for (const auto& c : cases) {
    current = &c.variables;
    const ProxyEnvironment environment = proxyEnvironment([](const char* name) -> const char* {
      for (const auto& [variable, value] : *current) {
        if (std::string_view(variable) == name) return value;
      }
      return nullptr;
    });
    const std::string shown = c.variables.back().first;
    EXPECT_EQ(proxyText(environment, "http://store.example/b"), c.http) << shown;
    EXPECT_EQ(proxyText(environment, "https://store.example/b"), c.httpsUrl) << shown;
    // Loopback needs no proxy, so nothing refused one.
    EXPECT_EQ(proxyText(environment, "http://127.0.0.1/b"), "") << shown;
  }
}
