#pragma once

#include <libpq-fe.h>

namespace doruvura {

// The libpq calls the site ledger makes itself, resolved at first use (see OnDemandLibrary for
// why libpq is not linked; Qt's PostgreSQL driver brings it along only where a site is set up).
struct PostgresFunctions {
    decltype(&PQpingParams) pingParams = nullptr;
    decltype(&PQstatus) status = nullptr;
};

// nullptr when libpq cannot be loaded.
const PostgresFunctions* libpq();

} // namespace doruvura
