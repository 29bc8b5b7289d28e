#pragma once

#include <thread>

namespace quarlend::desktop {

// Reads the system's font configuration on a thread of its own. Made before the application object, it does
// that while the application connects to the display: the first text would otherwise wait for the read, which
// takes about as long as making the whole main window.
class FontConfigurationLoad {
public:
    FontConfigurationLoad();
    ~FontConfigurationLoad();
    FontConfigurationLoad(const FontConfigurationLoad&) = delete;
    FontConfigurationLoad& operator=(const FontConfigurationLoad&) = delete;

    // Waits until the configuration is read. Qt reads it itself if it has not been, so calling this is only
    // needed to keep the two reads from running at once.
    void wait();

private:
    std::thread loading_;
};

} // namespace quarlend::desktop
