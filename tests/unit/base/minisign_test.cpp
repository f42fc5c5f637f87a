// Minisign texts and verification, against keys and signatures that the
// minisign tool itself makes at test time.

#include "base/minisign.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

using base::MinisignCheck;

// Shares two key pairs, s_key and s_other, taken from the base suite. Tests sign with either one,
// while key() and check() verify against s_key alone, so anything signed by s_other has to be
// turned down.
class Minisign : public tests::MinisignSuite {
protected:
    // Dereferences the parse result directly, so it relies on the tool's own public text being
    // accepted. It parses anew on each call.
    static base::MinisignPublicKey key() { return *base::parse_minisign_public_key(s_key->public_text()); }

    static MinisignCheck check(const std::string& bytes, const std::string& signature_text)
    {
        // A signature that does not parse is recorded as a test failure first. The BadSignature
        // returned afterwards only gives the function a value, so a test that expects BadSignature
        // cannot pass by way of a parse error.
        const auto signature = base::parse_minisign_signature(signature_text);
        EXPECT_TRUE(signature) << signature_text;
        return signature ? base::verify_minisign(bytes, *signature, key()) : MinisignCheck::BadSignature;
    }
};

// Replaces line `index` (0-based) of a text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);)
        lines.push_back(each);
    // Throws std::out_of_range when the text has too few lines, so a wrong index cannot silently
    // leave the text unchanged.
    lines.at(index) = line;
    std::string out;
    // Every line gets a line feed, including a last one that had none in the input.
    for (const auto& each : lines)
        out += each + "\n";
    return out;
}

TEST_F(Minisign, ReadsTheToolsPublicKey)
{
    const std::string text = s_key->public_text();
    const auto parsed = base::parse_minisign_public_key(text);
    ASSERT_TRUE(parsed) << text;
    // The comment names the key id as a number (without leading zeros), whose
    // bytes are stored little-endian.
    char hex[17];
    // Going from byte 7 down to byte 0 leaves key_id[0] in the lowest bits: bytes 01 02 followed
    // by zeros give 0x0201, printed as 201.
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i)
        id = (id << 8) | parsed->key_id[std::size_t(i)];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(id));
    // The line feed in the search text makes the number match up to the end of its line, not just
    // as a prefix of a longer one.
    EXPECT_NE(text.find(std::string("public key ") + hex + "\n"), std::string::npos) << text;
}

TEST_F(Minisign, RefusesMalformedPublicKeys)
{
    const std::string good = s_key->public_text();
    // The key line has 56 base64 characters for 42 bytes: a 2-byte tag, the 8-byte key id and the
    // 32-byte key.
    const std::string line = good.substr(good.find('\n') + 1, 56);
    // Each text breaks one rule and keeps the rest intact. The short key is cut to 52 characters,
    // which is still whole base64 groups (39 bytes), so its length must be what is refused. The
    // retagged key keeps its 42 bytes and differs only in the first two.
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "empty", "" },
        { "key line alone", line + "\n" },
        { "no comment prefix", "comment: x\n" + line + "\n" },
        { "a third line", good + "extra\n" },
        { "garbage base64", "untrusted comment: x\n" + line.substr(0, 55) + "*\n" },
        { "short key", "untrusted comment: x\n" + line.substr(0, 52) + "\n" },
        { "signature algorithm tag",
            "untrusted comment: x\n"
                + base::base64_encode("ED" + base::base64_decode(line, base::Base64Variant::Standard)->substr(2),
                    base::Base64Variant::Standard)
                + "\n" },
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(base::parse_minisign_public_key(text)) << name;
    // Windows line ends and a missing final line feed are tolerated.
    EXPECT_TRUE(base::parse_minisign_public_key(with_line(good, 0, "untrusted comment: x\r")));
    EXPECT_TRUE(base::parse_minisign_public_key(good.substr(0, good.size() - 1)));
}

