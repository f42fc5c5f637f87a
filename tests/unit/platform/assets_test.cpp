/*
 * Compares the assets built into the program with the page's build output on disk. The fixture's
 * tests read that folder and are skipped when it holds no index.html, while the lookup of unknown
 * paths needs no build. serve_asset is held to the exact bytes of the files; serve_page_file is
 * then checked against it, differing just in the document, where two meta tags are added.
 */
#include "platform/assets.h"
#include "platform/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const std::filesystem::path dist = TOVALK_UI_DIST;

std::string read_file(const std::filesystem::path& path)
{
    // Binary mode keeps line endings as they are, which a byte comparison needs. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Assets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!std::filesystem::exists(dist / "index.html"))
            GTEST_SKIP() << "the page is not built in " << dist;
    }
};

TEST_F(Assets, EveryBuiltFileIsServedByteForByte)
{
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // generic_string() uses forward slashes on every platform, so a file a/b.js under dist is
        // asked for as "/a/b.js".
        auto path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        auto served = platform::serve_asset(path);
        ASSERT_TRUE(served) << path;
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the path and not two whole
        // files.
        EXPECT_TRUE(served->body == read_file(entry.path())) << path << " differs from the build output";
    }
    // The loop shows that the built files are embedded; the equal count shows that the table has
    // no leftovers beyond them.
    EXPECT_EQ(files, platform::embedded_assets().size()) << "the embedded table and the build output differ";
}

TEST_F(Assets, RootIsTheDocument)
{
    auto root = platform::serve_asset("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->body, read_file(dist / "index.html"));
    EXPECT_EQ(root->mime, "text/html; charset=utf-8");
}

TEST_F(Assets, TheServedDocumentCarriesTheWebDomain)
{
    platform::Settings settings;
    settings.web_domain = "vpn.example.test";
    const std::string document = read_file(dist / "index.html");
    // The tags go right before the end of the head, so the expected text is cut here and joined
    // again around them.
    const auto head_end = document.find("</head>");
    ASSERT_NE(head_end, std::string::npos);
    for (const char* path : { "/", "/index.html" }) {
        SCOPED_TRACE(path);
        auto served = platform::serve_page_file(path, settings);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->body,
            document.substr(0, head_end) + R"(<meta name="tovalk-web-domain" content="vpn.example.test" />)"
                + R"(<meta name="tovalk-version" content=")" + std::string(platform::VERSION) + R"(" />)"
                + document.substr(head_end));
        EXPECT_EQ(served->mime, "text/html; charset=utf-8");
    }

    // A domain from a development profile cannot end the attribute or the element.
    settings.web_domain = R"(a"><script>&)";
    // Each special character is escaped once. If & were replaced after the others, the quote's own
    // escape would be escaped again and this search would fail.
    EXPECT_NE(platform::serve_page_file("/", settings)->body.find(R"(content="a&quot;&gt;&lt;script&gt;&amp;" />)"),
        std::string::npos);

    // Everything else is the build output as it is.
    for (const auto& asset : platform::embedded_assets()) {
        if (asset.path == "/index.html")
            continue;
        auto served = platform::serve_page_file(asset.path, settings);
        ASSERT_TRUE(served) << asset.path;
        EXPECT_TRUE(served->body == platform::serve_asset(asset.path)->body) << asset.path;
    }
    EXPECT_FALSE(platform::serve_page_file("/nope.js", settings));
}

TEST_F(Assets, KnowsTheTypesOfThePagesFiles)
{
    const std::map<std::string, std::string_view> types = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
    };
    for (const auto& asset : platform::embedded_assets()) {
        SCOPED_TRACE(std::string(asset.path));
        auto known = types.find(std::filesystem::path(asset.path).extension().string());
        // Must stop here, since the end iterator is dereferenced next. A new file type in the
        // build needs an entry in the map.
        ASSERT_NE(known, types.end()) << "a file type the page is not expected to have";
        EXPECT_EQ(asset.mime, known->second);
    }
}

TEST(AssetLookup, UnknownPathsGiveNothing)
{
    // Lookup is by exact path: a missing slash, a folder, other case, a query, a dot-dot step or a
    // double slash is not normalised into a match.
    for (const char* path : { "/nope.js", "index.html", "/assets", "/assets/", "/INDEX.HTML", "/index.html?x=1",
             "/../index.html", "//index.html" }) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::serve_asset(path));
    }
}

} // namespace
