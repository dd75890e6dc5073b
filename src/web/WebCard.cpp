/*
 * Turns a card read into the JSON messages pages receive, and maps the ID number check's result to
 * the code pages read. Every message starts from envelope(), which sets the version, the type and
 * any request id; the message adds its payload and compact() serializes it. cardObject() holds the
 * card's fields, shared by the pushed "card" message and the "lastCard" answer.
 */
#include "WebCard.h"

#include <QJsonDocument>

// A result of 15 or more characters is the completed number, so a differing last character means
// the check digit failed; shorter results are one-character codes, and any unknown code gives
// "invalid".
QString idCheckCode(const QString &number, const QString &result)
{
    if (result.size() >= 15)
        return result == number ? QStringLiteral("ok") : QStringLiteral("checkDigit");
    if (result == QLatin1String("0"))
        return QStringLiteral("length");
    if (result == QLatin1String("1"))
        return QStringLiteral("nonDigit");
    if (result == QLatin1String("2"))
        return QStringLiteral("badDate");
    if (result == QLatin1String("3"))
        return QStringLiteral("birthDateOutOfRange");
    return QStringLiteral("invalid");
}

namespace WebMessage {

namespace {

// An undefined or null id is left out, so an answer to a request without "id" carries no "id" key.
QJsonObject envelope(const QString &type, const QJsonValue &id)
{
    QJsonObject o{{QStringLiteral("v"), kVersion}, {QStringLiteral("type"), type}};
    if (!id.isUndefined() && !id.isNull())
        o.insert(QStringLiteral("id"), id);
    return o;
}

QByteArray compact(const QJsonObject &o)
{
    // Compact form gives one line with no whitespace, e.g. {"v":1,"type":"status",...}.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonObject cardObject(const WebCard &c)
{
    // With its offset, so that a page elsewhere in the world reads the same moment.
    const QDateTime at = c.readAt.toOffsetFromUtc(c.readAt.offsetFromUtc());
    return {
        {QStringLiteral("kind"), c.kind},
        {QStringLiteral("name"), c.name},
        {QStringLiteral("sex"), c.sex},
        {QStringLiteral("nation"), c.nation},
        {QStringLiteral("birthDate"), c.birthDate},
        {QStringLiteral("address"), c.address},
        {QStringLiteral("idNumber"), c.idNumber},
        {QStringLiteral("issuer"), c.issuer},
        {QStringLiteral("validFrom"), c.validFrom},
        {QStringLiteral("validTo"), c.validTo},
        {QStringLiteral("newAddress"), c.newAddress},
        {QStringLiteral("englishName"), c.englishName},
        {QStringLiteral("countryCode"), c.countryCode},
        {QStringLiteral("passNumber"), c.passNumber},
        {QStringLiteral("issueCount"), c.issueCount},
        {QStringLiteral("photo"), c.photoJpeg.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(c.photoJpeg.toBase64()))},
        {QStringLiteral("region"), c.region},
        {QStringLiteral("idCheck"),
         QJsonObject{{QStringLiteral("code"), c.idCheckCode}, {QStringLiteral("message"), c.idCheckMessage}}},
        {QStringLiteral("expired"), c.expired},
        {QStringLiteral("autoFill"), c.autoFill},
        {QStringLiteral("cardIin"), c.cardIin},
        {QStringLiteral("cardSn"), c.cardSn},
        {QStringLiteral("cardDn"), c.cardDn},
        {QStringLiteral("readAt"), c.readAt.isValid() ? at.toString(Qt::ISODateWithMs) : QString()},
    };
}

QByteArray card(const WebCard &c)
{
    QJsonObject o = envelope(QStringLiteral("card"), QJsonValue::Undefined);
    o.insert(QStringLiteral("card"), cardObject(c));
    return compact(o);
}

QByteArray lastCard(const std::optional<WebCard> &c, const QJsonValue &id)
{
    QJsonObject o = envelope(QStringLiteral("lastCard"), id);
    // With no last card, "card" is JSON null.
    o.insert(QStringLiteral("card"), c ? QJsonValue(cardObject(*c)) : QJsonValue());
    return compact(o);
}

QByteArray status(bool readerConnected, int readerPort, bool hasLastCard, const QJsonValue &id)
{
    QJsonObject o = envelope(QStringLiteral("status"), id);
    o.insert(QStringLiteral("reader"), QJsonObject{{QStringLiteral("connected"), readerConnected},
                                                   {QStringLiteral("port"), readerConnected ? readerPort : 0}});
    o.insert(QStringLiteral("lastCard"), hasLastCard);
    return compact(o);
}

QByteArray answer(const QString &type, const QJsonObject &fields, const QJsonValue &id)
{
    QJsonObject o = envelope(type, id);
    // Fields are inserted after the envelope, so a field named "v", "type" or "id" replaces the
    // envelope's value.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        o.insert(it.key(), it.value());
    return compact(o);
}

QByteArray error(const QString &code, const QString &text, const QJsonValue &id)
{
    QJsonObject o = envelope(QStringLiteral("error"), id);
    // The machine-readable code goes under "error" and the human text under "message".
    o.insert(QStringLiteral("error"), code);
    o.insert(QStringLiteral("message"), text);
    return compact(o);
}

} // namespace WebMessage
