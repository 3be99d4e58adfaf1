/*
 * Builds the shared preferences object on first use, once per process.
 */
#include "AppPreferences.h"

namespace loomcast {

AppPreferences &AppPreferences::shared()
{
    static AppPreferences preferences;
    return preferences;
}

} // namespace loomcast
