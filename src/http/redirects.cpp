/*
 * Pure decisions for one redirect step: whether a status is followed, with which method, and the
 * Referer the follow-up carries.
 */
#include "http/redirects.h"

std::optional<std::string_view> followUpMethod(std::string_view method, long status) {
  if (method == "GET" && (status == 301 || status == 302 || status == 303 || status == 307)) {
    return "GET";
  }
  if (method == "PUT" && (status == 302 || status == 303)) return "GET";
  return std::nullopt;
}

std::string refererFor(const Url& previous, const Url& next) {
  // The empty string tells followUpHeaders to leave the Referer out.
  if (previous.scheme == "https" && next.scheme == "http") return {};
  return previous.toString(Url::Form::referer);
}
