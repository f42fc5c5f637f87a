#pragma once

// Certificate stores for HTTPS transfers, each parsed once per process and
// shared by every transfer that trusts the same authorities. Parsing a system
// bundle of some 150 authorities costs tens of milliseconds of CPU, and every
// transfer would otherwise pay it again: a node check makes two transfers per
// server, three servers at a time.

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform::http {

// The store of `pem` (a PEM bundle), or of libcurl's default bundle file and
// folder when null. Built on first use and kept for the life of the process;
// null when libcurl's TLS library is not OpenSSL or no store can be built,
// and then the caller lets libcurl load the authorities itself.
void* shared_ca_store(const std::string* pem);

// libcurl's SSL context callback (CURLOPT_SSL_CTX_FUNCTION): hands the store
// given as its data to the connection's context.
CURLcode use_shared_ca_store(CURL* easy, void* ssl_ctx, void* store);

// libcurl's default bundle file and folder, each empty when it has none;
// nothing when libcurl cannot make a handle to ask.
struct CaDefaults {
    std::string file;
    std::string folder;
};
std::optional<CaDefaults> libcurl_ca_defaults();

// How many stores this process has built so far.
std::size_t ca_stores_built();

} // namespace platform::http
