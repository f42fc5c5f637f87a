#include "platform/http.h"

#include "base/ascii.h"
#include "base/read_file.h"
#include "platform/ca_stores.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace platform::http {

namespace {

// The refusal reasons of a redirect chain. They only reach diagnostics; the
// user sees the caller's own message for a request that got no response.
constexpr std::string_view insecure_redirect = "небезопасное перенаправление";
constexpr std::string_view too_many_redirects = "слишком много перенаправлений";

// A server repeating a kept header cannot make the head grow without end.
constexpr std::size_t MAX_KEPT_HEADERS = 16;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl is set up while the program starts, before main and before any
// worker thread exists. Its TLS library registers an exit handler at that
// moment, and exit handlers run in the reverse order of registration: the
// worker pools, created later on first use, therefore join their threads
// before that handler frees the library's state. Set up lazily from a worker,
// the order was the other way round, and the per-thread state of every worker
// that had made a request was never released.
const CURLcode libcurl_started = curl_global_init(CURL_GLOBAL_DEFAULT);

base::Result<void> start_libcurl()
{
    const CURLcode code = libcurl_started;
    if (code != CURLE_OK)
        return base::fail(base::ErrorKind::system, fmt::format("libcurl не запускается: {}", curl_easy_strerror(code)),
            curl_easy_strerror(code));
    return {};
}

base::Result<std::string> read_text_file(const std::filesystem::path& path)
{
    base::Result<std::string> text = base::read_whole_file(path);
    if (!text)
        return base::fail_with(fmt::format("не удалось открыть {}", path.string()), text.error());
    return text;
}

base::Result<std::string> default_ca_bundle_path()
{
    auto defaults = libcurl_ca_defaults();
    if (!defaults)
        return base::fail(base::ErrorKind::system, "libcurl не создаёт соединение");
    return std::move(defaults->file);
}

// The certificate bundle of a client with an extra authority: the system's
// bundle followed by the extra file, handed to libcurl as one blob. libcurl
// has no "add to the default" option; a blob replaces the default file, so
// the default file goes into the blob too.
base::Result<std::shared_ptr<const std::string>> load_ca_bundle(const Settings& settings)
{
    if (!settings.ca_file)
        return std::shared_ptr<const std::string>();
    std::string extra = TRY(read_text_file(*settings.ca_file));
    if (extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return base::fail(base::ErrorKind::damaged, fmt::format("в {} нет сертификатов", settings.ca_file->string()));

    auto bundle = std::make_shared<std::string>();
    std::string system_path = TRY(default_ca_bundle_path());
    // A system without a default bundle file still has libcurl's certificate
    // directory; only the extra authorities go into the blob then.
    if (!system_path.empty()) {
        if (auto system = read_text_file(system_path)) {
            *bundle = std::move(*system);
            *bundle += '\n';
        }
    }
    *bundle += extra;
    return std::shared_ptr<const std::string>(std::move(bundle));
}

// Parses `text` with libcurl's URL API, resolved against `base` when one is
// given; null when it is not a URL.
UrlHandle parse_url(const std::string& text, const std::string* base = nullptr)
{
    UrlHandle url(curl_url());
    if (!url)
        return nullptr;
    if (base && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
        return nullptr;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), base ? CURLU_URLENCODE : 0) != CURLUE_OK)
        return nullptr;
    return url;
}

std::optional<std::string> url_part(const UrlHandle& url, CURLUPart part)
{
    char* text = nullptr;
    if (!url || curl_url_get(url.get(), part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

base::Result<void> check_proxy(const Proxy& proxy)
{
    const auto scheme = url_part(parse_url(proxy.url), CURLUPART_SCHEME);
    if (!scheme)
        return base::fail(base::ErrorKind::damaged, fmt::format("некорректный адрес прокси {}", proxy.url));
    if (*scheme != "http")
        return base::fail(base::ErrorKind::unsupported, fmt::format("прокси должен быть HTTP: {}", proxy.url));
    return {};
}

Failure send_failure(std::string detail)
{
    return Failure { FailureKind::Send, std::move(detail), 0 };
}

// The value of a header line "Name: value" when its name is `name` (given in
// lower case), without surrounding blanks.
std::optional<std::string> header_value(std::string_view line, std::string_view name)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon != name.size())
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        if (base::ascii::to_lower(c) != name[i])
            return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos)
        return std::string();
    return std::string(value.substr(first, last - first + 1));
}

