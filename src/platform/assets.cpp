/*
 * Answers page requests from the embedded table: the path is matched exactly, the body is unpacked
 * anew for each request, and the start page then gets two meta tags with the web domain and the
 * version. An unknown path and a body that does not unpack both give an empty result. Nothing is
 * kept between calls.
 */
#include "platform/assets.h"

#include "platform/identity.h"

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
    // The decoder advances the input pointer and count, so they live outside the loop, while the
    // output buffer starts empty each round.
    for (;;) {
        uint8_t buffer[64 * 1024];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        auto result
            = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is now the unused space: with 1536 of the 65536 bytes left, 64000 are
        // appended.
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

// Text for a double-quoted HTML attribute value.
std::string attribute_text(std::string_view text)
{
    // A single pass, so the ampersands it inserts are not escaped again: a"b becomes a&quot;b.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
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

std::optional<ServedAsset> serve_page_file(std::string_view request_path, const Settings& settings)
{
    auto served = serve_asset(request_path);
    // request_path is still as the caller sent it, so all three spellings of the start page are
    // tested; one left out would lose its meta tags.
    if (!served || (request_path != "/" && request_path != "/index.html" && !request_path.empty()))
        return served;
    const std::string meta = "<meta name=\"tovalk-web-domain\" content=\"" + attribute_text(settings.web_domain)
        + "\" /><meta name=\"tovalk-version\" content=\"" + attribute_text(std::string(VERSION)) + "\" />";
    const auto head_end = served->body.find("</head>");
    // Without a closing head tag the position is npos, which insert() rejects by throwing, so the
    // tags go to the front.
    served->body.insert(head_end == std::string::npos ? 0 : head_end, meta);
    return served;
}

} // namespace platform
