// The updater component: reading manifests, and installing a package over
// the installed bundle without ever writing outside it.

#include "platform/update_check.h"
#include "platform/update_install.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/update_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using platform::updater::read_manifest;

const std::string SIGNATURE = "c2lnbmF0dXJl";

struct ManifestCase {
    const char* name;
    nlohmann::json manifest;
    // Failure when none; otherwise the URL the update points at ("" for "no update").
    std::optional<std::string> url;
};

// Builds one platform entry. The shared signature lets the loop below compare the value read back
// in every successful case.
nlohmann::json entry(const std::string& url)
{
    return { { "url", url }, { "signature", SIGNATURE } };
}

// Runs each manifest against installed version 0.2.16. Reading has three outcomes: failure,
// success without an update, and success with one.
TEST(UpdateManifest, ReadsTheEntryForThisPlatform)
{
    // The key ending in "-app" wins over the plain one for the same platform. Once "platforms" is
    // present the top-level url is not used as a fallback, even when no entry matches. Optional
    // fields still count: a date or notes of the wrong form fail the whole manifest instead of
    // being ignored.
    const std::vector<ManifestCase> cases = {
        { "app entry before plain",
            { { "version", "1.0.0" },
                { "platforms",
                    { { "darwin-aarch64", entry("https://e.net/plain") },
                        { "darwin-aarch64-app", entry("https://e.net/app") } } } },
            "https://e.net/app" },
        { "plain entry alone",
            { { "version", "1.0.0" },
                { "platforms",
                    { { "darwin-x86_64-app", entry("https://e.net/intel") },
                        { "darwin-aarch64", entry("https://e.net/plain") } } } },
            "https://e.net/plain" },
        { "no entry for us",
            { { "version", "1.0.0" }, { "platforms", { { "darwin-x86_64", entry("https://e.net/intel") } } } },
            std::nullopt },
        { "platforms win over the top level",
            { { "version", "1.0.0" }, { "url", "https://e.net/top" }, { "signature", SIGNATURE },
                { "platforms", { { "linux-x86_64", entry("https://e.net/l") } } } },
            std::nullopt },
        { "top level", { { "version", "1.0.0" }, { "url", "https://e.net/top" }, { "signature", SIGNATURE } },
            "https://e.net/top" },
        { "top level without signature", { { "version", "1.0.0" }, { "url", "https://e.net/top" } }, std::nullopt },
        { "name instead of version", { { "name", "v1.0.0" }, { "url", "https://e.net/n" }, { "signature", SIGNATURE } },
            "https://e.net/n" },
        { "no version", { { "url", "https://e.net/n" }, { "signature", SIGNATURE } }, std::nullopt },
        { "version not SemVer", { { "version", "1.0" }, { "url", "https://e.net/n" }, { "signature", SIGNATURE } },
            std::nullopt },
        { "version a number", { { "version", 1 }, { "url", "https://e.net/n" }, { "signature", SIGNATURE } },
            std::nullopt },
        { "good date",
            { { "version", "1.0.0" }, { "pub_date", "2026-01-02T03:04:05.6+03:00" }, { "url", "https://e.net/d" },
                { "signature", SIGNATURE } },
            "https://e.net/d" },
        { "bad date",
            { { "version", "1.0.0" }, { "pub_date", "2 January 2026" }, { "url", "https://e.net/d" },
                { "signature", SIGNATURE } },
            std::nullopt },
        { "notes not text",
            { { "version", "1.0.0" }, { "notes", { 1 } }, { "url", "https://e.net/d" }, { "signature", SIGNATURE } },
            std::nullopt },
        { "url not a URL", { { "version", "1.0.0" }, { "url", "not a url" }, { "signature", SIGNATURE } },
            std::nullopt },
        { "http URL is read (the caller decides)",
            { { "version", "1.0.0" }, { "url", "http://e.net/h" }, { "signature", SIGNATURE } }, "http://e.net/h" },
        { "same version", { { "version", "0.2.16" }, { "url", "https://e.net/s" }, { "signature", SIGNATURE } }, "" },
        { "older version", { { "version", "v0.1.99" }, { "url", "https://e.net/s" }, { "signature", SIGNATURE } }, "" },
        { "not an object", nlohmann::json::array({ 1, 2 }), std::nullopt },
    };
    for (const auto& c : cases) {
        const auto read = read_manifest(c.manifest.dump(), "0.2.16");
        // No expected URL means that reading itself must fail, which differs from "no update".
        if (!c.url) {
            EXPECT_FALSE(read.has_value()) << c.name;
            continue;
        }
        ASSERT_THAT(read, HasValue()) << c.name;
        // The result holds an optional, so there are two layers: the outer one has a value because
        // the manifest was valid, and the inner one is empty because 0.2.16 and 0.1.99 are not
        // newer than 0.2.16.
        if (c.url->empty()) {
            EXPECT_FALSE(read->has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(read->has_value()) << c.name;
        EXPECT_EQ((*read)->download_url, *c.url) << c.name;
        EXPECT_EQ((*read)->signature, SIGNATURE) << c.name;
        // Holds for every case that gets this far, including the one that supplies "v1.0.0" under
        // "name", so the leading v must be stripped.
        EXPECT_EQ((*read)->version, "1.0.0") << c.name;
    }
    // Text cut off in the middle cannot be built as a JSON value, so it is passed directly.
    EXPECT_FALSE(read_manifest("{\"version\": ", "0.2.16").has_value());
}

TEST(UpdateManifest, PlaceholdersInBothSpellings)
{
    // Braces may arrive percent-encoded with upper-case or lower-case hex digits. The address
    // mixes all three spellings: {{target}} gives darwin, the %7B form of arch gives aarch64, and
    // the %7b form of bundle_type gives app.
    EXPECT_EQ(platform::updater::expand_placeholders(
                  "https://u.net/{{target}}/%7B%7Barch%7D%7D/%7b%7bbundle_type%7d%7d?v={{current_version}}", "0.2.16"),
        "https://u.net/darwin/aarch64/app?v=0.2.16");
}

// Sets up an installed bundle whose version file says "old" under a temporary root. A refused
// package is recognised by two checks used together: that file still says "old", and the set of
// paths under the root has not changed.
class UpdateInstall : public testing::Test {
protected:
    void SetUp() override
    {
        m_apps = m_root.path() / "Applications";
        std::filesystem::create_directories(m_apps);
        m_bundle = m_apps / "Tovalk VPN.app";
        std::filesystem::create_directories(m_bundle / "Contents" / "MacOS");
        std::ofstream(m_bundle / "Contents" / "version") << "old";
        // Packages are built here, apart from the Applications folder, so that building one does
        // not look like something the installer wrote.
        std::filesystem::create_directories(m_root.path() / "scratch");
    }

    std::string package(const nlohmann::json& entries)
    {
        return tests::make_package(m_root.path() / "scratch", entries);
    }

    // Every path under the root, outside the scratch folder.
    std::set<std::string> tree() const
    {
        // Collects names only, not contents, so a file overwritten in place goes unnoticed here;
        // that is why the tests also read the version file. Starting at the root, not at the
        // bundle, also reveals files that land beside the bundle or one level above Applications.
        std::set<std::string> paths;
        for (const auto& item : std::filesystem::recursive_directory_iterator(m_root.path())) {
            // Relative names let the scratch folder be left out by prefix; a new fixture folder
            // whose name begins with "scratch" would be left out too.
            const auto relative = item.path().lexically_relative(m_root.path()).string();
            if (!relative.starts_with("scratch"))
                paths.insert(relative);
        }
        return paths;
    }

    // A file that cannot be opened reads as an empty string, so comparing with "old" or "new" also
    // fails when the file is gone.
    std::string read(const std::filesystem::path& path) const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tests::TempDir m_root;
    std::filesystem::path m_apps;
    std::filesystem::path m_bundle;
};

TEST_F(UpdateInstall, ReplacesTheBundleByTheNewOne)
{
    // The folder name inside the package need not match the installed one.
    const auto bytes = package(tests::bundle_entries("Tovalk VPN 0.3.0.app", "new"));
    // The installer gets the package as bytes in memory and the path of the bundle to replace.
    ASSERT_THAT(platform::updater::install(bytes, m_bundle), HasValue());
    EXPECT_EQ(read(m_bundle / "Contents" / "version"), "new");
    EXPECT_EQ(read(m_bundle / "Contents" / "current"), "new");
    // Reading "current" above follows the link; this checks that it was unpacked as a link with
    // its original target and not as a copy of the file.
    EXPECT_EQ(std::filesystem::read_symlink(m_bundle / "Contents" / "current"), "version");
    const auto executable = std::filesystem::status(m_bundle / "Contents" / "MacOS" / "tovalk-vpn").permissions();
    // The permission bits stored in the package must survive unpacking, or the installed program
    // could not be started.
    EXPECT_NE(executable & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    // Nothing but the bundle is left beside it: no scratch folder, no old copy.
    std::vector<std::string> beside;
    for (const auto& item : std::filesystem::directory_iterator(m_apps))
        beside.push_back(item.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string> { "Tovalk VPN.app" });
}

// Each entry list is either a good bundle with something added or a package of the wrong shape.
// The installer must refuse it as a whole: unpacking the good part and skipping the bad entry
// would fail the checks on the old bundle.
TEST_F(UpdateInstall, RefusesPackagesThatReachOutsideAndKeepsTheOldBundle)
{
    // Takes the list by value, so `good` stays unchanged and each case starts from the same
    // entries. Calls can be nested to add two entries in order, which matters where a later entry
    // goes through an earlier link.
    auto with = [](nlohmann::json entries, nlohmann::json extra) {
        entries.push_back(std::move(extra));
        return entries;
    };
    const auto good = tests::bundle_entries("New.app", "new");
    auto symlink = [](const std::string& name, const std::string& target) {
        return nlohmann::json { { "name", name }, { "type", "symlink" }, { "target", target } };
    };
    auto file = [](const std::string& name) {
        return nlohmann::json { { "name", name }, { "type", "file" }, { "data", "x" } };
    };
    struct Case {
        const char* name;
        nlohmann::json entries;
    };
    // Paths are judged from where an entry sits. A link in New.app/Contents with target
    // "../../../x" goes up to New.app, then to the package root, then out of it. Links containing
    // ".." are refused even when they would stay inside, as "../version" from MacOS does, so
    // widening that rule means changing these cases too.
    const std::vector<Case> cases = {
        { "dot-dot entry", with(good, file("../x")) },
        { "dot-dot inside", with(good, file("New.app/../../x")) },
        { "absolute entry", with(good, file((m_root.path() / "abs").string())) },
        { "link to an absolute path", with(good, symlink("New.app/Contents/out", "/etc")) },
        { "link that climbs out", with(good, symlink("New.app/Contents/out", "../../../x")) },
        { "file written through a link",
            with(with(good, symlink("New.app/Contents/up", "..")), file("New.app/Contents/up/../../y")) },
        // Read as text the target stays inside; followed through "a", which
        // is the folder itself, it climbs far out of the package.
        { "link that climbs through a link to its own folder",
            with(with(good, symlink("New.app/Contents/a", ".")),
                symlink("New.app/Contents/esc", "a/a/a/a/a/a/../../../../../../../../outside")) },
        { "link with a dot-dot that would stay inside", with(good, symlink("New.app/Contents/MacOS/v", "../version")) },
        { "link to its own folder by dot-dot", with(good, symlink("New.app/Contents/up", "MacOS/..")) },
        { "hard link to outside",
            with(good,
                nlohmann::json { { "name", "New.app/h" }, { "type", "hardlink" }, { "target", "../../etc/passwd" } }) },
        { "two top-level folders", with(good, nlohmann::json { { "name", "Other.app" }, { "type", "dir" } }) },
        { "top folder not an app", tests::bundle_entries("New", "new") },
        { "empty archive", nlohmann::json::array() },
    };
    // Taken once before the loop: since no case may change anything, every later state must equal
    // this one.
    const auto before = tree();
    for (const auto& c : cases) {
        const auto result = platform::updater::install(package(c.entries), m_bundle);
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(read(m_bundle / "Contents" / "version"), "old") << c.name;
        // Also shows that a refused install removes whatever it unpacked while checking, because
        // leftovers in Applications would appear as new paths.
        EXPECT_EQ(tree(), before) << c.name;
    }
    // Covers bytes that fail before any entry can be looked at.
    EXPECT_FALSE(platform::updater::install("not a gzip archive", m_bundle).has_value());
    EXPECT_FALSE(std::filesystem::exists("/etc/out-of-package-test-x"));
    EXPECT_EQ(tree(), before);
}

// A package can be well formed and stay inside its folder yet hold a program that cannot run.
// These cases must be refused before the old bundle is replaced.
TEST_F(UpdateInstall, RefusesABundleWithoutItsExecutable)
{
    const std::string executable = "New.app/Contents/MacOS/tovalk-vpn";
    // The good bundle with its executable entry replaced by `replacement` (none: left out).
    auto without = [&](std::optional<nlohmann::json> replacement) {
        // Keeps the other entries in their original order and puts the replacement where the
        // executable was, so the case differs from a good package in that entry alone.
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& entry : tests::bundle_entries("New.app", "new")) {
            if (entry.at("name") != executable)
                entries.push_back(entry);
            else if (replacement)
                entries.push_back(*replacement);
        }
        return entries;
    };
    struct Case {
        const char* name;
        nlohmann::json entries;
    };
    // The two link cases lead to a real file with mode 0755, so a check that followed links would
    // accept them. The executable must be a regular file at its own path, and the MacOS folder
    // above it must not be a link either.
    const std::vector<Case> cases = {
        { "no executable", without(std::nullopt) },
        { "not executable",
            without(nlohmann::json {
                { "name", executable }, { "type", "file" }, { "mode", 0644 }, { "data", "#!/bin/sh\n" } }) },
        { "a folder", without(nlohmann::json { { "name", executable }, { "type", "dir" } }) },
        { "a link to a file beside it",
            [&] {
                // The link is put in place of the executable and its target is appended
                // afterwards, so by the end of unpacking the link does resolve.
                auto entries
                    = without(nlohmann::json { { "name", executable }, { "type", "symlink" }, { "target", "real" } });
                entries.push_back({ { "name", "New.app/Contents/MacOS/real" }, { "type", "file" }, { "mode", 0755 },
                    { "data", "#!/bin/sh\n" } });
                return entries;
            }() },
        { "MacOS a link to a folder with it",
            nlohmann::json::array({
                { { "name", "New.app" }, { "type", "dir" } },
                { { "name", "New.app/Contents" }, { "type", "dir" } },
                { { "name", "New.app/Contents/Real" }, { "type", "dir" } },
                { { "name", "New.app/Contents/Real/tovalk-vpn" }, { "type", "file" }, { "mode", 0755 },
                    { "data", "#!/bin/sh\n" } },
                { { "name", "New.app/Contents/MacOS" }, { "type", "symlink" }, { "target", "Real" } },
            }) },
    };
    const auto before = tree();
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::updater::install(package(c.entries), m_bundle).has_value()) << c.name;
        EXPECT_EQ(read(m_bundle / "Contents" / "version"), "old") << c.name;
        EXPECT_EQ(tree(), before) << c.name;
    }
}