// A Location resolved against the URL that answered with it; empty when it
// does not make a URL.
std::string resolve(const std::string& base, const std::string& location)
{
    return url_part(parse_url(location, &base), CURLUPART_URL).value_or(std::string());
}

bool is_redirect_status(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop of a request ended with.
struct Hop {
    enum class End { Done, Redirect, Stopped, Failed };
    End end = End::Done;
    Head head;
    std::string next_url;
    Failure failure { FailureKind::Send, {}, 0 };
};

// The state shared with libcurl's callbacks during one hop.
struct Transfer {
    CURL* easy = nullptr;
    const Receiver* receiver = nullptr;
    const std::vector<std::string>* kept_names = nullptr;
    bool may_redirect = false;
    const std::string* url = nullptr;
    // The Location header of the response being read, as sent.
    std::string location;
    // The kept headers of the response being read.
    std::vector<std::pair<std::string, std::string>> kept;
    bool head_delivered = false;
    // Set when a callback ended the transfer on purpose; libcurl then reports
    // a write error that is not one.
    std::optional<Hop> ended;
    Head head;
};

// Runs a receiver's callback without letting an exception cross libcurl.
template <class Call> Outcome<Next> guarded(Call&& call)
{
    try {
        return call();
    } catch (const std::exception& error) {
        return std::unexpected(Failure { FailureKind::Interrupted, error.what(), 0 });
    } catch (...) {
        return std::unexpected(Failure { FailureKind::Interrupted, "неизвестная ошибка", 0 });
    }
}

// Ends the transfer from inside a callback with the given outcome.
bool stop_with(Transfer& transfer, const Outcome<Next>& next)
{
    if (!next) {
        Hop hop;
        hop.end = Hop::End::Failed;
        hop.failure = next.error();
        transfer.ended = std::move(hop);
        return true;
    }
    if (*next == Next::Stop) {
        Hop hop;
        hop.end = Hop::End::Stopped;
        hop.head = transfer.head;
        transfer.ended = std::move(hop);
        return true;
    }
    return false;
}

// Called when the blank line after a response's headers arrives. Returns
// false when the transfer must end here.
bool finish_head(Transfer& transfer)
{
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers (100 Continue and the like) are followed by the real one.
    if (status < 200)
        return true;

    if (transfer.may_redirect && is_redirect_status(status) && !transfer.location.empty()) {
        Hop hop;
        hop.end = Hop::End::Redirect;
        hop.next_url = resolve(*transfer.url, transfer.location);
        if (hop.next_url.empty()) {
            hop.end = Hop::End::Failed;
            hop.failure = send_failure(fmt::format("некорректное перенаправление на {}", transfer.location));
        }
        transfer.ended = std::move(hop);
        return false;
    }

    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.head.status = static_cast<int>(status);
    transfer.head.content_length
        = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    transfer.head.headers = std::move(transfer.kept);
    transfer.head_delivered = true;
    if (!transfer.receiver->on_head)
        return true;
    return !stop_with(transfer, guarded([&] { return transfer.receiver->on_head(transfer.head); }));
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Trailers of a chunked body come through here too; the head is long done.
    if (transfer.head_delivered)
        return length;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n")
        return finish_head(transfer) ? length : 0;
    if (line.starts_with("HTTP/")) {
        transfer.location.clear();
        transfer.kept.clear();
    } else if (auto value = header_value(line, "location")) {
        transfer.location = *value;
    } else {
        for (const std::string& name : *transfer.kept_names) {
            if (transfer.kept.size() >= MAX_KEPT_HEADERS)
                break;
            if (auto kept = header_value(line, name)) {
                transfer.kept.emplace_back(name, std::move(*kept));
                break;
            }
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.head_delivered && !finish_head(transfer))
        return 0;
    if (transfer.ended)
        return 0;
    if (!transfer.receiver->on_chunk || length == 0)
        return length;
    const std::span<const char> chunk(data, length);
    if (stop_with(transfer, guarded([&] { return transfer.receiver->on_chunk(chunk); })))
        return 0;
    return length;
}

} // namespace

Client::Client(ClientOptions options, std::shared_ptr<const std::string> ca_bundle)
    : m_options(std::move(options))
    , m_ca_bundle(std::move(ca_bundle))
{
}

base::Result<Client> Client::create(ClientOptions options, const Settings& settings)
{
    TRY(start_libcurl());
    if (options.connect_timeout.count() <= 0 || options.total_timeout.count() <= 0)
        return base::fail(base::ErrorKind::internal, "время ожидания должно быть положительным");
    if (options.redirects.max_urls < 1)
        return base::fail(base::ErrorKind::internal, "цепочка перенаправлений должна допускать хотя бы один адрес");
    if (options.proxy)
        TRY(check_proxy(*options.proxy));
    auto bundle = TRY(load_ca_bundle(settings));
    return Client(std::move(options), std::move(bundle));
}

namespace {

// One hop of a request: where it goes, with what, and who reads the answer.
struct HopRequest {
    const ClientOptions& options;
    // The authorities to trust; none for the system's own.
    const std::string* ca_pem = nullptr;
    const std::string& url;
    // What is left of the whole request's time.
    std::chrono::milliseconds remaining;
    const Receiver& receiver;
    bool may_redirect = false;
};

// Sets up one hop. Returns libcurl's text when an option is refused.
base::Result<void> configure(CURL* easy, const HopRequest& request, Transfer& transfer, char* error_buffer)
{
    const ClientOptions& options = request.options;
    const std::string* ca_pem = request.ca_pem;
    auto set = [&](CURLcode code) -> base::Result<void> {
        if (code != CURLE_OK)
            return base::fail_raw(base::ErrorKind::system, curl_easy_strerror(code));
        return {};
    };
    TRY(set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str())));
    TRY(set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https")));
    // Redirects are followed here, one hop at a time, so that every target
    // passes the policy before a connection is made to it.
    TRY(set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()))));
    TRY(set(curl_easy_setopt(
        easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.remaining.count())))));
    if (options.user_agent)
        TRY(set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str())));
    // The authorities come from a store parsed once for the process; where
    // that cannot be (another TLS library), libcurl loads them itself.
    if (void* store = shared_ca_store(ca_pem);
        store && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_shared_ca_store) == CURLE_OK) {
        TRY(set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store)));
        TRY(set(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr)));
        TRY(set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr)));
    } else if (ca_pem) {
        curl_blob blob { const_cast<char*>(ca_pem->data()), ca_pem->size(), CURL_BLOB_NOCOPY };
        TRY(set(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob)));
    }
    if (options.proxy) {
        TRY(set(curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy->url.c_str())));
        TRY(set(curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP))));
        TRY(set(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC))));
        TRY(set(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, options.proxy->user.c_str())));
        TRY(set(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, options.proxy->password.c_str())));
        // An empty exception list: a no_proxy setting of the system must not
        // send the request around the proxy it was meant to go through.
        TRY(set(curl_easy_setopt(easy, CURLOPT_NOPROXY, "")));
    }
    // The proxy's own CONNECT answer is not the response.
    TRY(set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body)));
    TRY(set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer)));
    return {};
}

