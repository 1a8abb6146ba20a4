#include "foundation/Clock.h"

#include <QtGlobal>

#include <ctime>

namespace doruvura {

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

void fixLocalTimeZone()
{
    static const bool fixed = [] {
        // ":" + the zone file is the system's own zone, exactly as with TZ unset.
        if (!qEnvironmentVariableIsSet("TZ"))
            qputenv("TZ", ":/etc/localtime");
        tzset();
        return true;
    }();
    Q_UNUSED(fixed);
}

} // namespace doruvura
