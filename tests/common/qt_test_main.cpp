// Every test program runs inside a QCoreApplication: network replies, child processes, QCoro's awaiting and
// the credentials' local event loops need an event dispatcher. It runs in a fresh, empty home folder of its own
// (private_home.h). With QUARLEND_WIDGETS_TEST it runs inside a QApplication instead, for windows and widgets.
#include "private_home.h"

#ifdef QUARLEND_WIDGETS_TEST
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    // OpenSSL's own clean-up at exit can run before the thread pool's threads end, whose per-thread error state
    // is then never freed and shows as a leak; the process's end frees everything anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::optional<QTemporaryDir> home;
    if (!quarlend::testing::usePrivateHome(home))
        return 2;
#ifdef QUARLEND_WIDGETS_TEST
    // Without a display (the build lists the tests before any X server runs) widgets draw offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
