#pragma once

#include "backoffice/EmissionClient.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace doruvura {

// The vehicle-service session the console's lanes share. Checks of both lanes run at the same
// time on their own threads; the login (opening, renewal, renewal after a rejected token) runs
// once for all of them, and a check that finds a login under way waits for its outcome. Every
// member may be called from any thread.
class SharedEmissionSession {
public:
    explicit SharedEmissionSession(TransportOptions options = emissionTransport());

    // The opening of the reload and of each login retry: as OpenEmissionSession, with this
    // address and account. Returns the new Enabled.
    bool open(const MainSettings& settings);

    // EmissionCheck with the shared session; nothing (no request) while the session is not
    // enabled. A login under way is waited for first.
    std::optional<EmissionVerdict> check(const QString& plate, const QString& colour);

    // Ends the requests in flight within a few milliseconds and makes later ones end at once:
    // the console is shutting down.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    EmissionSession snapshot() const;
    bool enabled() const { return snapshot().Enabled; }

private:
    void renew(EmissionSession& caller, const QString& staleToken);
    void adoptToken(EmissionSession& caller) const;

    TransportOptions options_;
    std::atomic<bool> stopped_{false};
    std::mutex loginMutex_;         // one login at a time, held while it runs
    mutable std::mutex stateMutex_; // guards session_, held only to read or write it
    EmissionSession session_;
};

} // namespace doruvura
