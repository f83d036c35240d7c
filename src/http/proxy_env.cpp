/*
 * Decides from the environment whether a request goes through a proxy and which one, then turns
 * the proxy into the address the network layer takes. The variables are read into a
 * ProxyEnvironment once per process. proxyFor picks a value by the target's scheme, skips loopback
 * hosts and hosts matched by the no-proxy list, and only then parses the value. Under CGI, the
 * upper-case HTTP_PROXY is only recorded so that a request that would have used it fails with an
 * explanation.
 */
#include "http/proxy_env.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "http/url_escape.h"
#include "text/quote.h"
#include "text/string_tools.h"

namespace {

std::string firstSet(EnvironmentLookup variable, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = variable(name);
    // A variable that is set but empty counts as unset, so the next name in the list is tried.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// An IP address as 16 bytes (IPv4 mapped into IPv6), or nothing.
std::optional<std::array<unsigned char, 16>> parseIp(std::string_view text) {
  // inet_pton needs a NUL-terminated string, so the view is copied.
  const std::string address(text);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) return bytes;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1) return std::nullopt;
  bytes[10] = bytes[11] = 0xFF;
  std::memcpy(bytes.data() + 12, &v4, 4);
  return bytes;
}

bool isIpv4(const std::array<unsigned char, 16>& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool isLoopbackIp(const std::array<unsigned char, 16>& ip) {
  if (isIpv4(ip)) return ip[12] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kLoopback6;
}

bool prefixMatches(const std::array<unsigned char, 16>& ip,
                   const std::array<unsigned char, 16>& network, unsigned bits) {
  for (unsigned i = 0; i < 16 && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned take = bits >= 8 ? 8 : bits;
    // 0xFF00 shifted right by take leaves the top take bits set in the low byte: take 3 gives 0xE0
    // and take 8 gives 0xFF. For bits 12 the first byte is compared whole and the second under
    // 0xF0.
    const auto mask = static_cast<unsigned char>(0xFF00u >> take);
    if ((ip[i] & mask) != (network[i] & mask)) return false;
  }
  return true;
}

// "10.0.0.0/8" or "fd00::/8" against an address.
bool cidrMatches(std::string_view entry, const std::optional<std::array<unsigned char, 16>>& ip) {
  const std::size_t slash = entry.find('/');
  auto network = parseIp(entry.substr(0, slash));
  if (!ip || !network) return false;
  const std::string_view bitsText = entry.substr(slash + 1);
  // At most three digits, so bits cannot overflow before the range check.
  if (bitsText.empty() || bitsText.size() > 3) return false;
  unsigned bits = 0;
  for (const char c : bitsText) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  const bool v4 = isIpv4(*network);
  if (v4 != isIpv4(*ip) || bits > (v4 ? 32u : 128u)) return false;
  return prefixMatches(*ip, *network, v4 ? bits + 96 : bits);
}

// Splits "host:port" or "[v6]:port" of a no-proxy entry.
std::pair<std::string_view, std::string_view> splitEntry(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    // Without a closing bracket the whole entry is the host, so it can only match as a name.
    if (close == std::string_view::npos) return {entry, {}};
    const std::string_view rest = entry.substr(close + 1);
    return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : rest};
  }
  const std::size_t colon = entry.rfind(':');
  // More than one colon without brackets is a bare IPv6 address, so "fd00::1" is all host with no
  // port.
  if (colon == std::string_view::npos || entry.find(':') != colon) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// True when the no-proxy list names this host (and port, when the entry has one).
