// The crash tests' program runs in the tool's own application object. Run with QUARLEND_CRASH_SCENARIO, it is a
// child that the tests started: it runs that one scenario and ends (or crashes) as it does.
#include "crash_scenarios.h"

#include "desktop/crash/quarlend_application.h"

#include <gmock/gmock.h>

#include <openssl/crypto.h>

#include <cstdlib>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    quarlend::desktop::QuarlendApplication app(argc, argv);
    const QString scenario = qEnvironmentVariable(quarlend::desktop::testing::scenarioVariable);
    if (!scenario.isEmpty()) {
        // The crashes are meant: no core files.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        return quarlend::desktop::testing::runScenario(scenario);
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
