/*
 * Opens a shared library through dlopen and looks addresses up in its handle, turning either
 * failure into a LibraryError carrying the loader's text.
 */
#include "platform/loaded_library.h"

#include <dlfcn.h>

namespace quarlend::platform {

namespace {

QString lastLoaderError()
{
    // Reading the error also clears it, so call this once per failure.
    const char* error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
}

} // namespace

LoadedLibrary::LoadedLibrary(const char* fileName)
    : fileName_(QString::fromLocal8Bit(fileName))
    , handle_(dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
{
    if (!handle_)
        throw LibraryError(QStringLiteral("Could not load %1: %2").arg(fileName_, lastLoaderError()));
}

void* LoadedLibrary::symbol(const char* name) const
{
    // Drops any older error: a symbol whose address is null sets none, and the message then ends
    // in "unknown error".
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        throw LibraryError(QStringLiteral("%1 has no function %2: %3")
                               .arg(fileName_, QString::fromLatin1(name), lastLoaderError()));
    }
    return address;
}

} // namespace quarlend::platform