bool bypassesProxy(std::string_view noProxy, const std::string& host, std::string_view port) {
  // Only a list that is exactly "*" bypasses every host; a "*" among other entries is compared as
  // a name.
  if (trimmed(noProxy) == "*") return true;
  const auto ip = parseIp(host);
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    const std::string entry = lowerCase(trimmed(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    // A CIDR entry matches only when the host is itself an IP literal, because ip is empty for
    // names.
    if (entry.find('/') != std::string::npos) {
      if (cidrMatches(entry, ip)) return true;
      continue;
    }
    auto [entryHost, entryPort] = splitEntry(entry);
    // An entry with a port matches only that port: "example.com:8080" skips a target on 443.
    if (!entryPort.empty() && entryPort != port) continue;
    // An IP entry matches only the same address, never names under it.
    if (auto entryIp = parseIp(entryHost)) {
      if (ip && *ip == *entryIp) return true;
      continue;
    }
    // "example.com", ".example.com" and "*.example.com" all name the domain
    // and every name below it.
    if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
    if (entryHost.starts_with('.')) entryHost.remove_prefix(1);
    // An entry of "." or "*." names nothing.
    if (entryHost.empty()) continue;
    if (host == entryHost) return true;
    // The suffix must start at a label boundary, so "example.com" covers "a.example.com" but not
    // "badexample.com".
    if (host.size() > entryHost.size() && host.ends_with(entryHost) &&
        host[host.size() - entryHost.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool isProxyScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// The value as messages show it: a value without a scheme is an authority,
// whose password is masked as in a URL.
std::string shownProxy(const std::string& value) {
  if (value.find("//") != std::string::npos) return maskPassword(value);
  // Prefixing "//" makes the password be masked as in a URL authority, and the prefix is stripped
  // again afterwards.
  return maskPassword("//" + value).substr(2);
}

Result<Url> parseProxy(const std::string& value) {
  auto proxy = parseUrl(value);
  if ((!proxy || !isProxyScheme(proxy->scheme)) && value.find("://") == std::string::npos) {
    // "proxy.example:3128" and the like name an HTTP proxy without its scheme,
    // and the reason that one fails to parse masks its password.
    auto withScheme = parseUrl("http://" + value);
    if (withScheme || !proxy) proxy = std::move(withScheme);
  }
  if (!proxy) {
    return Error{"invalid proxy address " + quoteText(shownProxy(value)) + ": " +
                 proxy.error().message};
  }
  if (!isProxyScheme(proxy->scheme)) {
    return Error{"invalid proxy address " + quoteText(shownProxy(value)) +
                 ": unsupported proxy scheme " + quoteText(proxy->scheme)};
  }
  return proxy;
}

}  // namespace

ProxyEnvironment proxyEnvironment(EnvironmentLookup variable) {
  // A REQUEST_METHOD that is present but empty still counts as CGI; HTTPS_PROXY is read in upper
  // case even then.
  const bool cgi = variable("REQUEST_METHOD") != nullptr;
  ProxyEnvironment environment{
      .httpProxy = cgi ? firstSet(variable, {"http_proxy"})
                       : firstSet(variable, {"HTTP_PROXY", "http_proxy"}),
      .httpsProxy = firstSet(variable, {"HTTPS_PROXY", "https_proxy"}),
      .noProxy = firstSet(variable, {"NO_PROXY", "no_proxy"}),
      .refusedHttpProxy = cgi ? firstSet(variable, {"HTTP_PROXY"}) : std::string(),
  };
  return environment;
}

const ProxyEnvironment& processProxyEnvironment() {
  // Read once, so later changes to the environment are not seen.
  static const ProxyEnvironment kEnvironment =
      proxyEnvironment([](const char* name) -> const char* { return std::getenv(name); });
  return kEnvironment;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = lowerCase(host);
  // A trailing dot, as in "localhost.", is dropped before comparing.
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // inet_aton reads every old form of an IPv4 address, as the network layer does.
  in_addr v4{};
  // inet_aton also reads short and hexadecimal forms such as "127.1"; the address is loopback when
  // its first octet is 127.
  if (inet_aton(name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  const auto ip = parseIp(name);
  return ip && isLoopbackIp(*ip);
}

Result<std::optional<Url>> proxyFor(const Url& target, const ProxyEnvironment& environment) {
  const std::string* value = nullptr;
  // https falls back to the HTTP proxy when no HTTPS proxy is set; any other scheme never uses a
  // proxy.
  if (target.scheme == "https" && !environment.httpsProxy.empty()) {
    value = &environment.httpsProxy;
  } else if (target.scheme == "https" || target.scheme == "http") {
    value = &environment.httpProxy;
  }
  const bool refused =
      value == &environment.httpProxy && value->empty() && !environment.refusedHttpProxy.empty();
  if (value == nullptr || (value->empty() && !refused)) return std::optional<Url>();

  const std::string host = lowerCase(target.hostName());
  if (isLoopbackHost(host)) return std::optional<Url>();
  if (bypassesProxy(environment.noProxy, host, target.portOrDefault())) return std::optional<Url>();
  // This comes after the loopback and no-proxy checks, so hosts that would not use a proxy still
  // succeed.
  if (refused) {
    return Error{
        "HTTP_PROXY is not used where REQUEST_METHOD is set: under CGI a client's Proxy "
        "header sets it"};
  }

  auto proxy = parseProxy(*value);
  if (!proxy) return proxy.error();
  return std::optional<Url>(std::move(*proxy));
}

std::string proxyAddress(const Url& proxy) {
  // User and password are escaped again for the URL, and the password is added only when one was
  // given.
  std::string address = proxy.scheme + "://";
  if (proxy.hasUser) {
    address.append(escapeUrlPart(proxy.user, UrlPart::kUserPassword));
    if (proxy.hasPassword) {
      address.append(":").append(escapeUrlPart(proxy.password, UrlPart::kUserPassword));
    }
    address.append("@");
  }
  return address.append(proxy.hostAndPort());
}
