/*
 * Checks how private files are written on a real file system: the modes they end up with,
 * replacement by rename, and what survives a failed write. Each test works in a fresh temporary
 * directory that the fixture creates and removes, and inspects results through plain stat and
 * stream reads rather than through the code under test. The last test walks the single steps in
 * their working order: create the directory, create the temporary file, write, sync, close,
 * rename, sync the directory.
 */
#include "base/private_file.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable string, and
        // the real name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "tovalk-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Removing entries needs write and search permission on the directory, so the root gets
        // its owner bits back first. The error code overloads keep a failed cleanup from throwing
        // out of the teardown.
        fs::permissions(m_root, fs::perms::owner_all, ignored);
        fs::remove_all(m_root, ignored);
    }

    // The mask keeps the setuid, setgid and sticky bits along with the permission bits, so a stray
    // special bit also fails a comparison with 0700 or 0600. If stat fails, the test is marked
    // failed and the zeroed struct gives 0.
    static mode_t mode_of(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void write_plain(const fs::path& path, const std::string& contents)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller changes the mode or reads the file.
        std::ofstream(path, std::ios::binary) << contents;
    }

    static std::vector<std::string> names_in(const fs::path& directory)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
};

TEST_F(PrivateFileTest, LeavesTheDirectoryAt0700AndTheFileAt0600WhateverTheyWereBefore)
{
    // Describes the state before the write. A mode counts only when its matching `exists` flag is
    // true; the umask applies during the write itself.
    struct Case {
        const char* what;
        bool directory_exists;
        mode_t directory_mode;
        bool file_exists;
        mode_t file_mode;
        mode_t umask;
    };
    const Case cases[] = {
        { "nothing exists yet", false, 0, false, 0, 022 },
        { "nothing exists, permissive umask", false, 0, false, 0, 0 },
        { "nothing exists, strict umask", false, 0, false, 0, 077 },
        { "open directory and file", true, 0755, true, 0644, 022 },
        { "world-writable directory and file", true, 0777, true, 0666, 0 },
        { "locked-down file", true, 0700, true, 0400, 022 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own subtree named after its text, so no case sees another's files.
        // When nothing exists yet, two directory levels are missing, not one.
        const auto directory = m_root / c.what / "data";
        const auto target = directory / "record.json";
        if (c.directory_exists) {
            fs::create_directories(directory);
            // An explicit chmod sets the exact mode, because the mode given at creation is cut
            // down by the umask of the test run.
            ASSERT_EQ(::chmod(directory.c_str(), c.directory_mode), 0);
        }
        if (c.file_exists) {
            // The new text is 13 bytes, shorter than this one, so a write that failed to truncate
            // would leave a visible tail.
            write_plain(target, "old contents that are longer than the new ones");
            ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
        }
        // The umask belongs to the whole process. It is put back right after the call, before an
        // assertion can leave the test early.
        const mode_t previous_umask = ::umask(c.umask);
        const auto written = base::write_private_file(target, "{\"new\":true}\n");
        ::umask(previous_umask);
        ASSERT_THAT(written, HasValue());
        EXPECT_EQ(read(target), "{\"new\":true}\n");
        EXPECT_EQ(mode_of(directory), 0700u);
        EXPECT_EQ(mode_of(target), 0600u);
        // No temporary file is left behind after a successful write.
        EXPECT_EQ(names_in(directory), std::vector<std::string> { "record.json" });
    }
}

TEST_F(PrivateFileTest, ReplacesTheTargetInsteadOfRewritingItInPlace)
{
    const auto target = m_root / "record.json";
    write_plain(target, "old");
    // A reader that opened the old file keeps reading the complete old file:
    // the new contents arrive as a different file under the same name.
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(reader, &before), 0);

    ASSERT_THAT(base::write_private_file(target, "new contents"), HasValue());

    char buffer[16] = {};
    // Up to 16 bytes are requested and 3 arrive, the length of "old". The buffer starts zeroed, so
    // the text is terminated for the string made from it below.
    EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(std::string(buffer), "old");
    ::close(reader);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The open descriptor keeps the old inode in use, so its number cannot be given to the new
    // file and a difference proves a replacement.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(read(target), "new contents");
}

