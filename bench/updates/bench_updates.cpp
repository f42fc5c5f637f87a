// The two update measurements, one per process so that each starts clean:
//
//   bench_updates verify PACKAGE SIGNATURE PUBKEY
//       reads the package into memory and checks it as download_update does;
//       prints the seconds taken (reading included, as minisign -Vm reads it).
//   bench_updates download URL CA_FILE ours|string
//       downloads URL with receive_package ("ours") or with a plain growing
//       std::string ("string", for comparison); prints the package size and the
//       growth of the process's peak resident memory during the download.

#include "base/base64.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "updates/channel.h"
#include "updates/download.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

// The whole file in one read into a block of its size.
std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

long peak_rss_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The release run.sh signs the package for.
constexpr std::string_view SIGNED_VERSION = "1.0.0";

int verify(const char* package_path, const char* signature_path, const char* pubkey_path)
{
    const auto signature = base::base64_encode(read_file(signature_path), base::Base64Variant::Standard);
    const auto pubkey = base::base64_encode(read_file(pubkey_path), base::Base64Variant::Standard);
    const auto started = std::chrono::steady_clock::now();
    const std::string package = read_file(package_path);
    const auto read = std::chrono::steady_clock::now();
    const auto checked = updates::verify(package, signature, pubkey, SIGNED_VERSION);
    const auto done = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = done - started;
    const std::chrono::duration<double> check_only = done - read;
    if (!checked) {
        std::fprintf(stderr, "verify: %s\n", checked.error().message.c_str());
        return 1;
    }
    std::printf("{\"seconds\": %.6f, \"check_seconds\": %.6f, \"bytes\": %zu}\n", took.count(), check_only.count(),
        package.size());
    return 0;
}

int download(const char* url, const char* ca_file, std::string_view mode)
{
    platform::Settings settings = platform::default_settings();
    settings.ca_file = ca_file;
    platform::http::ClientOptions options;
    options.total_timeout = std::chrono::seconds(300);
    auto client = platform::http::Client::create(options, settings);
    if (!client) {
        std::fprintf(stderr, "client: %s\n", client.error().message.c_str());
        return 1;
    }
    updates::Updates state;
    const long before = peak_rss_kib();
    std::size_t size = 0;
    if (mode == "ours") {
        auto bytes = updates::receive_package(*client, url, updates::MAX_PACKAGE_BYTES, state);
        if (!bytes) {
            std::fprintf(stderr, "download: %s\n", bytes.error().message.c_str());
            return 1;
        }
        size = bytes->size();
    } else {
        auto body = client->fetch(url, updates::MAX_PACKAGE_BYTES);
        if (!body) {
            std::fprintf(stderr, "download: %s\n", body.error().detail.c_str());
            return 1;
        }
        size = body->size();
    }
    const long growth = (peak_rss_kib() - before) * 1024;
    std::printf("{\"bytes\": %zu, \"peak_growth\": %ld}\n", size, growth);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "verify" && argc == 5)
        return verify(argv[2], argv[3], argv[4]);
    if (command == "download" && argc == 5)
        return download(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: bench_updates verify PACKAGE SIGNATURE PUBKEY | download URL CA_FILE ours|string\n");
    return 2;
}
