// A console that only forwards: sends the ledger under the program folder given as the argument
// to the site named by DORUVURA_SITE_URI until the site has all of it, then ends with 0. The tests
// kill it mid-way and start it again.
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteForwarder.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    using namespace doruvura;
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    setProgramFolder(app.arguments().at(1));
    resetLogs(programFolder());
    qint64 lastN = 0;
    LedgerReader(defaultLedgerPath()).forEachEntry(0, [&lastN](const LedgerEntry& entry) {
        lastN = entry.n();
        return true;
    });
    SiteForwarder::Options options{defaultLedgerPath(), SiteForwarder::defaultMarkPath()};
    options.pollMs = 50;
    options.firstRetryMs = 100;
    options.batchLimit = 100;
    SiteForwarder forwarder(options, SiteAddress(qEnvironmentVariable("DORUVURA_SITE_URI")));
    QObject::connect(&forwarder, &SiteForwarder::forwarded, &app, [lastN](qint64 n) {
        if (n >= lastN)
            QCoreApplication::quit();
    });
    return lastN <= SiteForwarder::readMark(options.markPath).n ? 0 : app.exec();
}