TEST_F(Minisign, VerifiesWhatTheToolSigned)
{
    const std::string bytes = "package bytes\n";
    const std::string prehashed = s_key->sign(bytes, "timestamp:1 file:package.tar.gz");
    const std::string legacy = s_key->sign(bytes, "legacy", true);
    EXPECT_EQ(base::parse_minisign_signature(prehashed)->algorithm, base::MinisignAlgorithm::Prehashed);
    EXPECT_EQ(base::parse_minisign_signature(prehashed)->trusted_comment, "timestamp:1 file:package.tar.gz");
    EXPECT_EQ(base::parse_minisign_signature(legacy)->algorithm, base::MinisignAlgorithm::Legacy);
    EXPECT_EQ(check(bytes, prehashed), MinisignCheck::Valid);
    EXPECT_EQ(check(bytes, legacy), MinisignCheck::Valid);
    EXPECT_EQ(check("", s_key->sign("")), MinisignCheck::Valid);
}

TEST_F(Minisign, TellsEachKindOfMismatch)
{
    const std::string bytes = "package bytes\n";
    const std::string signature = s_key->sign(bytes);
    std::string changed = bytes;
    // Flips one bit: the k of "package" (0x6b) becomes j (0x6a), and the length stays the same.
    changed[3] ^= 1;
    EXPECT_EQ(check(changed, signature), MinisignCheck::BadSignature);
    EXPECT_EQ(check(changed, s_key->sign(bytes, "legacy", true)), MinisignCheck::BadSignature);
    EXPECT_EQ(check(bytes, with_line(signature, 2, "trusted comment: changed")), MinisignCheck::BadGlobalSignature);
    EXPECT_EQ(check(bytes, s_other->sign(bytes)), MinisignCheck::KeyIdMismatch);

    // Another key's signature under our key id: the signature itself fails.
    const auto ours = *base::parse_minisign_signature(signature);
    auto forged = *base::parse_minisign_signature(s_other->sign(bytes));
    forged.key_id = ours.key_id;
    EXPECT_EQ(base::verify_minisign(bytes, forged, key()), MinisignCheck::BadSignature);
}

TEST_F(Minisign, RefusesMalformedSignatures)
{
    const std::string good = s_key->sign("x");
    // Without a good text that parses, the refusals below would prove nothing.
    ASSERT_TRUE(base::parse_minisign_signature(good));
    std::istringstream in(good);
    std::vector<std::string> lines;
    for (std::string each; std::getline(in, each);)
        lines.push_back(each);
    // The order is untrusted comment, signature, trusted comment, global signature. The cases
    // below pick lines by these positions.
    ASSERT_EQ(lines.size(), 4u);
    const auto head = *base::base64_decode(lines[1], base::Base64Variant::Standard);
    // Swaps the two-byte algorithm tag and keeps key id and signature, so the length stays right
    // and only the tag can be at fault.
    auto retagged = [&](const char* tag) {
        return base::base64_encode(std::string(tag) + head.substr(2), base::Base64Variant::Standard);
    };
    // Both short cases drop the last group of four characters. The signature line goes from 74
    // bytes to 72 and the global signature from 64 to 63, each still decodable, so the length
    // check has to catch them.
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "empty", "" },
        { "three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" },
        { "no untrusted prefix", with_line(good, 0, "comment: x") },
        { "no trusted prefix", with_line(good, 2, "comment: x") },
        { "garbage base64", with_line(good, 1, "!!!!") },
        { "short signature", with_line(good, 1, lines[1].substr(0, 96)) },
        { "short global signature", with_line(good, 3, lines[3].substr(0, 84)) },
        { "unknown algorithm", with_line(good, 1, retagged("Ex")) },
        { "a fifth line", good + "more\n" },
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(base::parse_minisign_signature(text)) << name;
    EXPECT_TRUE(base::parse_minisign_signature(good + "\n")) << "a trailing empty line";
}

} // namespace
