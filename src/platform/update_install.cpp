#include "platform/update_install.h"

#include "base/system_error.h"
#include "platform/paths.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform::updater {

std::optional<std::filesystem::path> installed_bundle(const Settings& settings)
{
    if (settings.app_bundle)
        return settings.app_bundle;
    const auto executable = executable_path();
    if (!executable)
        return std::nullopt;
    const auto macos = executable->parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

namespace {

struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct DiskDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// A relative path that stays inside the folder it is unpacked into:
// neither absolute nor empty, and without a ".." component.
bool stays_inside(const std::filesystem::path& path)
{
    if (path.empty() || path.is_absolute())
        return false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
    }
    return true;
}

// A symbolic link's target: relative, and without a ".." component at all.
// Telling from the text alone whether "a/a/../.." stays inside is not
// possible, since "a" may itself be a link (to "." for one), and the
// unpacked bundle needs no link that climbs.
bool link_target_allowed(std::string_view target)
{
    return !target.empty() && stays_inside(std::filesystem::path(target));
}

std::string archive_text(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? text : "ошибка архива";
}

// Unpacks every entry of `package` under `into`, refusing whatever could
// write outside it. libarchive's own guards are on as well: no "..", and no
// writing through a symbolic link that an earlier entry made.
base::Result<void> unpack(std::string_view package, const std::filesystem::path& into, const UnpackLimits& limits)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    std::unique_ptr<archive, DiskDeleter> disk(archive_write_disk_new());
    if (!reader || !disk)
        return base::fail(base::ErrorKind::system, "libarchive не запустился");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(disk.get(),
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
            | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return base::fail_raw(base::ErrorKind::damaged, archive_text(reader.get()));

    // What a package expands to is bounded like its download: a few hundred
    // compressed megabytes could otherwise fill the disk or its folder table.
    std::uint64_t entries = 0;
    std::uint64_t expanded = 0;
    const auto too_large = [&] {
        return base::fail(
            base::ErrorKind::damaged, fmt::format("пакет разворачивается больше чем в {} байт", limits.bytes));
    };
    archive_entry* entry = nullptr;
    while (true) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK)
            return base::fail_raw(base::ErrorKind::damaged, archive_text(reader.get()));
        if (++entries > limits.entries)
            return base::fail(base::ErrorKind::damaged, fmt::format("в пакете больше {} записей", limits.entries));
        // The announced size counts too, so that a sparse file cannot claim
        // more than the limit while writing little.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            && std::uint64_t(archive_entry_size(entry)) > limits.bytes - expanded)
            return too_large();

        const char* name = archive_entry_pathname(entry);
        if (!name || !stays_inside(name))
            return base::fail(base::ErrorKind::damaged, fmt::format("путь «{}» выходит из пакета", name ? name : ""));
        const auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            if (!stays_inside(hardlink))
                return base::fail(
                    base::ErrorKind::damaged, fmt::format("жёсткая ссылка «{}» выходит из пакета", hardlink));
            archive_entry_set_hardlink(entry, (into / hardlink).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_target_allowed(target))
                return base::fail(base::ErrorKind::damaged, fmt::format("ссылка «{}» выходит из пакета", name));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return base::fail(base::ErrorKind::damaged, fmt::format("«{}» не файл, не папка и не ссылка", name));
        }
        archive_entry_set_pathname(entry, (into / name).c_str());

        if (archive_write_header(disk.get(), entry) != ARCHIVE_OK)
            return base::fail_raw(base::ErrorKind::system, archive_text(disk.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (true) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                return base::fail_raw(base::ErrorKind::damaged, archive_text(reader.get()));
            if (size > limits.bytes - expanded)
                return too_large();
            expanded += size;
            if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK)
                return base::fail_raw(base::ErrorKind::system, archive_text(disk.get()));
        }
        if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK)
            return base::fail_raw(base::ErrorKind::system, archive_text(disk.get()));
    }
    if (archive_write_close(disk.get()) != ARCHIVE_OK)
        return base::fail_raw(base::ErrorKind::system, archive_text(disk.get()));
    return {};
}

// The one "*.app" folder at the top of an unpacked package.
base::Result<std::filesystem::path> single_app_folder(const std::filesystem::path& unpacked)
{
    std::error_code error;
    std::vector<std::filesystem::path> top;
    for (const auto& item : std::filesystem::directory_iterator(unpacked, error))
        top.push_back(item.path());
    if (error)
        return base::fail_error_code(error);
    if (top.size() != 1 || top[0].extension() != ".app"
        || !std::filesystem::is_directory(std::filesystem::symlink_status(top[0])))
        return base::fail(base::ErrorKind::damaged, "в пакете должна быть ровно одна папка «*.app»");
    return top[0];
}

// The prefix of the scratch folders an install makes beside the bundle.
constexpr std::string_view SCRATCH_PREFIX = ".tovalk-update-";
// Held locked by the install that owns the scratch folder, for as long as it runs.
constexpr const char* SCRATCH_LOCK = "lock";
// Where the old bundle waits when two renames replace the swap.
constexpr const char* OLD_BUNDLE = "old.app";