TEST_F(PrivateFileTest, TemporaryFilesLieBesideTheTargetAndDoNotCollide)
{
    const auto target = m_root / "sub" / "subscription.json";
    const auto first = base::temporary_path_beside(target);
    // Same target and same process: the process id alone cannot tell the two names apart, so
    // something after it has to differ.
    const auto second = base::temporary_path_beside(target);
    EXPECT_EQ(first.parent_path(), target.parent_path());
    EXPECT_EQ(first.extension(), ".tmp");
    // The name starts with the target's stem and the process id: for process 4321 that is
    // "subscription.4321.".
    EXPECT_TRUE(first.filename().string().starts_with("subscription." + std::to_string(::getpid()) + ".")) << first;
    EXPECT_NE(first, second);
    EXPECT_NE(first, target);
}

TEST_F(PrivateFileTest, AFailedWriteLeavesThePreviousFileUntouched)
{
    // The target's name is taken by a non-empty directory: everything up to
    // the rename succeeds, the rename fails.
    const auto blocked = m_root / "blocked.json";
    fs::create_directories(blocked / "inside");
    EXPECT_THAT(base::write_private_file(blocked, "new"), HasError("Is a directory"));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    // The parent is a regular file: no directory can be made there.
    const auto file_as_parent = m_root / "plain";
    write_plain(file_as_parent, "keep");
    EXPECT_THAT(base::write_private_file(file_as_parent / "record.json", "new"), HasError("Not a directory"));
    EXPECT_EQ(read(file_as_parent), "keep");

    // The two unusable shapes of a target: a bare name has no parent directory, and a path ending
    // in a separator has no file name.
    EXPECT_THAT(base::write_private_file("record.json", "new"), HasError("Invalid argument"));
    EXPECT_THAT(base::write_private_file(m_root / "", "new"), HasError("Invalid argument"));
}

TEST_F(PrivateFileTest, StepsOneByOne)
{
    const auto directory = m_root / "a" / "b" / "runtime";
    // With this umask, ancestors made with the usual 0777 come out as 0755, the value expected
    // below.
    const mode_t previous_umask = ::umask(022);
    ASSERT_THAT(base::create_private_directory(directory), HasValue());
    ::umask(previous_umask);
    EXPECT_EQ(mode_of(directory), 0700u);
    // Only the directory itself is made private, not the ancestors created on the way.
    EXPECT_EQ(mode_of(m_root / "a" / "b"), 0755u);
    // Calling it again on an existing directory is fine.
    ASSERT_EQ(::chmod(directory.c_str(), 0750), 0);
    ASSERT_THAT(base::create_private_directory(directory), HasValue());
    EXPECT_EQ(mode_of(directory), 0700u);

    const auto temporary = directory / "command.tmp";
    write_plain(temporary, "a longer earlier text");
    ASSERT_EQ(::chmod(temporary.c_str(), 0644), 0);
    // The file already exists with mode 0644 and longer text. Creating it must tighten the mode to
    // 0600 and drop the old text, which the exact contents read after closing confirm.
    auto file = base::PrivateFile::create(temporary);
    ASSERT_THAT(file, HasValue());
    EXPECT_EQ(file->path(), temporary);
    EXPECT_EQ(mode_of(temporary), 0600u);
    ASSERT_THAT(file->write("7-1 start"), HasValue());
    ASSERT_THAT(file->write("\n"), HasValue());
    ASSERT_THAT(file->sync(), HasValue());
    ASSERT_THAT(file->close(), HasValue());
    // After closing, both a write and a second close report an error rather than acting on a
    // descriptor number that may by then belong to another file.
    EXPECT_THAT(file->write("late"), HasError("Bad file descriptor"));
    EXPECT_THAT(file->close(), HasError("Bad file descriptor"));
    EXPECT_EQ(read(temporary), "7-1 start\n");

    ASSERT_THAT(base::replace_file(temporary, directory / "command"), HasValue());
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read(directory / "command"), "7-1 start\n");
    EXPECT_THAT(base::sync_directory(directory), HasValue());

    // Creating a file does not create its parent; that takes a separate call to
    // create_private_directory.
    EXPECT_THAT(base::PrivateFile::create(m_root / "missing" / "file"), HasError("No such file or directory"));
    EXPECT_THAT(base::replace_file(m_root / "missing", m_root / "other"), HasError("No such file or directory"));
    EXPECT_THAT(base::set_mode(m_root / "missing", 0600), HasError("No such file or directory"));
}

} // namespace
