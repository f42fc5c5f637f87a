/*
 * Gathers a file's bytes in a string block by block, discarding them if a read fails.
 */
#include "base/read_file.h"

#include "base/system_error.h"

#include <cstdio>
#include <memory>

namespace base {

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in)
        return fail_errno(errno);
    std::string text;
    char buffer[8192];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get()))
        text.append(buffer, got);
    // fread gives 0 both at the end and on error; without this check a partial text would pass as
    // whole.
    if (std::ferror(in.get()))
        return fail_errno(errno);
    return text;
}

} // namespace base
