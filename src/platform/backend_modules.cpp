#include "platform/backend_modules.h"

#include "base/current_executable.h"
#include "base/process.h"
#include "platform/devhost/devhost.h"
#include "platform/module_contract.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

namespace {

// The module `file` beside the running executable.
base::Result<std::filesystem::path> module_path(const char* file)
{
    auto executable = base::current_executable();
    if (!executable)
        return base::fail_because(base::ErrorKind::not_found,
            std::string("Не найден модуль ") + file + ": не удалось определить путь к программе", executable.error());
    return std::filesystem::path(*executable).parent_path() / file;
}

// Opens `module` and keeps it loaded.
base::Result<void*> load_module(const std::filesystem::path& module, ModuleSymbols symbols)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(module, error))
        return base::fail(
            base::ErrorKind::not_found, "Не найден модуль " + module.string() + ". Переустановите приложение.");
    // RTLD_NOW: a module that does not fit this executable fails here, with
    // the loader's reason, rather than at some later call.
    const int scope = symbols == ModuleSymbols::Shared ? RTLD_GLOBAL : RTLD_LOCAL;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | scope);
    if (!handle) {
        const char* reason = ::dlerror();
        return base::fail(base::ErrorKind::system,
            "Не удалось загрузить модуль " + module.string() + ": " + (reason ? reason : "?"), reason ? reason : "");
    }
    return handle;
}

} // namespace

base::Result<void*> module_entry(const char* file, const char* entry, ModuleSymbols symbols)
{
    const std::filesystem::path module = TRY(module_path(file));
    void* handle = TRY(load_module(module, symbols));
    void* found = ::dlsym(handle, entry);
    if (!found)
        return base::fail(base::ErrorKind::damaged, "Модуль " + module.string() + " повреждён: в нём нет " + entry);
    return found;
}

void preload_libraries(const char* file)
{
    // Own: its libraries serve the window module that needs them, and no
    // one else's lookups. A failure is dropped here: loading the window
    // module itself meets it again and reports it with its message.
    if (auto module = module_path(file))
        (void)load_module(*module, ModuleSymbols::Own);
}

base::Result<std::unique_ptr<Backend>> create_devhost_backend(const DevHostStart& start)
{
    void* entry = TRY(module_entry(DEVHOST_MODULE_FILE, DEVHOST_MODULE_ENTRY));
    return std::unique_ptr<Backend>(reinterpret_cast<CreateDevHostBackend>(entry)(start));
}

} // namespace platform
