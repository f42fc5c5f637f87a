/*
 * Turns the provider's usage and interval headers into a validated record, keeps that record in a
 * small JSON file beside the stored subscription, and answers the page's query from it. On the way
 * in, provider_info parses the headers of a download and store_info serializes the result to disk.
 * On the way out, subscription_usage reads the stored subscription first, because its link is
 * needed to check that the record belongs to it. Parsing is strict in both directions: a damaged
 * part yields no value rather than a partial one, and callers treat that as nothing known. No
 * state is held in memory between calls.
 */
#include "subscription/usage.h"

#include "base/ascii.h"
#include "base/json.h"
#include "base/private_file.h"
#include "base/read_file.h"
#include "base/sodium.h"
#include "subscription/store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace subscription {

namespace {

constexpr std::string_view INFO_FILE_NAME = "subscription-info.json";
constexpr std::uint64_t INFO_VERSION = 1;

std::string_view trim_blanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks only must stop here: substr with npos as its start would throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(
        a, b, [](char x, char y) { return base::ascii::to_lower(x) == base::ascii::to_lower(y); });
}

// Plain decimal digits only: no sign, no point, no exponent, no blanks.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max)
{
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    // The digit check above rules out signs and stray characters, so what can still fail here is a
    // number beyond 64 bits, which from_chars reports as an error instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Ties the file to one link without keeping a second copy of the link: the
// link is the user's secret, shown nowhere after the import.
std::string link_digest(std::string_view subscription_url)
{
    // The library has to be initialised before the hash below is used.
    base::ensure_sodium();
    // An unkeyed 16-byte hash, written out as 32 lower-case hex digits. Changing its length or
    // form makes every record already on disk look like one of another link.
    std::array<unsigned char, 16> digest {};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(subscription_url.data()),
        subscription_url.size(), nullptr, 0);
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// Reads a non-negative integer member no larger than max. A missing key, a negative number, a
// fraction such as 1.0 and a string all give none, so callers need no type checks of their own.
std::optional<std::uint64_t> bounded(const nlohmann::json& object, const char* key, std::uint64_t max)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned())
        return std::nullopt;
    const auto value = found->get<std::uint64_t>();
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<SubscriptionUsage> parse_usage_record(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto upload = bounded(value, "upload", MAX_USAGE_NUMBER);
    auto download = bounded(value, "download", MAX_USAGE_NUMBER);
    auto total = bounded(value, "total", MAX_USAGE_NUMBER);
    if (!upload || !download || !total)
        return std::nullopt;
    SubscriptionUsage usage { *upload, *download, *total, std::nullopt };
    // A missing or null expiry both mean no expiry. Zero is refused, since parse_userinfo turns a
    // zero expiry into none before anything is stored.
    if (auto expire = value.find("expire"); expire != value.end() && !expire->is_null()) {
        usage.expire = bounded(value, "expire", MAX_USAGE_NUMBER);
        if (!usage.expire || *usage.expire == 0)
            return std::nullopt;
    }
    return usage;
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::optional<SubscriptionUsage> parse_userinfo(std::string_view header)
{
    if (header.size() > MAX_USERINFO_BYTES)
        return std::nullopt;
    std::optional<std::uint64_t> upload, download, total, expire;
    struct Known {
        std::string_view name;
        std::optional<std::uint64_t>* value;
    };
    // The table is constant but points at the four locals above, so a match found by name writes
    // straight into its variable.
    const std::array<Known, 4> known { { { "upload", &upload }, { "download", &download }, { "total", &total },
        { "expire", &expire } } };

    bool any = false;
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view member = trim_blanks(header.substr(0, end));
        // Without a further ";" the rest becomes empty, which ends the loop. The header shrinks
        // before any continue below, so a skipped member cannot be visited again.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        // "a=1;;b=2" and a closing ";" are common enough and say nothing.
        if (member.empty())
            continue;
        const auto equals = member.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = trim_blanks(member.substr(0, equals));
        const std::string_view value = trim_blanks(member.substr(equals + 1));
        if (name.empty())
            return std::nullopt;
        auto slot = std::ranges::find_if(known, [&](const Known& k) { return equals_ignoring_case(k.name, name); });
        if (slot == known.end())
            continue;
        // Two different values for one member leave no way to tell which is meant.
        if (slot->value->has_value())
            return std::nullopt;
        *slot->value = decimal(value, MAX_USAGE_NUMBER);
        if (!slot->value->has_value())
            return std::nullopt;
        any = true;
    }
    // A header made up solely of unknown members would otherwise pass for a real report of zero
    // traffic.
    if (!any)
        return std::nullopt;

    SubscriptionUsage usage;
    usage.upload = upload.value_or(0);
    usage.download = download.value_or(0);
    usage.total = total.value_or(0);
    if (expire && *expire != 0)
        usage.expire = *expire;
    return usage;
}

