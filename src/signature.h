// The request date and the request signature.
#pragma once

#include <string>
#include <string_view>

// The current local time as "Tue, 05 Mar 2024 09:07:03 +0900".
std::string formatRequestDate();

// Base64 of the MD5 digest of the content (24 characters).
std::string contentDigest(std::string_view content);

// Base64 HMAC-SHA1, keyed with conf.SecretKey, over method, the content digest
// (empty for zero bytes of content), content type, date and resource.
std::string generateSignature(std::string_view method, std::string_view content,
                              std::string_view contentType, std::string_view date,
                              std::string_view resource);
