#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One card read as web pages receive it.
struct WebCard {
    // "resident", "foreigner" (the foreigner's permanent residence card: `nation` holds the
    // country, `idNumber` the card number, `issuer` the accepting authority's code) or "permit"
    // (the residence permit for Hong Kong, Macao and Taiwan residents).
    QString kind = QStringLiteral("resident");
    QString name, sex, nation;
    QString birthDate; // yyyy-mm-dd
    QString address, idNumber, issuer;
    QString validFrom;  // yyyy-mm-dd
    QString validTo;    // yyyy-mm-dd or "长期"
    QString newAddress;
    QString englishName, countryCode; // foreigner's card
    QString passNumber, issueCount;   // residence permit
    QString cardIin, cardSn, cardDn;  // the card's management numbers, as the main window shows them
    QByteArray photoJpeg; // empty when the photo could not be decoded
    QString region;       // the region of first registration, empty when unknown
    QString idCheckCode;  // see idCheckCode()
    QString idCheckMessage;
    bool expired = false;
    // The station fills this card into other programs by itself: its 自动填充 is on and the
    // card's data are whole. Browser extensions fill on their own only then.
    bool autoFill = false;
    QDateTime readAt;
};

// The ID number check's result as pages read it: "ok", "checkDigit" (the number's last
// character is not the computed one), "length", "nonDigit", "badDate", "birthDateOutOfRange";
// a foreigner's card number is not checked: "notChecked".
// `result` is the check's result for `number` (the completed number or a one-character code).
QString idCheckCode(const QString &number, const QString &result);

// The messages the service sends, each a JSON object with "v" (the format's version) and
// "type". A request's "id", when it had one, comes back in its answer.
namespace WebMessage {

constexpr int kVersion = 1;

QJsonObject cardObject(const WebCard &card);
// A read: {"v":1,"type":"card","card":{...}}.
QByteArray card(const WebCard &card);
// The answer to "lastCard": the card, or null when there is none.
QByteArray lastCard(const std::optional<WebCard> &card, const QJsonValue &id);
// The answer to "status".
QByteArray status(bool readerConnected, int readerPort, bool hasLastCard, const QJsonValue &id);
// Any other answer: {"v":1,"type":type, ...fields}.
QByteArray answer(const QString &type, const QJsonObject &fields, const QJsonValue &id);
// A request the service could not take: `code` names why, `text` says it for a person.
QByteArray error(const QString &code, const QString &text, const QJsonValue &id);

} // namespace WebMessage
