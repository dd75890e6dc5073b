/*
 * Builds the fixed-size search dialog, placing every widget by absolute geometry: each criterion
 * is a check box paired with a field, and filter() copies into a RecordFilter only the fields
 * whose box is checked. reset() returns the dates to today, the times to the whole day and the
 * texts to empty with every box unchecked; showEvent calls it each time the dialog appears, so no
 * criteria carry over from one search to the next. The folk combo box holds a fixed list and uses
 * a named font when installed, which setRareFontName can replace.
 */
#include "SearchDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace {

// The height the rows of the other kinds' criteria add below the verification time.
constexpr int kKindRows = 56;

QString installedOr(const QString &family, const QString &fallback)
{
    // The family is returned only when installed, otherwise the fallback, so the widget never asks
    // for a missing font.
    return QFontDatabase::families().contains(family) ? family : fallback;
}

} // namespace

QStringList SearchDialog::nationalityItems()
{
    // The order here is the combo box's order; the constructor selects the first item.
    QStringList items = {
        QStringLiteral("汉族"), QStringLiteral("蒙古族"), QStringLiteral("回族"), QStringLiteral("藏族"),
        QStringLiteral("维吾尔族"), QStringLiteral("苗族"), QStringLiteral("彝族"), QStringLiteral("壮族"),
        QStringLiteral("满族"), QStringLiteral("侗族"), QStringLiteral("瑶族"), QStringLiteral("白族"),
        QStringLiteral("土家族"), QStringLiteral("哈尼族"), QStringLiteral("哈萨克族"), QStringLiteral("傣族"),
        QStringLiteral("佤族"), QStringLiteral("畲族"), QStringLiteral("高山族"), QStringLiteral("拉祜族"),
        QStringLiteral("水族"), QStringLiteral("东乡族"), QStringLiteral("纳西族"), QStringLiteral("景颇族"),
        QStringLiteral("达斡尔族"), QStringLiteral("仫佬族"), QStringLiteral("羌族"), QStringLiteral("布朗族"),
        QStringLiteral("撒拉族"), QStringLiteral("毛南族"), QStringLiteral("仡佬族"), QStringLiteral("锡伯族"),
        QStringLiteral("塔吉克族"), QStringLiteral("怒族"), QStringLiteral("乌孜别克族"), QStringLiteral("俄罗斯族"),
        QStringLiteral("鄂温克族"), QStringLiteral("德昂族"), QStringLiteral("保安族"), QStringLiteral("裕固族"),
        QStringLiteral("独龙族"), QStringLiteral("鄂伦春族"), QStringLiteral("赫哲族"), QStringLiteral("门巴族"),
        QStringLiteral("珞巴族"), QStringLiteral("基诺族"), QStringLiteral("朝鲜族"), QStringLiteral("傈僳族"),
        QStringLiteral("普米族"), QStringLiteral("塔塔尔族"), QStringLiteral("布依族"), QStringLiteral("黎族"),
        QStringLiteral("柯尔克孜族"), QStringLiteral("阿昌族"), QStringLiteral("京族"), QStringLiteral("土族"),
        QStringLiteral("穿青人"),
    };
    // The user-defined character F8DC of code page 936, which only the rare-character font draws.
    items << QString(QChar(0xE26F)) + QStringLiteral("家人");
    // The two catch-all entries come last, after every named one.
    items << QStringLiteral("其他") << QStringLiteral("外国血统");
    return items;
}