// Limits are inclusive: a package that exactly meets both the byte and the entry limit installs,
// and one more of either is refused.
TEST_F(UpdateInstall, WhatAPackageExpandsToIsBounded)
{
    const auto entries = tests::bundle_entries("New.app", "new");
    // Adds up the file contents only; entries without data, such as folders and links, add 0 bytes
    // but still count as entries.
    std::uint64_t bytes = 0;
    for (const auto& entry : entries)
        bytes += entry.value("data", std::string()).size();
    // Built once, so the three cases differ only in their limits.
    const auto bytes_of = package(entries);
    struct Case {
        const char* name;
        platform::UnpackLimits limits;
        bool installs;
    };
    // The accepted case must stay last. It replaces the bundle, after which the version file no
    // longer says "old" and the earlier listing no longer applies.
    const std::vector<Case> cases = {
        { "one byte too many", { .bytes = bytes - 1, .entries = entries.size() }, false },
        { "one entry too many", { .bytes = bytes, .entries = entries.size() - 1 }, false },
        { "exactly at both limits", { .bytes = bytes, .entries = entries.size() }, true },
    };
    const auto before = tree();
    for (const auto& c : cases) {
        platform::updater::InstallOptions options;
        options.limits = c.limits;
        const auto done = platform::updater::install(bytes_of, m_bundle, options);
        EXPECT_EQ(done.has_value(), c.installs) << c.name;
        if (!c.installs) {
            EXPECT_EQ(read(m_bundle / "Contents" / "version"), "old") << c.name;
            EXPECT_EQ(tree(), before) << c.name << ": the scratch folder is removed";
        }
    }
    // Confirms that the accepted case really replaced the contents and did not just report
    // success.
    EXPECT_EQ(read(m_bundle / "Contents" / "version"), "new");
    // The defaults are generous.
    EXPECT_EQ(platform::UnpackLimits {}.bytes, std::uint64_t { 2 } << 30);
    EXPECT_EQ(platform::UnpackLimits {}.entries, 100'000u);
}

// Installing only replaces: a missing target is an error, and the bundle is not created in its
// place.
TEST_F(UpdateInstall, WithoutAnInstalledBundleNothingIsWritten)
{
    const auto bytes = package(tests::bundle_entries("New.app", "new"));
    EXPECT_FALSE(platform::updater::install(bytes, m_apps / "Missing.app").has_value());
    EXPECT_FALSE(std::filesystem::exists(m_apps / "Missing.app"));

    // The bundle is found from the running executable only inside "X.app/Contents/MacOS".
    platform::Settings settings;
    // With no app_bundle in the settings the answer depends on where the running program lies, so
    // this expectation holds only while the test program is outside a bundle.
    EXPECT_FALSE(platform::updater::installed_bundle(settings)) << "tests do not run from a bundle";
    // An explicit path in the settings takes precedence over the search from the executable.
    settings.app_bundle = m_bundle;
    EXPECT_EQ(platform::updater::installed_bundle(settings), m_bundle);
}

} // namespace
