// The proxy of a request, chosen by the environment like other command-line
// tools do: one variable per scheme, a list of hosts reached directly, and
// loopback never proxied. Under a web server's CGI the upper-case HTTP_PROXY
// comes from the client's "Proxy:" request header, so it is never used there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/url.h"
#include "result.h"

struct ProxyEnvironment {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy; only http_proxy under CGI
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  // HTTP_PROXY as a CGI program is handed it: a request that only it would send
  // through a proxy fails rather than go where a stranger points it.
  std::string refusedHttpProxy = {};
};

// The settings an environment gives; `variable` returns a variable's value, or
// null where it is unset. REQUEST_METHOD set marks a CGI environment.
using EnvironmentLookup = const char* (*)(const char* name);
ProxyEnvironment proxyEnvironment(EnvironmentLookup variable);

// The process's proxy settings, read from the environment on first use.
const ProxyEnvironment& processProxyEnvironment();

// Whether the host is this machine's loopback, in any spelling: an IPv4 address
// in 127.0.0.0/8 in every form inet_aton reads ("127.1", "0x7f.1", "2130706433"),
// ::1 and ::ffff:127.x.y.z, "localhost" in any letter case and names ending in
// ".localhost", each with or without a final dot.
bool isLoopbackHost(std::string_view host);

// The proxy for a request to target, or nothing for a direct connection. A
// value that does not parse fails: "invalid proxy address \"x\": parse x: ...",
// and so does a request that only a refused HTTP_PROXY would have sent through one.
Result<std::optional<Url>> proxyFor(const Url& target, const ProxyEnvironment& environment);

// The proxy as the network layer takes it: scheme, user information and host
// with the scheme's default port filled in.
std::string proxyAddress(const Url& proxy);
