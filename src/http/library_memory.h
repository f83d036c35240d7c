// The network libraries' memory, watched for a refusal. libcurl and OpenSSL
// report a refused allocation as whatever then failed (a handshake, a
// certificate's check, a receive), sometimes much later: a refusal while OpenSSL
// starts can surface as a certificate signed with a digest "too weak". And not
// every path recovers: one left libcurl polling a connection that OpenSSL no
// longer read. Once either library has been refused memory, a request ends at its
// next tick, and its cause is the true one.
#pragma once

#include <curl/curl.h>

// Routes OpenSSL's allocations through the watch. Must run before OpenSSL's first
// allocation: OpenSSL refuses the change after it, and allocates on its own.
void watchOpenSslMemory();

// curl_global_init, with libcurl's allocations routed through the watch.
CURLcode startCurlWatched(long flags);

// Whether either library has been refused an allocation in this process.
bool librariesRefusedMemory();
