#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace doruvura {

// The two display-board commands the console sends through a plate camera's serial port.
enum PlateScreenCommand : int {
    kScreenPromptLine = 0x30, // one prompt line; option 0, 1 or 2 (anything else counts as 1)
    kScreenDisplayLine = 0x62 // a line of the board's display; option = the line
};

// The longest text (GBK bytes) each frame carries: its length byte counts the text plus 1 ($30)
// or plus 19 ($62).
constexpr qsizetype kPromptLineMaxText = 254;
constexpr qsizetype kDisplayLineMaxText = 236;

// CRC-16/MODBUS: reflected polynomial $A001, initial value $FFFF, no final XOR.
quint16 ModbusCrc16(const char* bytes, qsizetype length);

// The frame of a display-board command for a GBK text, check bytes appended low byte first; a
// text longer than the frame allows is cut at a character boundary. Empty for another command.
QByteArray BuildScreenFrame(const QByteArray& gbkText, int command, int option);

} // namespace doruvura
