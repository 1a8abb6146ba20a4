#include "foundation/Clock.h"

namespace doruvura {

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace doruvura
