// Pushes the ledger of a program folder to DORUVURA_PUSH_URL until the receiver confirmed every
// entry; killed by the test mid-way to stand for a console that dies.
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "outlets/HttpPushOutlet.h"

#include <QCoreApplication>

using namespace doruvura;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    setProgramFolder(app.arguments().at(1));
    qint64 lastN = 0;
    LedgerReader(defaultLedgerPath()).forEachEntry(0, [&lastN](const LedgerEntry& entry) {
        lastN = entry.n();
        return true;
    });
    HttpPushOutlet::Options options{defaultLedgerPath(), HttpPushOutlet::defaultMarkPath()};
    options.pollMs = 50;
    options.firstRetryMs = 100;
    HttpPushOutlet outlet(options, {qEnvironmentVariable("DORUVURA_PUSH_URL"),
                                    qEnvironmentVariable("DORUVURA_PUSH_SECRET").toUtf8(), PictureChoice::None});
    QObject::connect(&outlet, &Outbox::forwarded, &app, [lastN](qint64 n) {
        if (n >= lastN)
            QCoreApplication::quit();
    });
    return lastN <= Outbox::readMark(options.markPath).n ? 0 : app.exec();
}
