#include "platform/ca_stores.h"

#include <curl/curl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace platform::http {

namespace {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// The verification flags libcurl sets on a store it builds itself.
Store new_store()
{
    Store store(X509_STORE_new());
    if (store)
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return store;
}

// Every certificate and revocation list of a PEM text; null when it holds no
// certificate.
Store store_of_pem(const std::string& pem)
{
    Store store = new_store();
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (!store || !input)
        return nullptr;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(input.get(), nullptr, nullptr, nullptr);
    if (!items)
        return nullptr;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 && X509_STORE_add_cert(store.get(), item->x509) == 1)
            ++certificates;
        if (item->crl)
            X509_STORE_add_crl(store.get(), item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return certificates > 0 ? std::move(store) : nullptr;
}

// libcurl's default bundle file and folder, as it would load them.
Store default_store()
{
    const auto defaults = libcurl_ca_defaults();
    Store store = defaults ? new_store() : nullptr;
    if (!store)
        return nullptr;
    std::error_code error;
    bool loaded = false;
    if (!defaults->file.empty() && std::filesystem::is_regular_file(defaults->file, error))
        loaded = X509_STORE_load_file(store.get(), defaults->file.c_str()) == 1;
    // The folder is looked up by hash during a handshake, not read now.
    if (!defaults->folder.empty() && std::filesystem::is_directory(defaults->folder, error))
        loaded = X509_STORE_load_path(store.get(), defaults->folder.c_str()) == 1 || loaded;
    return loaded ? std::move(store) : nullptr;
}

bool tls_is_openssl()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

struct Stores {
    std::mutex mutex;
    // By bundle text; the empty key is libcurl's default. A store that could
    // not be built is kept as null, so that it is not tried again.
    std::map<std::string, Store, std::less<>> by_bundle; // guarded by mutex
    std::size_t built = 0; // guarded by mutex
};

// Never destroyed: a worker may still start a transfer while the process
// exits, and a connection holds its own reference to the store it uses.
Stores& stores()
{
    static Stores* const all = new Stores;
    return *all;
}

} // namespace

std::optional<CaDefaults> libcurl_ca_defaults()
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
    if (!probe)
        return std::nullopt;
    char* file = nullptr;
    char* folder = nullptr;
    (void)curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
    (void)curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
    return CaDefaults { file ? file : "", folder ? folder : "" };
}

void* shared_ca_store(const std::string* pem)
{
    static const bool openssl = tls_is_openssl();
    if (!openssl)
        return nullptr;
    Stores& all = stores();
    std::lock_guard lock(all.mutex);
    const std::string_view key = pem ? std::string_view(*pem) : std::string_view();
    auto found = all.by_bundle.find(key);
    if (found == all.by_bundle.end()) {
        Store store = pem ? store_of_pem(*pem) : default_store();
        if (store)
            ++all.built;
        found = all.by_bundle.emplace(std::string(key), std::move(store)).first;
    }
    return found->second.get();
}

CURLcode use_shared_ca_store(CURL*, void* ssl_ctx, void* store)
{
    // The context takes its own reference; the store outlives it anyway.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

std::size_t ca_stores_built()
{
    Stores& all = stores();
    std::lock_guard lock(all.mutex);
    return all.built;
}

} // namespace platform::http
