/*
 * Parses service answers and reads their members in a tolerant way. ParseAnswer() yields either an
 * object or an error text; JsonText() and AnswerCodeNumber() then turn single members into text or
 * a number without throwing. Both use the same test for whole numbers, because JSON numbers arrive
 * as doubles.
 */
#include "backoffice/AnswerJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace doruvura {
namespace {
// Below this a double holds every whole number exactly, and it converts to qint64 safely.
constexpr double kLargestWholeNumber = 9.0e15;

bool isWholeNumber(double number)
{
    // Infinity fails the size test and NaN is not equal to itself, so neither reaches the cast to
    // qint64.
    return std::trunc(number) == number && std::abs(number) < kLargestWholeNumber;
}
} // namespace

QString JsonText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (isWholeNumber(number))
            return QString::number(static_cast<qint64>(number));
        // Seventeen significant digits are enough to read the same double back; 0.1 becomes
        // 0.10000000000000001.
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return CompactJson(value.toObject());
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

ParsedAnswer ParseAnswer(const QString& text)
{
    ParsedAnswer parsed;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        parsed.error = QStringLiteral("应答不是JSON：%1（位置 %2）").arg(error.errorString()).arg(error.offset);
    } else if (!document.isObject()) {
        parsed.error = QStringLiteral("应答不是JSON对象");
    } else {
        // Set in this branch alone; after a failure the object stays empty.
        parsed.ok = true;
        parsed.object = document.object();
    }
    return parsed;
}

qint64 AnswerCodeNumber(const QJsonObject& answer)
{
    const QJsonValue code = answer.value(QLatin1String("code"));
    // An explicit null reads like a missing member.
    if (code.isUndefined() || code.isNull())
        return 0;
    if (code.isDouble()) {
        // A number beyond the whole numbers (1e300) is no code either.
        const double number = code.toDouble();
        // 200.0 gives 200, while 1.5 gives -1.
        return isWholeNumber(number) ? static_cast<qint64>(number) : -1;
    }
    if (code.isString()) {
        bool ok = false;
        // Spaces around the number are accepted: " 200 " gives 200, but "ok" or an empty text
        // gives -1.
        const qint64 number = code.toString().trimmed().toLongLong(&ok);
        return ok ? number : -1;
    }
    return -1;
}

QString CompactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace doruvura
