// Which redirect answers the exchange follows, and what a follow-up carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/url.h"

// At most this many requests in one chain, the first included.
inline constexpr int kMaxRequestsPerChain = 10;

// The method of the follow-up when an answer with this status to a request with
// this method is followed: GET follows 301, 302, 303 and 307; PUT follows only
// 302 and 303, as a GET without body; DELETE follows nothing.
std::optional<std::string_view> followUpMethod(std::string_view method, long status);

// The Referer of a follow-up: the previous URL without user information or
// fragment; empty when the step goes from https to http.
std::string refererFor(const Url& previous, const Url& next);
