/*
 * Runs FcInit() on a thread that the destructor joins, since destroying a std::thread that is
 * still joinable terminates the program.
 */
#include "desktop/styles/font_configuration_load.h"

#include <fontconfig/fontconfig.h>

namespace quarlend::desktop {

FontConfigurationLoad::FontConfigurationLoad()
    : loading_([] { FcInit(); })
{
}

FontConfigurationLoad::~FontConfigurationLoad()
{
    wait();
}

void FontConfigurationLoad::wait()
{
    if (loading_.joinable())
        loading_.join();
}

} // namespace quarlend::desktop
