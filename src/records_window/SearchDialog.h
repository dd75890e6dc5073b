#pragma once

#include "RecordFilter.h"

#include <QDate>
#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

// The search dialog of the records window: the operator ticks the criteria to
// use and fills their values; filter() gives them once the dialog is confirmed.
// Every showing starts afresh (today's dates, the whole day, empty texts,
// nothing ticked), except that sex, nationality and kind of card keep their last choice.
// Below the verification time the other kinds of card have their criteria: the kind of card
// and a foreigner's English name.
class SearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchDialog(QWidget *parent = nullptr);

    // The 60 nationality items of the list, in order.
    static QStringList nationalityItems();

    // The rare-character font, for the nationality list when installed.
    void setRareFontName(const QString &family);
    // Where "today" comes from (tests).
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

    // The ticked criteria with their values.
    RecordFilter filter() const;

    // Back to the state of a new showing (also run by every show).
    void reset();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::function<QDate()> m_today;
    QCheckBox *m_nameCheck = nullptr, *m_sexCheck = nullptr, *m_folkCheck = nullptr,
              *m_birthdayCheck = nullptr, *m_addressCheck = nullptr, *m_idNumberCheck = nullptr,
              *m_timeCheck = nullptr, *m_cardKindCheck = nullptr, *m_englishNameCheck = nullptr;
    QLineEdit *m_nameField = nullptr, *m_addressField = nullptr, *m_idNumberField = nullptr,
              *m_englishNameField = nullptr;
    QComboBox *m_sexChoice = nullptr, *m_folkChoice = nullptr, *m_cardKindChoice = nullptr;
    QDateEdit *m_birthdayField = nullptr, *m_fromDate = nullptr, *m_toDate = nullptr;
    QTimeEdit *m_fromTime = nullptr, *m_toTime = nullptr;
};
