#pragma once
// Stands in for the desktop's browser, mail program and file manager: what Qt would hand to xdg-open for the
// given schemes ("https", "mailto", "file") arrives here instead, for as long as the object lives.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace quarlend::desktop::testing {

class OpenedLinks : public QObject {
    Q_OBJECT
public:
    explicit OpenedLinks(QStringList schemes) : schemes_(std::move(schemes))
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~OpenedLinks() override
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }

private:
    QStringList schemes_;
};

} // namespace quarlend::desktop::testing
