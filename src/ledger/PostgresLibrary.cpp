#include "ledger/PostgresLibrary.h"

#include "foundation/OnDemandLibrary.h"

#include <optional>

namespace doruvura {

const PostgresFunctions* libpq()
{
    static const std::optional<PostgresFunctions> functions = []() -> std::optional<PostgresFunctions> {
        OnDemandLibrary library(QStringLiteral("pq"), 5);
        PostgresFunctions resolved;
        if (library.resolve(resolved.pingParams, "PQpingParams") && library.resolve(resolved.status, "PQstatus"))
            return resolved;
        return std::nullopt;
    }();
    return functions ? &*functions : nullptr;
}

} // namespace doruvura
