// Writes two different records over one stored file, alternately, until it is
// killed. The crash test kills it at random moments.

#include "subscription/store.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path path = argv[1];
    subscription::StoredSubscription records[2];
    for (int i = 0; i < 2; ++i) {
        records[i].subscription_url = "https://sub.example.com/" + std::string(i ? "b" : "a");
        records[i].selected_server_id = "server-1";
        for (int n = 1; n <= 64; ++n) {
            records[i].servers.push_back({ "server-" + std::to_string(n), "Сервер " + std::to_string(n), "Hysteria2",
                { { "type", "hysteria2" }, { "server", "h" + std::to_string(n) + ".example" } } });
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned long round = 0;; ++round) {
        if (!subscription::write_stored_file(path, records[round % 2]))
            return 1;
    }
}
