// The proxy of a request, chosen by the environment like other command-line
// tools do: one variable per scheme, a list of hosts reached directly, and
// loopback never proxied.
#pragma once

#include <optional>
#include <string>

#include "http/url.h"
#include "result.h"

struct ProxyEnvironment {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// The process's proxy settings, read from the environment on first use.
const ProxyEnvironment& processProxyEnvironment();

// The proxy for a request to target, or nothing for a direct connection. A
// value that does not parse fails: "invalid proxy address \"x\": parse x: ...".
Result<std::optional<Url>> proxyFor(const Url& target, const ProxyEnvironment& environment);

// The proxy as the network layer takes it: scheme, user information and host
// with the scheme's default port filled in.
std::string proxyAddress(const Url& proxy);
