#pragma once

#include <QLibrary>
#include <QString>

namespace doruvura {

// A system library opened at its first use rather than linked. Every linked library is mapped and
// relocated by the dynamic loader before the console's first line; the ones with long dependency
// chains (speech with its audio stack, libcurl and libpq with TLS, Kerberos and LDAP) cost a third
// of the start-up for features first used seconds later. The library stays loaded for the
// process's life. Not thread-safe: fill a function table once (a function-local static) and share
// the table.
class OnDemandLibrary {
public:
    OnDemandLibrary(const QString& name, int majorVersion) : library_(name, majorVersion)
    {
        // Qt unloads its libraries when the process ends, before the last destructors and leak
        // checks run; the functions resolved here and the library's own allocations must outlive
        // that.
        library_.setLoadHints(QLibrary::PreventUnloadHint);
    }

    // Points `function` at the library's `symbol`; false when the library or the symbol is missing,
    // and errorString() says which (the first failure is kept).
    template <class FunctionPointer> bool resolve(FunctionPointer& function, const char* symbol)
    {
        function = reinterpret_cast<FunctionPointer>(library_.resolve(symbol));
        if (!function && error_.isEmpty())
            error_ = library_.isLoaded()
                         ? QStringLiteral("%1 has no %2").arg(library_.fileName(), QLatin1String(symbol))
                         : library_.errorString();
        return function != nullptr;
    }

    QString errorString() const { return error_; }

private:
    QLibrary library_;
    QString error_;
};

} // namespace doruvura