SearchDialog::SearchDialog(QWidget *parent)
    : QDialog(parent), m_today([] { return QDate::currentDate(); })
{
    setWindowTitle(QStringLiteral("数据查询"));
    // Fixed size with only a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    // The criteria of the other kinds of card below the resident card's, which keep their places.
    setFixedSize(341, 249 + kKindRows);

    auto *criteria = new QFrame(this);
    criteria->setObjectName(QStringLiteral("criteriaPanel"));
    criteria->setFrameShape(QFrame::Panel);
    criteria->setFrameShadow(QFrame::Raised);
    // The panel is 209 + 56 = 265 px high, inside the dialog's 249 + 56 = 305.
    criteria->setGeometry(4, 4, 333, 209 + kKindRows);

    auto check = [criteria](QCheckBox *&box, const char *name, const QString &caption, int x, int y, int w) {
        box = new QCheckBox(caption, criteria);
        box->setObjectName(QLatin1String(name));
        // The box is 20 px wider than the width given: 52 gives 72.
        box->setGeometry(x, y, w + 20, 17);
    };
    auto line = [criteria](QLineEdit *&edit, const char *name, int x, int y, int w) {
        edit = new QLineEdit(criteria);
        edit->setObjectName(QLatin1String(name));
        edit->setGeometry(x, y, w, 21);
    };
    auto date = [criteria](QDateEdit *&edit, const char *name, int x, int y, int w) {
        edit = new QDateEdit(criteria);
        edit->setObjectName(QLatin1String(name));
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
        // Date edits are 8 px wider than given, e.g. 81 gives 89.
        edit->setGeometry(x, y, w + 8, 21);
    };
    auto time = [criteria](QTimeEdit *&edit, const char *name, int x, int y, int w) {
        edit = new QTimeEdit(criteria);
        edit->setObjectName(QLatin1String(name));
        edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        // Time edits sit 8 px to the right of the given x, after the widened date edit: a date at
        // 101 ending at 190 is followed by a time at 197.
        edit->setGeometry(x + 8, y, w, 21);
    };

    check(m_nameCheck, "nameCheck", QStringLiteral("姓  名"), 13, 15, 52);
    line(m_nameField, "nameField", 69, 12, 249);
    check(m_sexCheck, "sexCheck", QStringLiteral("性  别"), 13, 42, 53);
    m_sexChoice = new QComboBox(criteria);
    m_sexChoice->setObjectName(QStringLiteral("sexChoice"));
    m_sexChoice->addItems({QStringLiteral("男"), QStringLiteral("女")});
    m_sexChoice->setGeometry(69, 39, 49 + 6, 21);
    check(m_folkCheck, "folkCheck", QStringLiteral("民  族"), 157, 40, 57);
    m_folkChoice = new QComboBox(criteria);
    m_folkChoice->setObjectName(QStringLiteral("folkChoice"));
    // Editable without insertion: typed text is used by filter() through currentText but is never
    // added to the list.
    m_folkChoice->setEditable(true);
    m_folkChoice->setInsertPolicy(QComboBox::NoInsert);
    m_folkChoice->addItems(nationalityItems());
    m_folkChoice->setCurrentIndex(0);
    m_folkChoice->setGeometry(221, 40 - 2, 97, 21);
    // A 13 px font, taken from the named family when installed, else the fallback.
    QFont folkFont(installedOr(QStringLiteral("方正宋体-人口信息"), QStringLiteral("宋体")));
    folkFont.setPixelSize(13);
    m_folkChoice->setFont(folkFont);
    check(m_birthdayCheck, "birthdayCheck", QStringLiteral("出  生"), 13, 70, 52);
    date(m_birthdayField, "birthdayField", 69, 67, 81);
    check(m_addressCheck, "addressCheck", QStringLiteral("住  址"), 13, 97, 54);
    line(m_addressField, "addressField", 69, 94, 249);
    // The longer caption gets 85 + 20 = 105 px, ending where its field starts at 120.
    check(m_idNumberCheck, "idNumberCheck", QStringLiteral("公民身份号码"), 13, 125, 105 - 20);
    line(m_idNumberField, "idNumberField", 120, 122, 198);
    auto *separator = new QFrame(criteria);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(11, 149, 309, 2);
    check(m_timeCheck, "timeCheck", QStringLiteral("验证时间"), 13, 159, 73 - 10);
    date(m_fromDate, "fromDate", 101, 157, 81);
    time(m_fromTime, "fromTime", 189, 157, 73);
    date(m_toDate, "toDate", 101, 181, 81);
    time(m_toTime, "toTime", 189, 181, 73);
    auto *kindSeparator = new QFrame(criteria);
    kindSeparator->setFrameShape(QFrame::HLine);
    kindSeparator->setFrameShadow(QFrame::Sunken);
    kindSeparator->setGeometry(11, 206, 309, 2);
    check(m_cardKindCheck, "cardKindCheck", QStringLiteral("证件类型"), 13, 215, 73 - 10);
    m_cardKindChoice = new QComboBox(criteria);
    m_cardKindChoice->setObjectName(QStringLiteral("cardKindChoice"));
    // The item's data is the stored type: none for a resident card.
    m_cardKindChoice->addItem(QStringLiteral("居民身份证"), QString());
    m_cardKindChoice->addItem(QStringLiteral("外国人永久居留身份证"), QStringLiteral("I"));
    m_cardKindChoice->addItem(QStringLiteral("港澳台居民居住证"), QStringLiteral("J"));
    m_cardKindChoice->setGeometry(101, 213, 217, 21);
    // This row lies in the 56 px added below the verification time.
    check(m_englishNameCheck, "englishNameCheck", QStringLiteral("英文姓名"), 13, 242, 73 - 10);
    line(m_englishNameField, "englishNameField", 101, 239, 217);

    auto *confirm = new QPushButton(QStringLiteral("确 认"), this);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // Buttons at 216 + 56 = 272, just below the panel, which ends at 4 + 265 = 269.
    confirm->setGeometry(72, 216 + kKindRows, 75, 25);
    // The default button, so Enter accepts the dialog.
    confirm->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取 消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setGeometry(200, 216 + kKindRows, 75, 25);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Called here too, so every field holds a value before the dialog is first shown.
    reset();
}

