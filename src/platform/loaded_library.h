#pragma once

#include "platform/errors.h"

namespace quarlend::platform {

// A library the library loader could not open, or a function it does not have.
class LibraryError : public Error {
public:
    using Error::Error;
};

// A shared library opened when some work first needs it rather than when the program starts: a library only
// some sign-ins or connections use then costs the start nothing. The library stays loaded for the rest of
// the program, as libraries that keep thread-local state or handlers must.
class LoadedLibrary {
public:
    // Opens the library by its versioned file name, as "libssl.so.3". Throws LibraryError.
    explicit LoadedLibrary(const char* fileName);

    // The address of the named symbol. Throws LibraryError when the library has none of that name.
    void* symbol(const char* name) const;

    // The function of that name, typed as the declaration it was resolved for: resolve(SSL_new, "SSL_new")
    // gives a pointer of SSL_new's own type, so a call through it is checked like a direct call.
    template <typename Function>
    Function* resolve(Function&, const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

    // The same for a function named only by its type, as resolve<decltype(::SSL_new)>("SSL_new"). Passing the
    // function itself takes its address where the call is not inlined, and that reference alone makes the
    // linker tie the program to the library again; decltype does not.
    template <typename Function>
    Function* resolve(const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    QString fileName_;
    void* handle_ = nullptr;
};

} // namespace quarlend::platform
