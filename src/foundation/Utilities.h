#pragma once

#include <QString>

namespace doruvura {

QString NewGuidText();                 // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces
QString NewGuidHex();                  // the same without dashes (32 characters)
QString Md5Lower(const QString& text); // MD5 of the UTF-8 text, 32 lower-case hex digits
QString RandomDigits(int n);           // n or n + 1 digits (n <= 1 counts as 6, at most 9 + 1)
QString UnixMillisNow();               // ms since 1970 of the local clock taken as UTC+8
bool IsSiteNetworkAddress(const QString& address);

// Speaks the text synchronously with espeak-ng (Mandarin); false, with a line in the log
// "SAPI_SpVoice", when the engine cannot be loaded or cannot play (no audio device: fails fast).
bool Speak(const QString& text);

// The numeric-entry rules of FilterEditKey on plain values: the edit box's text, its selection
// and the typed character; true when the key is accepted. Kinds 2..7 (and 22..27 for a grid's
// cell editor) allow 0..5 decimals; other kinds accept every key but the apostrophe.
struct NumericEditState {
    QString text;
    int selectionStart = 0;
    int selectionLength = 0;
};
bool AcceptNumericKey(const NumericEditState& edit, QChar key, int kind);
int DecimalsOfKind(int kind); // -1 for a kind without numeric rules

} // namespace doruvura
