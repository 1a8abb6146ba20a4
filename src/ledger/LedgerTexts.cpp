/*
 * Maps the decision and reason codes to Chinese display words through two fixed tables, each built
 * on the first call and shared by later ones.
 */
#include "ledger/LedgerTexts.h"

#include <QHash>

namespace doruvura {

QString decisionText(const QString& decision)
{
    // A function-local static is initialised once even if several threads call at the same time,
    // and is only read afterwards.
    static const QHash<QString, QString> texts = {{QStringLiteral("admitted"), QStringLiteral("自动放行")},
                                                  {QStringLiteral("refused"), QStringLiteral("拒绝")},
                                                  {QStringLiteral("unchecked"), QStringLiteral("未查验")},
                                                  {QStringLiteral("dropped"), QStringLiteral("丢弃")},
                                                  {QStringLiteral("manual"), QStringLiteral("人工放行")}};
    // The code itself is the fallback, so a code without an entry is shown as it stands, and an
    // empty one stays empty.
    return texts.value(decision, decision);
}

QString reasonText(const QString& reason)
{
    // The keys have to match the codes letter for letter, hyphens included; "no-plate" is found,
    // "No-Plate" is not.
    static const QHash<QString, QString> texts = {{QStringLiteral("no-plate"), QStringLiteral("无牌车")},
                                                  {QStringLiteral("exit-lane"), QStringLiteral("出口车道")},
                                                  {QStringLiteral("service-off"), QStringLiteral("查验未启用")},
                                                  {QStringLiteral("no-lane"), QStringLiteral("相机不属车道")},
                                                  {QStringLiteral("camera-offline"), QStringLiteral("相机离线")},
                                                  {QStringLiteral("handoff-full"), QStringLiteral("识别结果积压")},
                                                  {QStringLiteral("not-compliant"), QStringLiteral("未达国五")},
                                                  {QStringLiteral("unknown-vehicle"), QStringLiteral("无此车辆信息")},
                                                  {QStringLiteral("service-error"), QStringLiteral("查验服务出错")}};
    // Falls back to the code like decisionText, so a new reason remains visible before it has
    // words here.
    return texts.value(reason, reason);
}

} // namespace doruvura
