#pragma once

#include "CardInfo.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// Pictures of both sides of the ID card for the card-format reports: our own drawn card
// templates, and the current holder's texts and photo painted onto copies of them.
namespace CardPictures {

constexpr QSize kFrontSize(328, 212);
constexpr QSize kBackSize(330, 211);
// Where the photo sits on the front, top-left corner; it is copied unscaled.
constexpr QPoint kPhotoOrigin(205, 30);

// A caption printed on a template, and the pixel box (inclusive) its glyphs fill. A box
// whose width is 0 only fixes the left edge: the caption keeps its own proportions.
struct Caption {
    QString text;
    QRect box;
};
QList<Caption> frontCaptions();
QList<Caption> backCaptions();

// The templates without and with their captions (24-bit pictures).
QImage frontBackground();
QImage backBackground();
QImage frontTemplate();
QImage backTemplate();

// The other kinds of card have pictures of their own on the same grounds. A residence permit
// is laid out as the resident card, without a nationality on the front; its back is titled
// 港澳台居民居住证 and carries the pass number and the times issued. A foreigner's permanent
// residence card has its own front (Chinese and English name, sex, nationality, birth date,
// validity, card number) and its back is titled 外国人永久居留身份证 with the accepting
// authority and the country code. The resident card's are the ones above.
QList<Caption> frontCaptions(CardKind kind);
QList<Caption> backCaptions(CardKind kind);
// The titles printed on the back, beside the emblem.
QList<Caption> backTitles(CardKind kind);
QImage frontTemplate(CardKind kind);
QImage backTemplate(CardKind kind);

} // namespace CardPictures

// The family itself when `installed` lists it, otherwise "宋体".
QString fontOrDefault(const QString &family, const QStringList &installed);
QString fontOrDefault(const QString &family);

// Breaks an address into lines of 22 half-width units: a printable ASCII character is one
// unit, any character above 126 two, a control character or space none. A two-unit
// character that would make a line 23 units wide starts the next line.
QStringList wrapAddress(const QString &address);

// The ten texts drawn on the card pictures: name, sex, nationality, birth year, month and
// day (no leading zeros), address, ID number, issuing authority, validity period.
QStringList cardFields(const QString &name, const QString &sex, const QString &folk, const QString &birthDay,
                       const QString &address, const QString &idNumber, const QString &issueOrgan,
                       const QString &validFrom, const QString &validTo);

// One text drawn on a card picture: its top-left corner in template pixels and its font.
struct CardText {
    enum Side { Front, Back };
    Side side = Front;
    QPoint position;
    QString family;
    int pointSize = 9;
    bool bold = false;
    QString text;

    bool operator==(const CardText &) const = default;
};
// What composition draws for `fields` (as cardFields makes them), fonts taken from `installed`.
QList<CardText> cardTexts(const QStringList &fields, const QStringList &installed);

// One holder's card as stored: the columns of citizen, with the other kinds' own fields.
struct CardRecord {
    CardKind kind = CardKind::Resident;
    QString name, sex, folk, birthDay, address, idNumber, issueOrgan, validFrom, validTo;
    QString englishName, countryCode, passNumber, issueCount;
};
// The kind a stored CardType names ("I", "J"; anything else is a resident card).
CardKind cardKindOf(const QString &cardType);
// What composition draws on the pictures of the record's kind. For a resident card these are
// the texts of cardFields and cardTexts above.
QList<CardText> cardTexts(const CardRecord &record, const QStringList &installed);

struct CardImages {
    QImage front;
    QImage back;
};
// Paints the photo and the texts onto copies of the two templates. Photo pixels brighter than
// 240 on all three channels let the card's background show through. An empty photo leaves
// the photo area as the template has it.
CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const QStringList &fields);
CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const QStringList &fields, const QStringList &installedFonts);
// The record's texts and photo on the templates of its kind (frontTemplate(kind) and
// backTemplate(kind)), the photo as above.
CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const CardRecord &record, const QStringList &installedFonts);
