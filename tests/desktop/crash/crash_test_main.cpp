// The crash tests' program runs in the tool's own application object. Run with QUARLEND_CRASH_SCENARIO, it is a
// child that the tests started: it runs that one scenario and ends (or crashes) as it does, in the folders the
// test gave it inside the tests' own home.
#include "crash_scenarios.h"

#include "../../common/private_home.h"

#include "desktop/crash/quarlend_application.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <optional>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const QString scenario = qEnvironmentVariable(quarlend::desktop::testing::scenarioVariable);
    std::optional<QTemporaryDir> home;
    if (!quarlend::testing::usePrivateHome(home))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    quarlend::desktop::QuarlendApplication app(argc, argv);
    if (!scenario.isEmpty()) {
        // The crashes are meant: no core files.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        return quarlend::desktop::testing::runScenario(scenario);
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
