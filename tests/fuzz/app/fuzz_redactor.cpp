#include "app/redact.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Secrets, then a zero byte, then any text (a journal record's, say). The
// secrets are spelled from letters, digits, "." and "-" and are at least six
// bytes long, so each is hidden wherever it occurs and none can be spelled
// by what stands in for another; whatever the text and however the secrets
// overlap, none of them is left in the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr std::string_view alphabet = "abcdefghij0123456789.-";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view head = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    app::Redactor redactor;
    std::vector<std::string> secrets;
    std::string secret;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i == head.size() || head[i] == '\n') {
            if (secret.size() >= 6) {
                redactor.add_secret(secret);
                secrets.push_back(secret);
            }
            secret.clear();
        } else {
            secret.push_back(alphabet[static_cast<unsigned char>(head[i]) % alphabet.size()]);
        }
    }

    const std::string answer = redactor.apply(text);
    for (const std::string& known : secrets)
        if (answer.find(known) != std::string::npos)
            std::abort();
    return 0;
}