void SearchDialog::setRareFontName(const QString &family)
{
    // An empty or uninstalled family leaves the current font as it is.
    if (family.isEmpty() || !QFontDatabase::families().contains(family))
        return;
    QFont f(family);
    f.setPixelSize(13);
    m_folkChoice->setFont(f);
}

void SearchDialog::reset()
{
    // One date is read for all three fields, so they always agree.
    const QDate today = m_today();
    m_birthdayField->setDate(today);
    m_fromDate->setDate(today);
    m_toDate->setDate(today);
    // The time range starts as the whole day, 00:00:00 to 23:59:59.
    m_fromTime->setTime(QTime(0, 0, 0));
    m_toTime->setTime(QTime(23, 59, 59));
    m_nameField->clear();
    m_addressField->clear();
    m_idNumberField->clear();
    m_englishNameField->clear();
    // Every criterion starts unchecked, so an untouched dialog gives a filter with nothing set.
    for (QCheckBox *box : {m_nameCheck, m_sexCheck, m_folkCheck, m_birthdayCheck, m_addressCheck,
                           m_idNumberCheck, m_timeCheck, m_cardKindCheck, m_englishNameCheck})
        box->setChecked(false);
}

void SearchDialog::showEvent(QShowEvent *event)
{
    // Reset before placing and showing, so the user never sees the previous search's criteria.
    reset();
    if (QWidget *owner = parentWidget()) {
        // Centred on the window that opened it.
        const QRect outer = owner->window()->frameGeometry();
        // Centred on the owner's frame: a centre at (600, 400) and a 341 x 305 dialog give (430,
        // 248), by integer halves.
        move(outer.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(event);
}

RecordFilter SearchDialog::filter() const
{
    RecordFilter f;
    // Both bounds are the date and time joined by a space as "yyyy-MM-dd HH:mm:ss", set only
    // together.
    if (m_timeCheck->isChecked()) {
        f.timeFrom = m_fromDate->date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
            + m_fromTime->time().toString(QStringLiteral("HH:mm:ss"));
        f.timeTo = m_toDate->date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
            + m_toTime->time().toString(QStringLiteral("HH:mm:ss"));
    }
    if (m_nameCheck->isChecked())
        f.name = m_nameField->text();
    if (m_sexCheck->isChecked())
        f.sex = m_sexChoice->currentText();
    if (m_folkCheck->isChecked())
        f.folk = m_folkChoice->currentText();
    if (m_birthdayCheck->isChecked())
        f.birthDay = m_birthdayField->date().toString(QStringLiteral("yyyy-MM-dd"));
    if (m_addressCheck->isChecked())
        f.address = m_addressField->text();
    if (m_idNumberCheck->isChecked())
        f.idNumber = m_idNumberField->text();
    if (m_cardKindCheck->isChecked())
        f.cardType = m_cardKindChoice->currentData().toString();
    if (m_englishNameCheck->isChecked())
        f.englishName = m_englishNameField->text();
    // Unchecked criteria leave their RecordFilter members at their defaults.
    return f;
}