// The scratch folder of one install, locked while the install runs and
// removed when it ends, unless it still holds the only copy of the old bundle.
class ScratchFolder {
public:
    static base::Result<ScratchFolder> create(const std::filesystem::path& beside)
    {
        std::string pattern = (beside / (std::string(SCRATCH_PREFIX) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return base::fail_with("не создать папку для распаковки", base::last_system_error());
        ScratchFolder scratch(pattern);
        scratch.m_lock = ::open((scratch.m_path / SCRATCH_LOCK).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (scratch.m_lock < 0 || ::flock(scratch.m_lock, LOCK_EX | LOCK_NB) != 0)
            return base::fail_with("не закрыть папку распаковки", base::last_system_error());
        return scratch;
    }

    ScratchFolder(ScratchFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
        , m_lock(std::exchange(other.m_lock, -1))
        , m_keep(other.m_keep)
    {
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;

    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty() && !m_keep)
            std::filesystem::remove_all(m_path, ignored);
        if (m_lock >= 0)
            ::close(m_lock);
    }

    const std::filesystem::path& path() const { return m_path; }
    // The old bundle is still in here: the folder stays for the next start.
    void keep() { m_keep = true; }

private:
    explicit ScratchFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
    int m_lock = -1;
    bool m_keep = false;
};

bool is_real_directory(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored));
}

// The bundle holds its executable: "Contents" and "MacOS" real folders, and
// "tovalk-vpn" a regular file its owner may run. A package without it would
// install a bundle that never starts again.
base::Result<void> check_executable(const std::filesystem::path& app)
{
    const auto executable = bundle_executable(app);
    struct stat info {};
    const bool present = is_real_directory(app / "Contents") && is_real_directory(executable.parent_path())
        && ::lstat(executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    if (!present)
        return base::fail(base::ErrorKind::damaged, "в пакете нет исполняемого файла Contents/MacOS/tovalk-vpn");
    return {};
}

// Puts `fresh` in place of `bundle`. In one swap the old bundle lands at
// `fresh`, inside the scratch folder. Without the swap, the old bundle is
// moved to the scratch folder first; should the new one then fail to take its
// place and the old one fail to come back, the scratch folder is kept, so
// that the next start can put the old bundle back.
base::Result<void> put_in_place(const std::filesystem::path& fresh, const std::filesystem::path& bundle,
    ScratchFolder& scratch, const SwapSteps& steps)
{
    const Exchange exchanged = TRY(steps.exchange(fresh, bundle));
    if (exchanged == Exchange::Done)
        return {};

    const auto old = scratch.path() / OLD_BUNDLE;
    if (const auto error = steps.rename(bundle, old))
        return base::fail_with("не убрать старую программу", error.message());
    if (const auto error = steps.rename(fresh, bundle)) {
        if (const auto back = steps.rename(old, bundle)) {
            scratch.keep();
            return base::fail_with(
                fmt::format("не поставить новую программу, старая ждёт в {}", scratch.path().string()),
                error.message());
        }
        return base::fail_with("не поставить новую программу", error.message());
    }
    return {};
}

} // namespace

std::filesystem::path bundle_executable(const std::filesystem::path& bundle)
{
    return bundle / "Contents" / "MacOS" / "tovalk-vpn";
}

base::Result<void> install(std::string_view package, const std::filesystem::path& bundle, const InstallOptions& options)
{
    if (!is_real_directory(bundle))
        return base::fail(base::ErrorKind::not_found, fmt::format("установленной программы нет: {}", bundle.string()));

    // The new bundle is unpacked beside the old one, on the same file system,
    // so that putting it in place is a swap or a rename.
    ScratchFolder scratch = TRY(ScratchFolder::create(bundle.parent_path()));
    const auto unpacked = scratch.path() / "unpacked";
    std::error_code error;
    std::filesystem::create_directory(unpacked, error);
    if (error)
        return base::fail_error_code(error);

    TRY(unpack(package, unpacked, options.limits));
    const auto fresh = TRY(single_app_folder(unpacked));
    TRY(check_executable(fresh));
    // Whichever way it went, the old bundle leaves with the scratch folder,
    // unless put_in_place kept the folder for it.
    return put_in_place(fresh, bundle, scratch, options.steps);
}

base::Result<void> recover_interrupted_install(const std::filesystem::path& bundle)
{
    std::error_code error;
    std::vector<std::filesystem::path> scratches;
    for (const auto& item : std::filesystem::directory_iterator(bundle.parent_path(), error)) {
        if (item.path().filename().string().starts_with(SCRATCH_PREFIX) && is_real_directory(item.path()))
            scratches.push_back(item.path());
    }
    if (error)
        return base::fail_error_code(error);

    std::string failures;
    for (const auto& scratch : scratches) {
        // An install that still runs holds the lock; one that ended holds nothing.
        const int lock = ::open((scratch / SCRATCH_LOCK).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        const auto old = scratch / OLD_BUNDLE;
        if (!std::filesystem::exists(std::filesystem::symlink_status(bundle, error)) && is_real_directory(old)) {
            std::filesystem::rename(old, bundle, error);
            if (error)
                failures += fmt::format("не вернуть {} на место: {}; ", old.string(), error.message());
        }
        // Only once the bundle's path holds a bundle is the rest scratch.
        if (is_real_directory(bundle))
            std::filesystem::remove_all(scratch, error);
        if (lock >= 0)
            ::close(lock);
    }
    if (!failures.empty())
        return base::fail_raw(base::ErrorKind::system, failures);
    return {};
}

} // namespace platform::updater
