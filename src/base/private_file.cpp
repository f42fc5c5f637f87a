#include "base/private_file.h"

#include "base/system_error.h"

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace base {

namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_directory_mode = 0700;

std::unexpected<Error> fail_errno()
{
    return base::fail_errno(errno);
}

} // namespace

Result<void> create_directories(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return fail_error_code(error);
    return {};
}

Result<void> set_mode(const std::filesystem::path& path, mode_t mode)
{
    if (::chmod(path.c_str(), mode) != 0)
        return fail_errno();
    return {};
}

Result<void> create_private_directory(const std::filesystem::path& directory)
{
    TRY(base::create_directories(directory));
    return set_mode(directory, private_directory_mode);
}

PrivateFile::PrivateFile(UniqueFd fd, std::filesystem::path path)
    : m_fd(std::move(fd))
    , m_path(std::move(path))
{
}

Result<PrivateFile> PrivateFile::create(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file_mode));
    if (!fd)
        return fail_errno();
    // The mode given to open applies only to a new file and is narrowed by
    // the umask; an existing file keeps whatever mode it had.
    if (::fchmod(fd.get(), private_file_mode) != 0)
        return fail_errno();
    return PrivateFile(std::move(fd), path);
}

Result<void> PrivateFile::write(std::string_view bytes)
{
    if (!m_fd)
        return base::fail_errno(EBADF);
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        bytes.remove_prefix(size_t(written));
    }
    return {};
}

Result<void> PrivateFile::sync()
{
    if (!m_fd)
        return base::fail_errno(EBADF);
#if defined(__APPLE__)
    // fsync on macOS leaves the data in the drive's cache; only F_FULLFSYNC
    // survives a power cut. Some file systems do not support it, and then
    // fsync is the best there is.
    if (::fcntl(m_fd.get(), F_FULLFSYNC) == 0)
        return {};
#endif
    while (::fsync(m_fd.get()) != 0) {
        if (errno != EINTR)
            return fail_errno();
    }
    return {};
}

Result<void> PrivateFile::close()
{
    if (!m_fd)
        return base::fail_errno(EBADF);
    // Not retried on EINTR: the descriptor is released whatever close reports.
    if (::close(m_fd.release()) != 0)
        return fail_errno();
    return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail_errno();
    return {};
}

Result<void> sync_directory(const std::filesystem::path& directory)
{
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fail_errno();
    if (::fsync(fd.get()) != 0)
        return fail_errno();
    return {};
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& target)
{
    static std::atomic<unsigned long> sequence { 0 };
    std::string name = target.stem().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(sequence.fetch_add(1, std::memory_order_relaxed));
    name += ".tmp";
    return target.parent_path() / name;
}

Result<void> write_private_file(const std::filesystem::path& target, std::string_view contents)
{
    // A bare file name would make the working directory, whatever it is,
    // the private directory: callers always name a full path.
    const auto directory = target.parent_path();
    if (directory.empty() || !target.has_filename())
        return base::fail_errno(EINVAL);
    TRY(create_private_directory(directory));
    const auto temporary = temporary_path_beside(target);
    auto file = TRY(PrivateFile::create(temporary));
    TRY(file.write(contents));
    TRY(file.sync());
    TRY(file.close());
    TRY(set_mode(temporary, private_file_mode));
    TRY(replace_file(temporary, target));
    return sync_directory(directory);
}

} // namespace base
