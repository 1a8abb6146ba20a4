#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace doruvura {

// Reading of the services' JSON answers, shared by the transport and its callers.

// A member as text: strings as they are, whole numbers without a fraction, true/false, objects
// and arrays as compact JSON, and an empty text for null or a missing member.
QString JsonText(const QJsonValue& value);

// An answer parsed as a JSON object. Anything else (not JSON, an array, a bare value) is not an
// answer: ok is false and error says why.
struct ParsedAnswer {
    bool ok = false;
    QJsonObject object;
    QString error;
};
ParsedAnswer ParseAnswer(const QString& text);

// "code" read as a number: a missing "code" reads as 0, a text holding a whole number as that
// number, and anything else (a word, a fraction, a number too large to be a whole one, an object,
// a flag) as -1, a failure.
qint64 AnswerCodeNumber(const QJsonObject& answer);

// Compact JSON text of an object.
QString CompactJson(const QJsonObject& object);

} // namespace doruvura
