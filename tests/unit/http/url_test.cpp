#include "http/url.h"

#include <gtest/gtest.h>

namespace {

Url parsed(std::string_view text) {
  auto url = parseUrl(text);
  EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error().message);
  return url.ok() ? *url : Url{};
}

}  // namespace

TEST(UrlParse, SplitsTheParts) {
  const Url url = parsed("HTTP://user:pa%20ss@Example.com:8080/base/b/k?list&x=1#frag");
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.user, "user");
  EXPECT_EQ(url.password, "pa ss");
  EXPECT_EQ(url.host, "Example.com:8080");
  EXPECT_EQ(url.hostName(), "Example.com");
  EXPECT_EQ(url.port(), "8080");
  EXPECT_EQ(url.path, "/base/b/k");
  EXPECT_EQ(url.rawQuery, "list&x=1");
  EXPECT_EQ(url.fragment, "frag");

  const Url v6 = parsed("https://[fe80::1%25eth0]:9000/b");
  EXPECT_EQ(v6.hostName(), "fe80::1%eth0");
  EXPECT_EQ(v6.port(), "9000");
}

TEST(UrlParse, RejectsWithTheReason) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"http://h/b/%zz", R"(parse http://h/b/%zz: invalid URL escape "%zz")"},
      {"http://h/b/k%4", R"(parse http://h/b/k%4: invalid URL escape "%4")"},
      {"http://h/b/k%", R"(parse http://h/b/k%: invalid URL escape "%")"},
      {"http://h/b#%zz", R"(parse http://h/b#%zz: invalid URL escape "%zz")"},
      {"http://exa mple/b/k", R"(parse http://exa mple/b/k: invalid character " " in host name)"},
      {"http://h:80x/b", R"(parse http://h:80x/b: invalid port ":80x" after host)"},
      {"http://[::1/b", R"(parse http://[::1/b: missing ']' in host)"},
      {"http://h%41/b", R"(parse http://h%41/b: invalid URL escape "%41")"},
      {"http://a b@h/b", R"(parse http://a b@h/b: invalid userinfo)"},
      {"://h/b", R"(parse ://h/b: missing protocol scheme)"},
      {"1b:c/k", R"(parse 1b:c/k: first path segment in URL cannot contain colon)"},
      // What the line echoes can neither reach the terminal raw nor show a password.
      {"http://h/b/k\n\x1b[2J", "parse http://h/b/k%0A%1B[2J: invalid control character in URL"},
      {"http://u:Pw9Secret@[::1/b", R"(parse http://u:***@[::1/b: missing ']' in host)"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error().message, c.error);
  }
}

TEST(UrlMaskPassword, MasksBetweenTheFirstColonAfterTheSlashesAndTheLastAt) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://u:Pw9Secret@[::1/", "http://u:***@[::1/"},
      {"http://pu:PxSecret9@[::1", "http://pu:***@[::1"},
      {"http://u:p@ss:w@rd@h:80/b?q#f", "http://u:***@h:80/b?q#f"},  // first ':', last '@'
      {"http://u:@h/", "http://u:***@h/"},
      {"u:secret@proxy.example:3128", "u:secret@proxy.example:3128"},  // no "//": not a URL form
      {"//u:p@h", "//u:***@h"},
      {"http://u@h:80/", "http://u@h:80/"},  // no password: ':' after the '@'
      // A password may hold what would end an authority.
      {"http://u:SE/CR?E#T@h:1/", "http://u:***@h:1/"},
      {"http://u:p@h/x//v:w@z", "http://u:***@z"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(maskPassword(text), masked) << text;
}

TEST(UrlParse, AFailureShowsNoPieceOfThePasswordAndTheResourceAsItIs) {
  const struct {
    std::string_view endpoint;
    std::string_view resource;
    std::string_view error;
  } cases[] = {
      {"http://u:SECRET/pw@127.0.0.1:1/", "b/k",
       R"(parse http://u:***@127.0.0.1:1/b/k: invalid port ":***" after host)"},
      {"http://u:SE?pw@127.0.0.1:1/", "b/k",
       R"(parse http://u:***@127.0.0.1:1/b/k: invalid port ":***" after host)"},
      {"http://u:S%zz@127.0.0.1:1/", "b/k",
       R"(parse http://u:***@127.0.0.1:1/b/k: invalid URL escape "***")"},
      {"http://u:SE#CR@127.0.0.1:1/", "b/k",
       R"(parse http://u:***@127.0.0.1:1/b/k: invalid port ":***" after host)"},
      // What the masked text shows stays quoted.
      {"http://u:pw@h:80x/", "b/k",
       R"(parse http://u:***@h:80x/b/k: invalid port ":80x" after host)"},
      // A key is never masked, whatever it holds.
      {"http://h:9000/%zz/", "a:b@c", R"(parse http://h:9000/%zz/a:b@c: invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.endpoint) + std::string(c.resource);
    auto url = parseUrl(text, c.endpoint.size());
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.error().message, c.error);
  }
}

