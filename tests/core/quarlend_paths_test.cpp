#include "core/quarlend_paths.h"
#include "../common/qt_print.h"
#include "scoped_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using quarlend::core::QuarlendPaths;
using quarlend::core::testing::ScopedEnv;

namespace {

QByteArray bytes(const QString& text)
{
    return QFile::encodeName(text);
}

} // namespace

TEST(QuarlendPaths, UsesAnAbsoluteXdgDataHome)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ScopedEnv xdg("XDG_DATA_HOME", bytes(data.path()));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), data.path() + QStringLiteral("/Quarlend"));
}

TEST(QuarlendPaths, AddsNoSecondSeparatorAfterATrailingOne)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ScopedEnv xdg("XDG_DATA_HOME", bytes(data.path() + QStringLiteral("/")));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), data.path() + QStringLiteral("/Quarlend"));
}

TEST(QuarlendPaths, IgnoresARelativeOrEmptyXdgDataHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnv homeVar("HOME", bytes(home.path()));
    const QString expected = home.path() + QStringLiteral("/.local/share/Quarlend");
    for (const char* value : {"relative/data", "./data", "~/data", ""}) {
        ScopedEnv xdg("XDG_DATA_HOME", QByteArray(value));
        EXPECT_EQ(QuarlendPaths::appDataFolder(), expected) << "XDG_DATA_HOME=" << value;
    }
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(QuarlendPaths::appDataFolder(), expected);
}

TEST(QuarlendPaths, FallsBackToTheAccountsHomeWhenHomeIsEmptyOrUnset)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    QString accountHome = QString::fromLocal8Bit(entry->pw_dir);
    if (!accountHome.endsWith(QLatin1Char('/')))
        accountHome += QLatin1Char('/');
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    {
        ScopedEnv homeVar("HOME", QByteArray(""));
        EXPECT_EQ(QuarlendPaths::appDataFolder(), accountHome + QStringLiteral(".local/share/Quarlend"));
    }
    {
        ScopedEnv homeVar("HOME", std::nullopt);
        EXPECT_EQ(QuarlendPaths::appDataFolder(), accountHome + QStringLiteral(".local/share/Quarlend"));
    }
}

// Mended fault: a plain reading falls back to the relative path "Quarlend" (the working directory) when the base
// folder is missing or unreadable. The base folder is used all the same.
TEST(QuarlendPaths, MendedUsesAMissingXdgBaseInsteadOfTheWorkingDirectory)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString missing = parent.path() + QStringLiteral("/does/not/exist");
    ASSERT_FALSE(QFileInfo::exists(missing));
    ScopedEnv xdg("XDG_DATA_HOME", bytes(missing));

    const QString folder = QuarlendPaths::appDataFolder();
    EXPECT_EQ(folder, missing + QStringLiteral("/Quarlend"));
    EXPECT_NE(folder, QStringLiteral("Quarlend"));
    EXPECT_TRUE(QDir::isAbsolutePath(folder));
    EXPECT_FALSE(QFileInfo::exists(missing)) << "the folder is not created here";
}

TEST(QuarlendPaths, MendedUsesAMissingHomeDataFolderInsteadOfTheWorkingDirectory)
{
    QTemporaryDir home; // a home without .local/share
    ASSERT_TRUE(home.isValid());
    ScopedEnv homeVar("HOME", bytes(home.path()));
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ASSERT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/.local/share")));

    EXPECT_EQ(QuarlendPaths::appDataFolder(), home.path() + QStringLiteral("/.local/share/Quarlend"));
}

TEST(QuarlendPaths, MendedUsesAnUnreadableBaseFolder)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString locked = data.path() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    ScopedEnv xdg("XDG_DATA_HOME", bytes(locked));

    EXPECT_EQ(QuarlendPaths::appDataFolder(), locked + QStringLiteral("/Quarlend"));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(QuarlendPaths, IsComputedAfreshOnEveryCall)
{
    ScopedEnv first("XDG_DATA_HOME", QByteArray("/first"));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), QStringLiteral("/first/Quarlend"));
    ScopedEnv second("XDG_DATA_HOME", QByteArray("/second"));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), QStringLiteral("/second/Quarlend"));
}

TEST(QuarlendPaths, RootAsBaseGivesOneSeparator)
{
    ScopedEnv xdg("XDG_DATA_HOME", QByteArray("/"));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), QStringLiteral("/Quarlend"));
    ScopedEnv unsetXdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv homeVar("HOME", QByteArray("/"));
    EXPECT_EQ(QuarlendPaths::appDataFolder(), QStringLiteral("/.local/share/Quarlend"));
}

TEST(QuarlendPaths, KeepsNonAsciiFolderNames)
{
    ScopedEnv xdg("XDG_DATA_HOME", QStringLiteral("/tmp/Dätä 日本").toUtf8());
    EXPECT_EQ(QuarlendPaths::appDataFolder(), QStringLiteral("/tmp/Dätä 日本/Quarlend"));
}
