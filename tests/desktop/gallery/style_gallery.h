#pragma once

#include "desktop/styles/quarlend_styles.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QWidget;

// The style gallery: small windows that show every style class and icon, rendered in both themes to PNG files
// that a person can look at and a test can read pixels from.
namespace quarlend::desktop::gallery {

using SampleFactory = QWidget* (*)();

struct Sample {
    QString name;
    SampleFactory make;
};

// Every sample, in the order in which they were added.
const std::vector<Sample>& samples();
bool addSample(const char* name, SampleFactory make);

// The sample's widget in the theme, shown, laid out and polished, ready to grab.
std::unique_ptr<QWidget> show(const Sample& sample, Theme theme);

// "<sample>-light.png", "<sample>-dark.png".
QString fileName(const Sample& sample, Theme theme);

// Renders the sample in the theme into the folder under fileName(); false when the file could not be written.
bool render(const Sample& sample, Theme theme, const QString& folder);

// Renders every sample in both themes into the folder; returns the files that could not be written.
QStringList renderAll(const QString& folder);

} // namespace quarlend::desktop::gallery

// Adds a sample, in any source file of the gallery:
//   QUARLEND_GALLERY_SAMPLE(confirmDialog) { auto* dialog = ...; return dialog; }
#define QUARLEND_GALLERY_SAMPLE(name)                                                                          \
    static QWidget* name##Sample();                                                                            \
    [[maybe_unused]] static const bool name##Added = ::quarlend::desktop::gallery::addSample(#name, &name##Sample); \
    static QWidget* name##Sample()
