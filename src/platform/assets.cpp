#include "platform/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace platform {

namespace {

std::optional<std::string> decompress(std::span<const unsigned char> compressed)
{
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    std::string out;
    const uint8_t* next_in = compressed.data();
    size_t available_in = compressed.size();
    for (;;) {
        uint8_t buffer[64 * 1024];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        auto result
            = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // the stream was cut short
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<ServedAsset> serve_asset(std::string_view request_path)
{
    if (request_path == "/" || request_path.empty())
        request_path = "/index.html";
    for (const auto& asset : embedded_assets()) {
        if (asset.path != request_path)
            continue;
        // A stored asset that does not decompress is a broken build; the page
        // gets a 404 for it rather than half a file.
        auto body = decompress(asset.brotli);
        if (!body)
            return std::nullopt;
        return ServedAsset { std::move(*body), asset.mime };
    }
    return std::nullopt;
}

} // namespace platform