std::uint64_t parse_update_interval(std::optional<std::string_view> header)
{
    if (!header)
        return DEFAULT_UPDATE_INTERVAL_HOURS;
    const std::string_view text = trim_blanks(*header);
    // Any number of digits is a number; only its size is brought into range.
    if (text.empty() || text.size() > 32 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return DEFAULT_UPDATE_INTERVAL_HOURS;
    // In text that passed the check above, decimal fails only for a number that is too large, so
    // the fallback is the maximum: "12" gives 12, "500" gives 168, and so does a 25-digit number
    // that overflows 64 bits.
    return decimal(text, MAX_UPDATE_INTERVAL_HOURS).value_or(MAX_UPDATE_INTERVAL_HOURS);
}

std::chrono::seconds refresh_interval(std::uint64_t hours, std::chrono::seconds floor)
{
    constexpr std::chrono::seconds longest = std::chrono::hours(MAX_UPDATE_INTERVAL_HOURS);
    // Hours are capped before the conversion to seconds, so a huge count cannot overflow it.
    const std::chrono::seconds asked = std::chrono::hours(std::min(hours, MAX_UPDATE_INTERVAL_HOURS));
    // std::clamp requires its lower bound not to exceed the upper, hence the floor is itself
    // limited to a week. With a floor of 3600 seconds, 0 hours gives 3600, 24 gives 86400 and 500
    // gives 604800.
    return std::clamp(asked, std::min(floor, longest), longest);
}

std::string serialize_info(const ProviderInfo& info, std::string_view subscription_url)
{
    nlohmann::json record = nlohmann::json::object();
    record["version"] = INFO_VERSION;
    record["subscription"] = link_digest(subscription_url);
    record["fetched_at"] = info.fetched_at;
    record["update_interval_hours"] = info.update_interval_hours;
    if (info.usage) {
        nlohmann::json usage = nlohmann::json::object();
        usage["upload"] = info.usage->upload;
        usage["download"] = info.usage->download;
        usage["total"] = info.usage->total;
        usage["expire"] = info.usage->expire ? nlohmann::json(*info.usage->expire) : nlohmann::json(nullptr);
        record["usage"] = std::move(usage);
    } else {
        record["usage"] = nullptr;
    }
    return base::dump_json_lossy(record) + "\n";
}

std::optional<ProviderInfo> parse_info(std::string_view text, std::string_view subscription_url)
{
    // Text that does not parse becomes a JSON null, which the object check below rejects along
    // with arrays and plain values.
    const nlohmann::json record = base::parse_json(text).value_or(nullptr);
    if (!record.is_object())
        return std::nullopt;
    // A missing or mistyped version gives none, which also compares unequal to the expected
    // number.
    if (bounded(record, "version", INFO_VERSION) != INFO_VERSION)
        return std::nullopt;
    auto digest = record.find("subscription");
    if (digest == record.end() || !digest->is_string() || *digest != link_digest(subscription_url))
        return std::nullopt;

    ProviderInfo info;
    auto fetched = record.find("fetched_at");
    // Signed, unlike the other numbers, because fetched_at is a signed time; bounded would refuse
    // a negative one.
    if (fetched == record.end() || !fetched->is_number_integer())
        return std::nullopt;
    info.fetched_at = fetched->get<std::int64_t>();
    auto hours = bounded(record, "update_interval_hours", MAX_UPDATE_INTERVAL_HOURS);
    if (!hours)
        return std::nullopt;
    info.update_interval_hours = *hours;
    auto usage = record.find("usage");
    // The writer puts null here when no usable header came, so an absent key marks a foreign or
    // damaged record, while null is a valid answer.
    if (usage == record.end())
        return std::nullopt;
    if (!usage->is_null()) {
        info.usage = parse_usage_record(*usage);
        if (!info.usage)
            return std::nullopt;
    }
    return info;
}

base::Result<std::filesystem::path> info_path(const platform::AppHandle& app)
{
    auto subscription_file = TRY(storage_path(app));
    return subscription_file.parent_path() / INFO_FILE_NAME;
}

void store_info(const platform::AppHandle& app, const ProviderInfo& info, std::string_view subscription_url)
{
    auto path = info_path(app);
    if (!path)
        return;
    if (base::write_private_file(*path, serialize_info(info, subscription_url)))
        return;
    // Information about an earlier download must not pass for this one's.
    std::error_code ignored;
    // The error_code overload reports failure without throwing, and a file that does not exist is
    // no error to it.
    std::filesystem::remove(*path, ignored);
}

std::optional<ProviderInfo> read_info(const platform::AppHandle& app, std::string_view subscription_url)
{
    auto path = info_path(app);
    if (!path)
        return std::nullopt;
    auto text = base::read_whole_file(*path);
    if (!text)
        return std::nullopt;
    return parse_info(*text, subscription_url);
}

platform::OrderedJson subscription_usage(const platform::AppHandle& app)
{
    auto stored = read_stored(app);
    // Both a failed read and an empty store answer null, so the page is not told which of them
    // happened.
    if (!stored || !*stored)
        return nullptr;
    // The subscription and its record are two separate files read one after the other. If an
    // import changes the link in between, the digest check in parse_info yields none instead of
    // mixing the two.
    auto info = read_info(app, (*stored)->subscription_url);
    if (!info)
        return nullptr;

    platform::OrderedJson answer = platform::OrderedJson::object();
    if (info->usage) {
        platform::OrderedJson usage = platform::OrderedJson::object();
        usage["upload"] = info->usage->upload;
        usage["download"] = info->usage->download;
        usage["total"] = info->usage->total;
        usage["expire"] = info->usage->expire ? platform::OrderedJson(*info->usage->expire) : nullptr;
        answer["usage"] = std::move(usage);
    } else {
        answer["usage"] = nullptr;
    }
    answer["refreshedAt"] = info->fetched_at;
    answer["refreshIntervalSeconds"]
        = refresh_interval(info->update_interval_hours, app.settings().subscription_refresh_floor).count();
    return answer;
}

ProviderInfo provider_info(const Download& download)
{
    ProviderInfo info;
    // Without the header, or with an unusable one, usage stays none while the interval and the
    // time are still recorded.
    if (download.userinfo)
        info.usage = parse_userinfo(*download.userinfo);
    info.update_interval_hours = parse_update_interval(download.update_interval);
    info.fetched_at = now_seconds();
    return info;
}

} // namespace subscription
