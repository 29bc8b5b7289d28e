#include "private_home.h"

#include "qt_print.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace quarlend::testing {

namespace {

constexpr const char* folderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                           "XDG_STATE_HOME"};
// Set for the program and the children its tests start.
constexpr char takenHome[] = "QUARLEND_TEST_HOME";

// Holds in every test program: one whose main() did not take a home of its own fails here. Registered under the
// program's name, which keeps it apart from the same check of every other program.
class RunsInAHomeOfItsOwn : public ::testing::Test {
    void TestBody() override
    {
        const QString home = qEnvironmentVariable("HOME");
        ASSERT_TRUE(home.startsWith(QDir::tempPath() + u'/')) << home.toStdString();
        if (const passwd* account = ::getpwuid(::getuid())) {
            EXPECT_NE(QDir(home), QDir(QFile::decodeName(account->pw_dir)));
        }
        const auto inHome = [&](const QString& path) { return path == home || path.startsWith(home + u'/'); };
        for (const char* name : folderVariables)
            EXPECT_TRUE(inHome(qEnvironmentVariable(name))) << name;
        // Where Qt keeps settings of its own, such as the file dialog's history.
        EXPECT_TRUE(inHome(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()));
        for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                                    QStandardPaths::GenericCacheLocation, QStandardPaths::AppDataLocation})
            EXPECT_TRUE(inHome(QStandardPaths::writableLocation(location))) << location;
    }
};

const bool homeChecked = [] {
    ::testing::RegisterTest("TestProgramHome", program_invocation_short_name, nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new RunsInAHomeOfItsOwn; });
    return true;
}();

} // namespace

bool usePrivateHome(std::optional<QTemporaryDir>& home)
{
    if (qEnvironmentVariableIsSet(takenHome))
        return true;
    if (!home.emplace().isValid())
        return false;
    for (const char* name : folderVariables)
        ::setenv(name, QFile::encodeName(home->path()).constData(), 1);
    ::setenv(takenHome, QFile::encodeName(home->path()).constData(), 1);
    return true;
}

} // namespace quarlend::testing
