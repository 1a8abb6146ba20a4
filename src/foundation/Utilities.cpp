/*
 * Makes identifiers, hashes, random digits and timestamps as text, recognises site addresses,
 * speaks announcements and filters keys typed into numeric boxes. These are free functions that
 * need no setup; the state they share is the speech engine, loaded at the first Speak and kept for
 * the process. AcceptNumericKey takes its limit from DecimalsOfKind and changes nothing itself.
 */
#include "foundation/Utilities.h"

#include "foundation/LogFiles.h"
#include "foundation/OnDemandLibrary.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <espeak-ng/speak_lib.h>

#include <cmath>

namespace doruvura {

QString NewGuidText()
{
    // A null id means that none could be generated; it is passed on as an empty text, also through
    // NewGuidHex.
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return {};
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString NewGuidHex()
{
    return NewGuidText().remove(QLatin1Char('-'));
}

QString Md5Lower(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString RandomDigits(int n)
{
    // The power of ten of the smallest result: n = 4 gives k = 3 and base 1000, so results run
    // from 1000 to 10999. The cap of 8 limits them to 1099999999.
    int k = n <= 1 ? 5 : n - 1;
    k = std::min(k, 8);
    const auto base = static_cast<qint64>(std::pow(10, k));
    // A fresh generator seeded from the clock on every call, as the original re-seeds.
    QRandomGenerator generator(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    const qint64 span = base * 10;
    return QString::number(base + static_cast<qint64>(generator.bounded(static_cast<quint64>(span))));
}

QString UnixMillisNow()
{
    const QDateTime local = QDateTime::currentDateTime();
    // The local wall-clock reading taken as if it were UTC, less eight hours (the site runs at UTC+8).
    QDateTime asUtc(local.date(), local.time(), Qt::UTC);
    // 28800000 ms are eight hours. A clock showing 08:00 on 1 January 1970 gives 0 whatever time
    // zone the computer is set to, because the reading is relabelled as UTC, not converted.
    return QString::number(asUtc.toMSecsSinceEpoch() - 28800000LL);
}

bool IsSiteNetworkAddress(const QString& address)
{
    QString rest = address.trimmed().toLower();
    rest.remove(QStringLiteral("https://"));
    rest.remove(QStringLiteral("http://"));
    if (rest.isEmpty())
        return false;
    return rest.startsWith(QLatin1String("10.")) || rest.startsWith(QLatin1String("127.")) ||
           rest.startsWith(QLatin1String("172.")) || rest.startsWith(QLatin1String("192.168."));
}

namespace {
// The pointers may be null while error is not empty, so error must be looked at before any call
// through them.
struct SpeechEngine {
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_Synchronize) synchronize = nullptr;
    QString error; // why the engine is unusable; empty when it is ready
};

// espeak-ng is opened at the first announcement. It cannot be initialised again after it was
// terminated (it crashes in the next synthesis), so it is initialised once per process and kept;
// each call sets its voice anew.
const SpeechEngine& speechEngine()
{
    // A local static is initialised once even when threads arrive together. A failure is kept too:
    // later calls see the same error and do not try again.
    static const SpeechEngine engine = [] {
        SpeechEngine loaded;
        OnDemandLibrary library(QStringLiteral("espeak-ng"), 1);
        decltype(&espeak_Initialize) initialize = nullptr;
        // The first name that fails ends the chain, so initialize runs only when all four pointers
        // are set. It returns a negative value on failure.
        if (!library.resolve(initialize, "espeak_Initialize") ||
            !library.resolve(loaded.setVoiceByName, "espeak_SetVoiceByName") ||
            !library.resolve(loaded.synth, "espeak_Synth") ||
            !library.resolve(loaded.synchronize, "espeak_Synchronize"))
            loaded.error = QStringLiteral("espeak-ng cannot be loaded: ") + library.errorString();
        else if (initialize(AUDIO_OUTPUT_SYNCH_PLAYBACK, 0, nullptr, 0) < 0)
            loaded.error = QStringLiteral("espeak-ng cannot be initialised");
        return loaded;
    }();
    return engine;
}
} // namespace

bool Speak(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    static const QString kLog = QStringLiteral("SAPI_SpVoice");
    const SpeechEngine& engine = speechEngine();
    if (!engine.error.isEmpty()) {
        WriteNamedLog(QStringLiteral("加载报错") + engine.error, kLog);
        return false;
    }
    if (engine.setVoiceByName("cmn-latn-pinyin") != EE_OK) {
        WriteNamedLog(QStringLiteral("加载报错") + QStringLiteral("voice cmn-latn-pinyin not found"), kLog);
        return false;
    }
    const QByteArray utf8 = trimmed.toUtf8();
    // The size includes the terminating zero, as espeak_Synth expects. synchronize then waits for
    // the end of the speech, so true means that playback is over.
    const espeak_ERROR result = engine.synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER,
                                             0, espeakCHARS_UTF8, nullptr, nullptr);
    if (result != EE_OK || engine.synchronize() != EE_OK) {
        WriteNamedLog(QStringLiteral("播放报错") +
                          QStringLiteral("espeak-ng cannot play (error %1; no audio device?)").arg(int(result)),
                      kLog);
        return false;
    }
    return true;
}

// Both runs of kinds map to the same limits: 4 and 24 give 2. The -1 must stay distinct from 0,
// which stands for whole numbers and forbids the point.
int DecimalsOfKind(int kind)
{
    if (kind >= 2 && kind <= 7)
        return kind - 2;
    if (kind >= 22 && kind <= 27)
        return kind - 22;
    return -1;
}

// Judges the text as it would be once the key replaces the selection. The order matters: the
// apostrophe is refused for every kind, and control characters such as Backspace pass before any
// numeric rule can refuse them.
bool AcceptNumericKey(const NumericEditState& edit, QChar key, int kind)
{
    if (key == QLatin1Char('\''))
        return false;
    if (key.category() == QChar::Other_Control)
        return true;
    const int decimals = DecimalsOfKind(kind);
    if (decimals < 0)
        return true;

    const QString& text = edit.text;
    const int selStart = edit.selectionStart;
    const int selLength = edit.selectionLength;
    const int dot = text.indexOf(QLatin1Char('.'));

    if (key == QLatin1Char('-')) {
        // A minus belongs at the very front. A second one passes only when it replaces a selection
        // that starts there.
        if (selStart != 0)
            return false;
        return !text.contains(QLatin1Char('-')) || selLength > 0;
    }
    if (key == QLatin1Char('.')) {
        if (decimals == 0)
            return false;
        const bool selectionCoversDot = dot >= 0 && selStart <= dot && dot < selStart + selLength;
        if (dot >= 0 && !selectionCoversDot)
            return false;
        if (text.contains(QLatin1Char('-')) && selLength > 0 && selStart == 0)
            return false;
        // A new point turns whatever follows the selection into decimals. With two allowed and
        // nothing selected, "12345" refuses it after the 1 (four would follow) and takes it after
        // the 3.
        if (dot < 0 && text.size() - (selStart + selLength) > decimals)
            return false;
        return true;
    }
    if (key.isDigit() && key.unicode() < 128) {
        if (dot < 0 || (selStart <= dot && dot < selStart + selLength))
            return true; // no "." left after the key: digits before it are always fine
        if (selStart <= dot)
            return true;
        // After the ".": count the decimals once the selection is replaced by the digit.
        const int decimalsAfter = int(text.size()) - dot - 1 - selLength + 1;
        // With two decimals allowed, "1.25" and the caret at the end give 4 - 1 - 1 - 0 + 1 = 3,
        // refused; with the 5 selected the count is 2, accepted.
        return decimalsAfter <= decimals;
    }
    return false;
}

} // namespace doruvura
