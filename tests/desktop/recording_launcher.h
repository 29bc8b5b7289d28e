#pragma once
// The desktop's launcher, first on the PATH while the object lives: it notes each path or address it is handed and
// opens nothing. On a desktop without a program for them it says so on its error output, as xdg-open does, and
// ends with 3; a test may also give the shell lines it runs after noting, with $dir its folder.

#include "desktop/widgets/desktop_launcher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace quarlend::desktop::testing {

class RecordingLauncher {
public:
    enum class Desktop { Opens, HasNoProgram };

    explicit RecordingLauncher(Desktop desktop = Desktop::Opens)
        : RecordingLauncher(desktop == Desktop::HasNoProgram
                                ? QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
                                : QByteArray())
    {
    }
    explicit RecordingLauncher(const QByteArray& then) : path_(qgetenv("PATH"))
    {
        QFile launcher(folder_.filePath(QStringLiteral("xdg-open")));
        EXPECT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\ndir=$(dirname \"$0\")\nprintf '%s\\n' \"$1\" >> \"$dir/opened\"\n" + then);
        launcher.close();
        launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + path_);
    }
    // Lets every launch end first: one still watched when the test program ends is reported as a leak.
    ~RecordingLauncher()
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return DesktopLauncher::atWork() == 0; }, 20000));
        qputenv("PATH", path_);
    }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    // A file in its folder, $dir/<name> to the shell lines a test gave it.
    QString file(const QString& name) const { return folder_.filePath(name); }

    // What it was handed, in order: a path as its file URL, an address as itself.
    QList<QUrl> opened() const
    {
        QFile log(folder_.filePath(QStringLiteral("opened")));
        QList<QUrl> urls;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromLocal8Bit(log.readAll()).split(u'\n', Qt::SkipEmptyParts))
                urls << (QDir::isAbsolutePath(line) ? QUrl::fromLocalFile(line) : QUrl(line));
        }
        return urls;
    }

private:
    QTemporaryDir folder_;
    QByteArray path_;
};

} // namespace quarlend::desktop::testing