TEST(UrlParse, RequestTargetKeepsThePathAsWritten) {
  const struct {
    std::string_view text;
    std::string_view target;
  } cases[] = {
      {"http://h", "/"},
      {"http://h/", "/"},
      {"http://h/base/b/k", "/base/b/k"},
      {"http://h/b/a b", "/b/a%20b"},              // blank escaped
      {"http://h/b/caf\xc3\xa9", "/b/caf%C3%A9"},  // bytes beyond ASCII escaped
      {"http://h/b/a/../c/./d", "/b/a/../c/./d"},  // dot segments stay
      {"http://h/b/a%2Fb", "/b/a%2Fb"},            // a valid escape stays
      {"http://h/b/a%20b", "/b/a%20b"},
      {"http://h/b/k+$&,;=:@!*'()[]", "/b/k+$&,;=:@!*'()[]"},  // allowed as written
      {"http://h/b/a b%2Fc", "/b/a%20b%2Fc"},                  // re-escaped where needed
      {"http://h/b/k\"<>", "/b/k%22%3C%3E"},
      {"http://h/b/k?", "/b/k?"},
      {"http://h/b/k?x=a b&y=\xc3\xa9", "/b/k?x=a%20b&y=%C3%A9"},
      {"http://h/b/k#ignored", "/b/k"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).requestTarget(), c.target) << c.text;
}

TEST(UrlParse, WritesItselfBack) {
  const struct {
    std::string_view text;
    std::string_view full;
    std::string_view masked;
    std::string_view referer;
  } cases[] = {
      {"http://h:9000/b/a b", "http://h:9000/b/a%20b", "http://h:9000/b/a%20b",
       "http://h:9000/b/a%20b"},
      {"https://u:secret@h/b/k#top", "https://u:secret@h/b/k#top", "https://u:***@h/b/k#top",
       "https://h/b/k"},
      {"b/k", "b/k", "b/k", "b/k"},
      {"", "", "", ""},
      {"localhost:9000/b/k", "localhost:9000/b/k", "localhost:9000/b/k", "localhost:9000/b/k"},
      {"http:/b/k", "http:/b/k", "http:/b/k", "http:/b/k"},
      {"http:///b/k", "http:///b/k", "http:///b/k", "http:///b/k"},
  };
  for (const auto& c : cases) {
    const Url url = parsed(c.text);
    EXPECT_EQ(url.toString(), c.full) << c.text;
    EXPECT_EQ(url.toString(Url::Form::kMaskedPassword), c.masked) << c.text;
    EXPECT_EQ(url.toString(Url::Form::kReferer), c.referer) << c.text;
  }
}

TEST(UrlResolve, FollowsTheReferenceRules) {
  const Url base = parsed("http://u:p@h:1/a/b/c?q#f");
  const struct {
    std::string_view reference;
    std::string_view resolved;
  } cases[] = {
      {"d", "http://u:p@h:1/a/b/d"},
      {"../d", "http://u:p@h:1/a/d"},
      {"../../../../d", "http://u:p@h:1/d"},
      {"./", "http://u:p@h:1/a/b/"},
      {"/x/./y/../z", "http://u:p@h:1/x/z"},
      {"?r", "http://u:p@h:1/a/b/c?r"},
      {"", "http://u:p@h:1/a/b/c?q#f"},
      {"//other:2/p", "http://other:2/p"},
      {"https://other/p/../q", "https://other/q"},
      {"d e", "http://u:p@h:1/a/b/d%20e"},
  };
  for (const auto& c : cases) {
    auto url = resolveReference(base, c.reference);
    ASSERT_TRUE(url.ok()) << c.reference;
    EXPECT_EQ(url->toString(), c.resolved) << c.reference;
  }
  auto bad = resolveReference(base, "/x%zz");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, R"(parse /x%zz: invalid URL escape "%zz")");
}