// Runs one transfer to its end on the calling thread. A stop request wakes
// the wait at once through curl_multi_wakeup.
Hop run_hop(const HopRequest& request, std::stop_token stop)
{
    Hop failed;
    failed.end = Hop::End::Failed;

    Easy easy(curl_easy_init());
    Multi multi(curl_multi_init());
    if (!easy || !multi) {
        failed.failure = send_failure("libcurl не создаёт соединение");
        return failed;
    }

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.receiver = &request.receiver;
    transfer.kept_names = &request.options.kept_headers;
    transfer.may_redirect = request.may_redirect;
    transfer.url = &request.url;
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (auto configured = configure(easy.get(), request, transfer, error_buffer); !configured) {
        failed.failure = send_failure(configured.error().message);
        return failed;
    }
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
        failed.failure = send_failure("libcurl не принимает запрос");
        return failed;
    }

    bool cancelled = false;
    std::optional<CURLcode> result;
    {
        CURLM* raw = multi.get();
        std::stop_callback wake(stop, [raw] { curl_multi_wakeup(raw); });
        for (;;) {
            int running = 0;
            if (CURLMcode code = curl_multi_perform(raw, &running); code != CURLM_OK) {
                failed.failure = send_failure(curl_multi_strerror(code));
                break;
            }
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(raw, &queued)) {
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;
                }
                break;
            }
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (CURLMcode code = curl_multi_poll(raw, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
                failed.failure = send_failure(curl_multi_strerror(code));
                break;
            }
        }
    }
    curl_multi_remove_handle(multi.get(), easy.get());

    if (cancelled) {
        failed.failure = Failure { FailureKind::Cancelled, "запрос отменён", 0 };
        return failed;
    }
    if (!result)
        return failed;
    if (transfer.ended)
        return *transfer.ended;
    if (*result == CURLE_OK) {
        Hop done;
        done.head = transfer.head;
        return done;
    }

    std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(*result);
    failed.failure = Failure { transfer.head_delivered ? FailureKind::Interrupted : FailureKind::Send, detail, 0 };
    return failed;
}

} // namespace

