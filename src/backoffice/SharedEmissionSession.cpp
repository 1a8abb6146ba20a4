/*
 * Lets several threads check vehicles with one login. Each check works on its own copy of the
 * session, so requests run side by side; when a token no longer serves, the transport calls back
 * into renew, which logs in once and hands the result to the others. loginMutex_ is held for a
 * whole login, stateMutex_ only while fields are copied, and where both are needed loginMutex_
 * comes first.
 */
#include "backoffice/SharedEmissionSession.h"

#include "foundation/Utilities.h"

namespace doruvura {

SharedEmissionSession::SharedEmissionSession(TransportOptions options) : options_(std::move(options))
{
    // Both callbacks replace whatever the given options held. They capture this, which stays valid
    // because the mutexes make the object neither copyable nor movable.
    options_.keepGoing = [this] { return !stopped_; };
    options_.renewEmissionToken = [this](EmissionSession& caller, const QString& staleToken) {
        renew(caller, staleToken);
    };
}

bool SharedEmissionSession::open(const MainSettings& settings)
{
    const std::lock_guard login(loginMutex_);
    EmissionSession opened;
    // Runs on a local session without stateMutex_, so snapshot() and enabled() do not wait for the
    // network.
    OpenEmissionSession(opened, settings, options_);
    const std::lock_guard state(stateMutex_);
    session_ = opened;
    return session_.Enabled;
}

std::optional<EmissionVerdict> SharedEmissionSession::check(const QString& plate, const QString& colour)
{
    {
        // A vehicle recognised while the session opens is checked when the login has answered.
        const std::lock_guard waitForLogin(loginMutex_);
    }
    EmissionSession session = snapshot();
    if (!session.Enabled || stopped_)
        return std::nullopt;
    return EmissionCheck(session, session.ServiceUrl, plate, colour, options_);
}

EmissionSession SharedEmissionSession::snapshot() const
{
    const std::lock_guard state(stateMutex_);
    return session_;
}

void SharedEmissionSession::adoptToken(EmissionSession& caller) const
{
    const std::lock_guard state(stateMutex_);
    caller.ServiceUserName = session_.ServiceUserName;
    caller.ClientId = session_.ClientId;
    caller.Token = session_.Token;
    caller.TokenExpiry = session_.TokenExpiry;
}

void SharedEmissionSession::renew(EmissionSession& caller, const QString& staleToken)
{
    const std::lock_guard login(loginMutex_);
    EmissionSession fresh = snapshot();
    // Two checks may both have token T1 rejected: the first logs in and stores T2, the second then
    // gets the lock, sees that T2 differs from its stale T1 and takes it over without a login.
    if (!TokenNeedsRenewal(fresh.Token, fresh.TokenExpiry, options_.now()) && fresh.Token != staleToken) {
        adoptToken(caller); // another lane renewed it meanwhile
        return;
    }
    fresh.Token.clear();
    // Must go out without a token: a renewal from inside this call would lock loginMutex_ a second
    // time on the same thread.
    EmissionLogin(fresh, fresh.ServiceUrl, fresh.UserNo, Md5Lower(fresh.ServicePassword), true, options_);
    {
        const std::lock_guard state(stateMutex_);
        session_.ServiceUserName = fresh.ServiceUserName;
        session_.ClientId = fresh.ClientId;
        session_.Token = fresh.Token;
        session_.TokenExpiry = fresh.TokenExpiry;
        session_.LoginError = fresh.LoginError;
    }
    adoptToken(caller);
}

} // namespace doruvura
