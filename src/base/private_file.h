#pragma once

// Files that must never be seen half-written and must stay readable only by
// this user: a temporary file beside the target, created with mode 0600,
// written, flushed to stable storage, closed and renamed over the target.
// Rename within one directory is atomic, so a reader sees either the old or
// the new file, even if this process dies in the middle. Directories that
// hold such files get mode 0700.
//
// write_private_file does all of it. The steps are exposed as well, for
// callers that put their own message on each step. Every step returns the
// operating system's error text on failure; callers add their Russian prefix
// with base::fail_with. A temporary file left by a failed step is not removed.

#include "base/result.h"
#include "base/unique_fd.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace base {

// Creates `directory` and any missing ancestors (existing ones are fine) and
// sets the directory itself, not its ancestors, to mode 0700.
[[nodiscard]] Result<void> create_private_directory(const std::filesystem::path& directory);

// Creates `directory` and any missing ancestors; an existing directory is fine.
[[nodiscard]] Result<void> create_directories(const std::filesystem::path& directory);

// chmod.
[[nodiscard]] Result<void> set_mode(const std::filesystem::path& path, mode_t mode);

// A file open for writing, created or truncated with mode 0600 whatever the
// process's umask and whatever mode an existing file had.
class PrivateFile {
public:
    [[nodiscard]] static Result<PrivateFile> create(const std::filesystem::path& path);

    // Writes all of `bytes`.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    // Flushes the contents to stable storage (on macOS past the disk's own cache).
    [[nodiscard]] Result<void> sync();
    // Closes the file, reporting the error that a deferred write may surface here.
    [[nodiscard]] Result<void> close();

    const std::filesystem::path& path() const { return m_path; }

private:
    PrivateFile(UniqueFd fd, std::filesystem::path path);

    UniqueFd m_fd;
    std::filesystem::path m_path;
};

// Renames `from` over `to`, atomically replacing what `to` held.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries (a completed rename) to stable storage.
[[nodiscard]] Result<void> sync_directory(const std::filesystem::path& directory);

// "<directory>/<stem>.<process id>.<sequence>.tmp": beside the target, on the
// same file system, and unique among the writers of this process.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// All the steps: private parent directory, temporary file, contents, sync,
// close, mode 0600, rename over `target`, sync of the directory.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& target, std::string_view contents);

} // namespace base
