#pragma once

// Keys and signatures made with the minisign command-line tool, the way a
// release is signed, so that our verification is checked against the real
// thing rather than against itself.

#include "base/base64.h"
#include "base/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tests {

class MinisignTool {
public:
    static constexpr const char* PROGRAM = "/usr/bin/minisign";

    // Makes a key pair without a password in `dir`, named `name`.
    MinisignTool(std::filesystem::path dir, const std::string& name)
        : m_public(dir / (name + ".pub"))
        , m_secret(dir / (name + ".key"))
        , m_dir(std::move(dir))
    {
        run({ "-G", "-W", "-p", m_public.string(), "-s", m_secret.string() });
    }

    // The secret key file, as a release uses it.
    const std::filesystem::path& secret_key() const { return m_secret; }
    // The public-key text as minisign wrote it (two lines).
    std::string public_text() const { return read(m_public); }
    // The form the settings hold: base64 of the public-key text.
    std::string public_setting() const { return base::base64_encode(public_text(), base::Base64Variant::Standard); }

    // Signs the file and returns the signature text.
    std::string sign_file(
        const std::filesystem::path& file, const std::string& trusted_comment = "release", bool legacy = false) const
    {
        const auto signature = file.string() + ".minisig";
        std::vector<std::string> args
            = { "-S", "-s", m_secret.string(), "-m", file.string(), "-x", signature, "-t", trusted_comment };
        if (legacy)
            args.push_back("-l");
        run(args);
        return read(signature);
    }

    // Writes `bytes` to a scratch file and signs it.
    std::string sign(
        const std::string& bytes, const std::string& trusted_comment = "release", bool legacy = false) const
    {
        const auto file = m_dir / "to-sign.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return sign_file(file, trusted_comment, legacy);
    }

    static std::string base64(const std::string& text)
    {
        return base::base64_encode(text, base::Base64Variant::Standard);
    }

    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static void run(const std::vector<std::string>& args)
    {
        auto done = base::run(PROGRAM, args);
        if (!done || !done->status.success())
            throw std::runtime_error("minisign failed: " + (done ? done->standard_error : done.error().message));
    }

    std::filesystem::path m_public;
    std::filesystem::path m_secret;
    std::filesystem::path m_dir;
};

// A test suite with two key pairs made once: the release key and a
// stranger's key.
class MinisignSuite : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        s_key = new MinisignTool(s_dir->path(), "release");
        s_other = new MinisignTool(s_dir->path(), "other");
    }
    static void TearDownTestSuite()
    {
        delete s_other;
        delete s_key;
        delete s_dir;
    }

protected:
    static inline TempDir* s_dir = nullptr;
    static inline MinisignTool* s_key = nullptr;
    static inline MinisignTool* s_other = nullptr;
};

} // namespace tests
