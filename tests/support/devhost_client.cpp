/*
 * Launches the application as a child process, learns its port and token from the first line it
 * prints, and then talks to it with libcurl. The constructor leaves the port at 0 when no usable
 * line arrives, so callers check started() before sending requests, whose URLs are built from that
 * port. stop() ends and reaps the child, and the destructor runs it as well.
 */
#include "support/devhost_client.h"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tests {

namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    // libcurl may hand over one body in several pieces, so each is appended; returning a smaller
    // count would abort the transfer.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

HttpAnswer request(const std::string& url, const std::string* post_body, const std::string& token)
{
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // "*" turns off proxies for every host, so proxy variables in the environment cannot divert
    // the loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (post_body) {
        // libcurl keeps this pointer without copying, so the body must outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    // A failed transfer leaves status at 0, which no HTTP answer uses.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace

DevHost::DevHost(const std::filesystem::path& binary, const std::filesystem::path& work_dir, nlohmann::json profile,
    const std::vector<std::string>& links)
{
    m_data_dir = work_dir / "data";
    if (!profile.contains("data_dir"))
        profile["data_dir"] = m_data_dir.string();
    else
        m_data_dir = profile["data_dir"].get<std::string>();
    if (!profile.contains("local_data_dir"))
        profile["local_data_dir"] = (work_dir / "local").string();
    auto profile_path = work_dir / "dev-profile.json";
    // The temporary stream closes at the end of this statement, so the profile is complete before
    // the child starts.
    std::ofstream(profile_path) << profile.dump();

    std::vector<std::string> args = { binary.string(), "--dev-host", "--dev-profile", profile_path.string() };
    args.insert(args.end(), links.begin(), links.end());
    // These pointers lead into the strings of args, which must not change from here until execv.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line is the page's address with its token.
    std::string line;
    pollfd wait { out[0], POLLIN, 0 };
    // The line may come in pieces. Each wait lasts up to 20 seconds, and a child that exits early
    // ends the loop through end of file.
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
        char buffer[256];
        ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        line.append(buffer, static_cast<size_t>(count));
    }
    ::close(out[0]);
    auto end = line.find('\n');
    if (end == std::string::npos)
        return;
    m_url = line.substr(0, end);
    auto colon = m_url.rfind(':');
    auto token_at = m_url.find("token=");
    if (colon == std::string::npos || token_at == std::string::npos)
        return;
    m_port = static_cast<std::uint16_t>(std::stoi(m_url.substr(colon + 1)));
    m_token = m_url.substr(token_at + 6);
}

DevHost::~DevHost()
{
    stop();
}

int DevHost::stop()
{
    // Also makes a second stop() harmless, since kill with -1 would signal every process it may.
    if (m_pid <= 0)
        return 0;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

HttpAnswer DevHost::call(const std::string& command, const std::string& body) const
{
    return call_with_token(command, body, m_token);
}

HttpAnswer DevHost::call_with_token(const std::string& command, const std::string& body, const std::string& token) const
{
    return request("http://127.0.0.1:" + std::to_string(m_port) + "/ipc/" + command, &body, token);
}

HttpAnswer DevHost::get(const std::string& path) const
{
    return request("http://127.0.0.1:" + std::to_string(m_port) + path, nullptr, "");
}

} // namespace tests
