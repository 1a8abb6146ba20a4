#include "ledger/PostgresLibrary.h"

#include "foundation/OnDemandLibrary.h"

#include <optional>

namespace doruvura {

const PostgresFunctions* libpq()
{
    static const std::optional<PostgresFunctions> functions = []() -> std::optional<PostgresFunctions> {
        OnDemandLibrary library(QStringLiteral("pq"), 5);
        PostgresFunctions f;
        const bool resolved =
            library.resolve(f.status, "PQstatus") && library.resolve(f.socket, "PQsocket") &&
            library.resolve(f.connectStartParams, "PQconnectStartParams") &&
            library.resolve(f.connectPoll, "PQconnectPoll") &&
            library.resolve(f.setErrorVerbosity, "PQsetErrorVerbosity") &&
            library.resolve(f.errorMessage, "PQerrorMessage") && library.resolve(f.finish, "PQfinish") &&
            library.resolve(f.exec, "PQexec") && library.resolve(f.getResult, "PQgetResult") &&
            library.resolve(f.resultStatus, "PQresultStatus") &&
            library.resolve(f.resultErrorField, "PQresultErrorField") &&
            library.resolve(f.resultErrorMessage, "PQresultErrorMessage") && library.resolve(f.clear, "PQclear") &&
            library.resolve(f.putCopyData, "PQputCopyData") && library.resolve(f.putCopyEnd, "PQputCopyEnd");
        if (resolved)
            return f;
        return std::nullopt;
    }();
    return functions ? &*functions : nullptr;
}

} // namespace doruvura
