#include "entra/secret_library.h"

#include "platform/loaded_library.h"

namespace quarlend::entra {

namespace {

SecretLibrary load()
{
    const platform::LoadedLibrary library("libsecret-1.so.0");
#define QUARLEND_SECRET_FUNCTION(name) .name = library.resolve<decltype(::name)>(#name)
    return SecretLibrary{
        QUARLEND_SECRET_FUNCTION(secret_attributes_build),
        QUARLEND_SECRET_FUNCTION(secret_error_get_quark),
        QUARLEND_SECRET_FUNCTION(secret_password_clear_sync),
        QUARLEND_SECRET_FUNCTION(secret_password_free),
        QUARLEND_SECRET_FUNCTION(secret_password_lookup_sync),
        QUARLEND_SECRET_FUNCTION(secret_password_store_sync),
        QUARLEND_SECRET_FUNCTION(secret_service_clear_sync),
        QUARLEND_SECRET_FUNCTION(secret_service_get_sync),
        QUARLEND_SECRET_FUNCTION(secret_service_lookup_sync),
        QUARLEND_SECRET_FUNCTION(secret_service_store_sync),
        QUARLEND_SECRET_FUNCTION(secret_value_get),
        QUARLEND_SECRET_FUNCTION(secret_value_new),
        QUARLEND_SECRET_FUNCTION(secret_value_unref),
        QUARLEND_SECRET_FUNCTION(g_cancellable_cancel),
        QUARLEND_SECRET_FUNCTION(g_cancellable_new),
        QUARLEND_SECRET_FUNCTION(g_error_free),
        QUARLEND_SECRET_FUNCTION(g_error_matches),
        QUARLEND_SECRET_FUNCTION(g_hash_table_unref),
        QUARLEND_SECRET_FUNCTION(g_io_error_quark),
        QUARLEND_SECRET_FUNCTION(g_object_unref),
    };
#undef QUARLEND_SECRET_FUNCTION
}

} // namespace

const SecretLibrary& secretLibrary()
{
    // A load that throws leaves the static unset, so the next call loads again.
    static const SecretLibrary library = load();
    return library;
}

} // namespace quarlend::entra
