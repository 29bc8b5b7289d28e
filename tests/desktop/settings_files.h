#pragma once
// A throw-away folder for the desktop's store files, and reading and writing the bytes in it.

#include "desktop/settings/desktop_settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace quarlend::desktop {

inline void PrintTo(const DesktopSettings& settings, std::ostream* os)
{
    *os << settings.toString().toStdString();
}

} // namespace quarlend::desktop

namespace quarlend::desktop::testing {

class SettingsFolder {
public:
    QString path(const QString& name) const { return dir_.filePath(name); }

    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static void put(const QString& file, const QByteArray& content)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        ASSERT_EQ(f.write(content), content.size());
    }

    // Every name in a folder, hidden ones included: a stray temporary file shows here.
    QStringList entries(const QString& folder = {}) const
    {
        return QDir(folder.isEmpty() ? dir_.path() : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir dir_;
};

} // namespace quarlend::desktop::testing
