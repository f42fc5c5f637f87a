// Runs every case of the web-platform-tests URL data against the parser. A case that fails must
// be listed in data/expected-failures.jsonl (one JSON array [input, base, reason] per line); a
// listed case that passes is reported too, so the list only ever shrinks.

#include "base/url/form_urlencoded.h"
#include "base/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

const std::string WPT_DATA_DIR = std::string(TOVALK_SOURCE_DIR) + "/tests/unit/base/url/data";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error: the JSON parser then throws on the empty test data, while an empty failure
// list just excuses no case.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using CaseKey = std::pair<std::string, std::string>; // input, base ("" when none)

// Prints the key like the first two elements of a list entry, with control characters escaped, so
// it can be copied from a failure message into the list and given a reason.
std::string describe(const CaseKey& key)
{
    return nlohmann::json::array({ key.first, key.second }).dump();
}

// Blank lines and lines starting with # are skipped. Any other line must be an array with at least
// three strings, because at() and get() throw otherwise. If a key appears twice, the later reason
// wins.
std::map<CaseKey, std::string> load_expected_failures()
{
    std::map<CaseKey, std::string> listed;
    std::istringstream lines(read_text(WPT_DATA_DIR + "/expected-failures.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with('#'))
            continue;
        const auto entry = nlohmann::json::parse(line);
        // A case without a base is listed with "" as its second element, which matches the key the
        // test builds from a null base.
        listed[{ entry.at(0).get<std::string>(), entry.at(1).get<std::string>() }] = entry.at(2).get<std::string>();
    }
    return listed;
}

// Compares one successful parse with the expected components; returns the mismatches.
std::string compare(const base::Url& url, const nlohmann::json& expected)
{
    std::string problems;
    // Components the case does not mention are skipped, so a case without an origin is not judged
    // on it. Mismatches are collected, so one run shows them all.
    const auto check = [&](const char* name, const std::string& got) {
        if (!expected.contains(name))
            return;
        const auto wanted = expected.at(name).get<std::string>();
        if (got != wanted)
            problems += std::string(" ") + name + ": got " + nlohmann::json(got).dump() + " wanted "
                + nlohmann::json(wanted).dump() + ";";
    };
    check("href", url.href());
    check("protocol", url.protocol());
    check("username", url.username());
    check("password", url.password());
    check("host", url.host_and_port());
    check("hostname", url.hostname());
    check("port", url.port_text());
    check("pathname", url.pathname());
    check("search", url.search());
    check("hash", url.hash());
    check("origin", url.origin());
    // The case gives the query as form data, so the query is split into pairs and written out
    // again before comparing. A URL without a query counts as an empty one.
    check("searchParams", base::serialize_form_urlencoded(base::parse_form_urlencoded(url.query().value_or(""))));

    // The serialised form must parse back to the same URL.
    const auto again = base::Url::parse(url.href());
    // No base is passed here, so the serialised URL has to stand as an absolute URL by itself.
    if (!again)
        problems += " href does not parse again;";
    else if (again->href() != url.href())
        problems += " href changes on a second parse: " + again->href() + ";";
    return problems;
}

TEST(WptUrlConformance, EveryCasePassesOrIsAnExpectedFailure)
{
    const auto cases = nlohmann::json::parse(read_text(WPT_DATA_DIR + "/urltestdata.json"));
    const auto listed = load_expected_failures();

    int run = 0;
    int passed = 0;
    std::set<CaseKey> seen;
    for (const auto& test : cases) {
        if (!test.is_object())
            continue; // comments
        ++run;
        const CaseKey key { test.at("input").get<std::string>(),
            test.at("base").is_null() ? std::string() : test.at("base").get<std::string>() };
        seen.insert(key);
        const bool want_failure = test.value("failure", false);

        // The key holds "" for a null base and for an empty one, so the data is asked again: null
        // means no base at all, while an empty string is parsed as a base and may fail.
        std::optional<base::Url> base_url;
        if (!test.at("base").is_null())
            base_url = base::Url::parse(key.second);
        std::string problem;
        // A base that does not parse already fulfils a case that expects failure, since the input
        // then has nothing to be resolved against.
        if (!test.at("base").is_null() && !base_url) {
            problem = want_failure ? "" : " the base does not parse;";
        } else {
            const auto url = base::Url::parse(key.first, base_url ? &*base_url : nullptr);
            if (want_failure && url)
                problem = " parsed to " + url->href() + " but must fail;";
            else if (!want_failure && !url)
                problem = " failed to parse;";
            else if (url)
                problem = compare(*url, test);
        }

        // The outcome is now one string, empty for success. A problem on a listed case is
        // tolerated silently but not counted as passed; the other mismatch between outcome and
        // list fails the test.
        const bool is_listed = listed.contains(key);
        if (problem.empty()) {
            ++passed;
            EXPECT_FALSE(is_listed) << describe(key) << " passes now: remove it from expected-failures.jsonl";
        } else if (!is_listed) {
            ADD_FAILURE() << describe(key) << problem;
        }
    }
    // A listed key that no case used is a leftover, for example after the input was edited in the
    // data, and would otherwise stay unnoticed.
    for (const auto& [key, reason] : listed)
        EXPECT_TRUE(seen.contains(key)) << describe(key) << " is listed as an expected failure but is not in the data";
    std::cout << "WPT URL conformance: " << passed << " of " << run << " cases passed\n";
    // With an empty array as data the loop would run zero times and report nothing, so a minimum
    // number of cases is required.
    EXPECT_GT(run, 800) << "the vendored data looks truncated";
}

} // namespace