Outcome<Head> Client::get(std::string_view url, const Receiver& receiver, std::stop_token stop) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + m_options.total_timeout;
    const std::string* ca_pem = m_ca_bundle.get();

    std::string current(url);
    for (int visited = 1;; ++visited) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return std::unexpected(send_failure("время ожидания запроса истекло"));

        const HopRequest request { .options = m_options,
            .ca_pem = ca_pem,
            .url = current,
            .remaining = remaining,
            .receiver = receiver,
            .may_redirect = m_options.redirects.max_urls > 1 };
        Hop hop = run_hop(request, stop);
        switch (hop.end) {
        case Hop::End::Done:
        case Hop::End::Stopped:
            return hop.head;
        case Hop::End::Failed:
            return std::unexpected(std::move(hop.failure));
        case Hop::End::Redirect:
            break;
        }
        if (visited >= m_options.redirects.max_urls)
            return std::unexpected(send_failure(std::string(too_many_redirects)));
        if (m_options.redirects.https_only && url_part(parse_url(hop.next_url), CURLUPART_SCHEME) != "https")
            return std::unexpected(send_failure(std::string(insecure_redirect)));
        current = std::move(hop.next_url);
    }
}

Outcome<Head> Client::get_head(std::string_view url, std::stop_token stop) const
{
    Receiver receiver;
    receiver.on_head = [](const Head&) -> Outcome<Next> { return Next::Stop; };
    return get(url, receiver, std::move(stop));
}

Outcome<std::string> Client::fetch(
    std::string_view url, std::uint64_t limit, const Progress& progress, std::stop_token stop) const
{
    auto response = fetch_response(url, limit, progress, std::move(stop));
    if (!response)
        return std::unexpected(std::move(response).error());
    return std::move(response->body);
}

Outcome<Response> Client::fetch_response(
    std::string_view url, std::uint64_t limit, const Progress& progress, std::stop_token stop) const
{
    std::string body;
    std::optional<std::uint64_t> announced;
    Receiver receiver;
    receiver.on_head = [&](const Head& head) -> Outcome<Next> {
        if (head.status < 200 || head.status > 299)
            return std::unexpected(Failure { FailureKind::Status, fmt::format("HTTP {}", head.status), head.status });
        if (head.content_length && *head.content_length > limit)
            return std::unexpected(
                Failure { FailureKind::TooLarge, fmt::format("объявлено {} байт", *head.content_length), 0 });
        announced = head.content_length;
        return Next::Continue;
    };
    receiver.on_chunk = [&](std::span<const char> chunk) -> Outcome<Next> {
        if (chunk.size() > limit - body.size())
            return std::unexpected(Failure { FailureKind::TooLarge, fmt::format("больше {} байт", limit), 0 });
        body.append(chunk.data(), chunk.size());
        if (progress)
            progress(body.size(), announced);
        return Next::Continue;
    };
    auto head = get(url, receiver, std::move(stop));
    if (!head)
        return std::unexpected(std::move(head).error());
    return Response { std::move(*head), std::move(body) };
}

} // namespace platform::http
