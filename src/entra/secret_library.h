#pragma once

#include <libsecret/secret.h>

namespace quarlend::entra {

// The libsecret functions the secret stores call, with the GLib, GObject and GIO functions they call along with
// them, each typed as its declaration in libsecret's headers. libsecret and what it brings are loaded the
// first time a secret is read or saved, so that a start that touches no secret does not map them.
struct SecretLibrary {
    decltype(&::secret_attributes_build) secret_attributes_build;
    decltype(&::secret_error_get_quark) secret_error_get_quark;
    decltype(&::secret_password_clear_sync) secret_password_clear_sync;
    decltype(&::secret_password_free) secret_password_free;
    decltype(&::secret_password_lookup_sync) secret_password_lookup_sync;
    decltype(&::secret_password_store_sync) secret_password_store_sync;
    decltype(&::secret_service_clear_sync) secret_service_clear_sync;
    decltype(&::secret_service_get_sync) secret_service_get_sync;
    decltype(&::secret_service_lookup_sync) secret_service_lookup_sync;
    decltype(&::secret_service_store_sync) secret_service_store_sync;
    decltype(&::secret_value_get) secret_value_get;
    decltype(&::secret_value_new) secret_value_new;
    decltype(&::secret_value_unref) secret_value_unref;
    decltype(&::g_cancellable_cancel) g_cancellable_cancel;
    decltype(&::g_cancellable_new) g_cancellable_new;
    decltype(&::g_error_free) g_error_free;
    decltype(&::g_error_matches) g_error_matches;
    decltype(&::g_hash_table_unref) g_hash_table_unref;
    decltype(&::g_io_error_quark) g_io_error_quark;
    decltype(&::g_object_unref) g_object_unref;
};

// The functions of libsecret-1.so.0, loaded by the first call of the process. Throws platform::LibraryError
// when libsecret or one of the functions is missing; a later call tries again. Any thread may call.
const SecretLibrary& secretLibrary();

} // namespace quarlend::entra
