/*
 * Registers two subcommands of the diagnostic tool that work on text alone, without a camera or
 * display board attached. Each hands a DiagCommand to a namespace-scope Registration object, whose
 * constructor adds it to the command table before main runs. The handlers check the options,
 * convert the text to GBK bytes, call the devices code and print one JSON line with the bytes in
 * hex. A rejected option ends in usageError, so nothing reaches stdout in that case.
 */
#include "DiagCommand.h"

#include "devices/PlateDisplayFrame.h"
#include "devices/PlateVoiceClips.h"
#include "foundation/TextCodec.h"

namespace doruvura::diag {
namespace {
// Gives two digits per byte with no separators, so the byte 0x0A becomes "0A".
QString upperHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// frame --command 0x30|0x62 --option N --text T: the display-board frame a plate camera sends.
const Registration frameCommand{{
    QStringLiteral("frame"),
    QStringLiteral("--command 0x30|0x62 --option N --text T"),
    [](QCommandLineParser& parser) {
        parser.addOption(
            {QStringLiteral("command"), QStringLiteral("Display command, 0x30 or 0x62."), QStringLiteral("C")});
        parser.addOption({QStringLiteral("option"), QStringLiteral("Option byte (line)."), QStringLiteral("N")});
        parser.addOption({QStringLiteral("text"), QStringLiteral("Text to show."), QStringLiteral("T")});
    },
    [](const QCommandLineParser& parser) {
        bool commandOk = false;
        bool optionOk = false;
        // Base 0 lets the prefix choose the number system, so "0x30" and "48" are the same
        // command.
        const int command = parser.value(QStringLiteral("command")).toInt(&commandOk, 0);
        const int option = parser.value(QStringLiteral("option")).toInt(&optionOk, 0);
        if (!commandOk || (command != kScreenPromptLine && command != kScreenDisplayLine))
            return usageError(QStringLiteral("--command must be 0x30 or 0x62"));
        // The option has to fit the frame's single byte, hence 0 to 255.
        if (!optionOk || option < 0 || option > 255)
            return usageError(QStringLiteral("--option must be a number from 0 to 255"));
        // Only a missing --text is refused; an empty text that was given explicitly still makes a
        // frame.
        if (!parser.isSet(QStringLiteral("text")))
            return usageError(QStringLiteral("frame needs --text"));
        const QByteArray frame = BuildScreenFrame(toGbk(parser.value(QStringLiteral("text"))), command, option);
        printJson({{QStringLiteral("hex"), upperHex(frame)}});
        return 0;
    },
}};

// clips --plate P --position N: the voice clips and serial text a camera at that position
// announces for the plate.
const Registration clipsCommand{{
    QStringLiteral("clips"),
    QStringLiteral("--plate P --position N"),
    [](QCommandLineParser& parser) {
        parser.addOption({QStringLiteral("plate"), QStringLiteral("Plate text."), QStringLiteral("P")});
        parser.addOption({QStringLiteral("position"), QStringLiteral("Camera position (1, 2, 3, 11, 12, 13)."),
                          QStringLiteral("N")});
    },
    [](const QCommandLineParser& parser) {
        bool positionOk = false;
        // Read in base 10, unlike the numbers of the frame command: "11" is accepted and "0x0B" is
        // refused.
        const int position = parser.value(QStringLiteral("position")).toInt(&positionOk);
        if (!positionOk)
            return usageError(QStringLiteral("--position must be a number"));
        // The byte array needs a name because the next call receives a bare pointer into it, and
        // the size counts GBK bytes, not characters.
        const QByteArray plate = toGbk(parser.value(QStringLiteral("plate")));
        PlateAnnouncement announcement;
        ComposeAnnouncement(plate.constData(), plate.size(), position, announcement);
        // The serial part is copied by its stated length, so zero bytes inside it would survive,
        // while the clips text is read up to its terminator.
        printJson(
            {{QStringLiteral("clips"), QString::fromLatin1(announcement.clips)},
             {QStringLiteral("serialHex"), upperHex(QByteArray(announcement.serial, announcement.serialLength))}});
        return 0;
    },
}};
} // namespace
} // namespace doruvura::diag
