/*
 * Drives the settings dialog through a real widget tree and checks what it shows, what it writes
 * back into a shared FillComponent profile, and what it writes into FillInfo.ini inside a fresh
 * temporary folder. Before every test, init builds a new folder, profile and dialog and routes
 * every message box into m_messages so none can block; cleanup tears them down in reverse order.
 * Tests act as an operator would, with clicks, key events, focus moves and pastes. They watch the
 * dialog's signals with QSignalSpy and then compare the profile, the field text and the raw file
 * bytes. BaudRateDialog, BaudChange, ApplyPictureChoice and PairedBrowsers are also exercised on
 * their own, without the dialog.
 */
#include "SettingsDialog.h"
#include "PairedBrowsers.h"
#include "FillProfile.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Settings.h"
#include "BaudRateDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// One recorded message-box call: its text, caption and flags, kept so a test can compare all
// three.
struct Message {
    QString text;
    QString caption;
    int flags = 0;
};

// Caption expected on the field-check and web-service messages; the picture and baud warnings use
// a different caption.
const QString kNotice = QStringLiteral("提示信息");

// Profile every test starts from: storing on, hide after 5 s, clear after 15 s, 115200 baud and a
// record prompt at 10000. The other switches keep FillComponent's own defaults, and checkBoxes
// relies on them showing as unchecked.
FillComponent startProfile()
{
    FillComponent p;
    p.AutoPushDatabase = true;
    p.nAutoHideTime = 5;
    p.nAutoClearTime = 15;
    p.CurBAUD = 115200;
    p.MaxRecord = 10000;
    return p;
}

// Writes the bytes verbatim, truncating any earlier content, so the dialog reads exactly the
// layout a test describes. A failing QVERIFY or QCOMPARE here records the failure but returns only
// from this helper.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Returns an empty array when the path can't be opened, for example when it is missing or is a
// folder, so a never-written file compares equal to empty bytes.
QByteArray readRaw(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The control of `parent` whose objectName is `name`; a missing control fails the test.
template <typename T>
T *child(const QObject *parent, const char *name)
{
    // findChild searches all descendants, so controls inside the web service group box are found
    // as well as top-level ones.
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        QTest::qFail(qPrintable(QStringLiteral("no control \"%1\"").arg(QLatin1String(name))), __FILE__, __LINE__);
    return found;
}

} // namespace

// Test fixture: each private slot is one test, and each "_data" slot supplies that test's rows.
// init and cleanup rebuild all four fields around every row, so no state carries over between
// rows.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private:
    // Owns the temporary folder. Its path is the dialog's settings folder, so every file the
    // dialog writes lands here and is removed when the folder is deleted.
    QTemporaryDir *m_dir = nullptr;
    // Passed to the dialog's constructor; the tests expect the dialog to update this very object,
    // and read it afterwards to see what changed.
    FillComponent m_profile;
    // Rebuilt for every row, so each test sees a dialog that has never been shown.
    SettingsDialog *m_dialog = nullptr;
    // Filled by the message-box handler installed in init, in call order.
    QList<Message> m_messages;

    // The settings file the dialog and Settings read. The tests write it with writeRaw and read it
    // back with readRaw or Settings under this single name.
    QString ini() const { return m_dir->filePath(QStringLiteral("FillInfo.ini")); }

    // Shows the dialog as the active window, so that focus moves as on a desktop.
    bool open()
    {
        // Focus-out events, which the field checks react to, only arrive while the dialog is the
        // active window; show() alone doesn't make it active.
        m_dialog->show();
        QApplication::setActiveWindow(m_dialog);
        // Returns false if activation times out, so callers wrap open() in QVERIFY and stop early.
        return QTest::qWaitForWindowActive(m_dialog);
    }

private slots:
    // Runs before every test function and before every data row of it.
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_profile = startProfile();
        // The dialog is built before the tests adjust m_profile. The opening test changes the
        // profile after this line and still expects the boxes to match, so the profile is read
        // when the dialog is shown.
        m_dialog = new SettingsDialog(m_dir->path(), m_profile);
        m_messages.clear();
        // Replaces the modal box with a recorder that answers IdOk at once; without it any message
        // would wait for a click and stall the run.
        MsgBox::setHandler([this](const QString &text, const QString &caption, int flags) {
            m_messages.append({text, caption, flags});
            return int(MsgBox::IdOk);
        });
    }

    // Clears the handler first, so nothing raised while the dialog is destroyed calls into this
    // object's list.
    void cleanup()
    {
        MsgBox::setHandler({});
        // The dialog is deleted before the folder, so it never outlives the directory it points
        // into.
        delete m_dialog;
        m_dialog = nullptr;
        delete m_dir;
        m_dir = nullptr;
    }

    // Each row gives a control's object name, its geometry relative to the dialog and its text.
    // The text is compared only for buttons, so the empty strings on fields and unlabelled boxes
    // are not checked.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("readNewAddressBox") << "readNewAddressBox" << QRect(20, 8, 101, 15) << "读最新地址";
        QTest::newRow("baudRateButton") << "baudRateButton" << QRect(209, 8, 74, 22) << "波特率更改";
        QTest::newRow("autoFillBox") << "autoFillBox" << QRect(20, 31, 101, 14) << "自动填充";
        QTest::newRow("autoStoreBox") << "autoStoreBox" << QRect(20, 54, 109, 15) << "信息保存";
        QTest::newRow("autoHideBox") << "autoHideBox" << QRect(20, 77, 13, 13) << "";
        QTest::newRow("hideDelayField") << "hideDelayField" << QRect(36, 76, 25, 17) << "";
        QTest::newRow("autoClearBox") << "autoClearBox" << QRect(20, 100, 13, 13) << "";
        QTest::newRow("clearDelayField") << "clearDelayField" << QRect(36, 98, 25, 17) << "";
        QTest::newRow("saveRawDataBox") << "saveRawDataBox" << QRect(156, 99, 109, 15) << "保存原始数据";
        QTest::newRow("showRawDataButton") << "showRawDataButton" << QRect(278, 114, 4, 4) << "";
        QTest::newRow("backgroundPathField") << "backgroundPathField" << QRect(72, 120, 136, 20) << "";
        QTest::newRow("chooseBackgroundButton") << "chooseBackgroundButton" << QRect(208, 120, 20, 20) << "...";
        QTest::newRow("defaultBackgroundButton") << "defaultBackgroundButton" << QRect(232, 120, 51, 20) << "清  除";
        QTest::newRow("logoPathField") << "logoPathField" << QRect(72, 142, 136, 20) << "";
        QTest::newRow("chooseLogoButton") << "chooseLogoButton" << QRect(208, 142, 20, 20) << "...";
        QTest::newRow("defaultLogoButton") << "defaultLogoButton" << QRect(232, 142, 51, 20) << "清  除";
        QTest::newRow("maxRecordField") << "maxRecordField" << QRect(168, 166, 73, 20) << "";
        QTest::newRow("okButton") << "okButton" << QRect(97, 200, 88, 25) << "确 定";
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Title, size and the stay-on-top flag are checked again on every row, alongside that
        // row's control.
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("参数设置"));
        QCOMPARE(m_dialog->size(), QSize(290, 230));
        QVERIFY(m_dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        auto *w = m_dialog->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
        // qobject_cast yields null for line edits, so only buttons and check boxes have their text
        // compared.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            QCOMPARE(b->text(), text);
        // These labels are found by exact text anywhere in the dialog, whatever their object
        // names.
        const QStringList labels = {QStringLiteral("秒后自动隐藏"), QStringLiteral("秒后清除显示"), QStringLiteral("背景图片"),
                                    QStringLiteral("Logo图片"), QStringLiteral("提示备份数据的身份证数量")};
        for (const QString &l : labels) {
            bool found = false;
            for (const QLabel *label : m_dialog->findChildren<QLabel *>())
                found = found || label->text() == l;
            QVERIFY2(found, qPrintable(l));
        }
        // Edit labels sit beside their fields, not over them.
        QVERIFY(child<QLabel>(m_dialog, "hideDelayLabel")->x() >= child<QLineEdit>(m_dialog, "hideDelayField")->geometry().right());
        // The strict < means the two share no column: a label ending at 167 passes against the
        // field at 168.
        QVERIFY(child<QLabel>(m_dialog, "maxRecordLabel")->geometry().right() < child<QLineEdit>(m_dialog, "maxRecordField")->x());
    }

    // An empty file column means no settings file at all. The rows put the baud button's
    // visibility on ports 1, 2, 3 and 16, but not on 0, 17 or 1001.
    void opening_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("switchesOn");
        QTest::addColumn<int>("hideTime");
        QTest::addColumn<int>("clearTime");
        QTest::addColumn<int>("maxRecord");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("rawData");
        QTest::addColumn<bool>("baudButton");

        QTest::newRow("empty folder, USB reader") << QByteArray() << false << 5 << 15 << 10000 << 1001 << true << false;
        // The file turns raw-data saving off and gives both picture paths. The small delays and
        // record count show that the profile, not a default, fills the fields.
        QTest::newRow("switches on, serial 1") << QByteArray("[COMM]\nbSaveSrv=0\n[BackGround]\nbkPic=/b.jpg\nLogoPic=/l.bmp\n")
                                               << true << 0 << 7 << 3 << 1 << false << true;
        QTest::newRow("serial 16") << QByteArray() << false << 5 << 15 << 10000 << 16 << true << true;
        QTest::newRow("port 17") << QByteArray() << false << 5 << 15 << 10000 << 17 << true << false;
        QTest::newRow("no reader") << QByteArray() << false << 5 << 15 << 10000 << 0 << true << false;
        // Negative and over-long numbers are shown whole: -20 and the nine-digit 123456789 are
        // displayed even though typing allows at most three and eight digits.
        QTest::newRow("long numbers shown whole") << QByteArray() << false << 1000 << -20 << 123456789 << 2 << true
                                                  << true;
    }

    void opening()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, switchesOn);
        QFETCH(int, hideTime);
        QFETCH(int, clearTime);
        QFETCH(int, maxRecord);
        QFETCH(int, port);
        QFETCH(bool, rawData);
        QFETCH(bool, baudButton);
        // Without a file the dialog falls back to its defaults, which here means raw-data saving
        // on and empty picture paths.
        if (!file.isEmpty())
            writeRaw(ini(), file);
        m_profile.AutoFill = m_profile.AutoPushDatabase = m_profile.bReadNewAddr = switchesOn;
        m_profile.bAutoHide = m_profile.bAutoClear = switchesOn;
        m_profile.nAutoHideTime = hideTime;
        m_profile.nAutoClearTime = clearTime;
        m_profile.MaxRecord = maxRecord;
        // Snapshot used to prove that showing writes nothing into the profile; this relies on
        // FillComponent having operator==.
        const FillComponent before = m_profile;
        // The spies are attached before show(), so signals sent while opening are counted.
        QSignalSpy hide(m_dialog, &SettingsDialog::hideSecondsChanged);
        QSignalSpy clear(m_dialog, &SettingsDialog::clearSecondsChanged);
        QSignalSpy raw(m_dialog, &SettingsDialog::saveRawDataChanged);

        // Set before show() because the baud button's visibility is decided when the dialog opens.
        m_dialog->setReaderPort(port);
        // A plain show() is enough here: nothing depends on focus, so the window need not be
        // active.
        m_dialog->show();

        QCOMPARE(child<QCheckBox>(m_dialog, "autoFillBox")->isChecked(), switchesOn);
        QCOMPARE(child<QCheckBox>(m_dialog, "autoStoreBox")->isChecked(), switchesOn);
        QCOMPARE(child<QCheckBox>(m_dialog, "readNewAddressBox")->isChecked(), switchesOn);
        QCOMPARE(child<QCheckBox>(m_dialog, "autoHideBox")->isChecked(), switchesOn);
        QCOMPARE(child<QCheckBox>(m_dialog, "autoClearBox")->isChecked(), switchesOn);
        QCOMPARE(child<QLineEdit>(m_dialog, "hideDelayField")->text(), QString::number(hideTime));
        QCOMPARE(child<QLineEdit>(m_dialog, "clearDelayField")->text(), QString::number(clearTime));
        QCOMPARE(child<QLineEdit>(m_dialog, "maxRecordField")->text(), QString::number(maxRecord));
        QCOMPARE(child<QToolButton>(m_dialog, "baudRateButton")->isVisible(), baudButton);
        // The raw-data box always opens hidden, yet its checked state still follows the file.
        QVERIFY(!child<QCheckBox>(m_dialog, "saveRawDataBox")->isVisible());
        QCOMPARE(child<QCheckBox>(m_dialog, "saveRawDataBox")->isChecked(), rawData);
        QCOMPARE(child<QLineEdit>(m_dialog, "backgroundPathField")->text(), switchesOn ? QStringLiteral("/b.jpg") : QString());
        QCOMPARE(child<QLineEdit>(m_dialog, "logoPathField")->text(), switchesOn ? QStringLiteral("/l.bmp") : QString());
        // Showing changes nothing in the profile.
        QCOMPARE(m_profile, before);
        // The delays go to the reading cycle when their switch is on.
        if (switchesOn) {
            // contains() is used rather than a count, because the first opening can send the delay
            // more than once.
            QVERIFY(hide.contains(QVariantList{hideTime}));
            QVERIFY(clear.contains(QVariantList{clearTime}));
        } else {
            QCOMPARE(hide.count(), 0);
            QCOMPARE(clear.count(), 0);
        }
        // The raw-data box's handler ran when its state changed, writing what was read.
        QCOMPARE(raw.count(), rawData ? 1 : 0);
        // A fresh Settings reads the disk. For the rows without a file, "on" is there only because
        // the box's handler wrote it.
        QCOMPARE(Settings(m_dir->path()).saveRawData(), rawData);
        QVERIFY(m_messages.isEmpty());
    }

    // A box checked at an earlier opening does not run its handler again.
    void pendingHideDroppedOnlyOnChange()
    {
        // Both switches are on in the profile, so the first opening checks both boxes.
        m_profile.bAutoHide = true;
        m_profile.nAutoHideTime = 9;
        m_profile.bAutoClear = true;
        QSignalSpy hideDropped(m_dialog, &SettingsDialog::pendingHideDropped);
        QSignalSpy clearDropped(m_dialog, &SettingsDialog::pendingClearDropped);
        QSignalSpy hide(m_dialog, &SettingsDialog::hideSecondsChanged);
        m_dialog->show();
        // Checking each box on the first opening is a state change, so each box's handler runs
        // once and sends its dropped signal.
        QCOMPARE(hideDropped.count(), 1);
        QCOMPARE(clearDropped.count(), 1);
        QVERIFY(hide.count() >= 1);
        // Closing leaves the boxes checked, so reopening sets no new state and their handlers stay
        // quiet.
        m_dialog->close();
        // Cleared so that the second opening's emissions are counted on their own.
        hide.clear();

        m_dialog->show();
        QCOMPARE(hideDropped.count(), 1);
        QCOMPARE(clearDropped.count(), 1);
        // Exactly one emission, carrying 9: the reopening itself sends the hide delay even though
        // the box's handler did not run.
        QCOMPARE(hide.count(), 1);
        QCOMPARE(hide.first().first().toInt(), 9);
    }

    // Row names are the profile fields; the values are the object names of the boxes that set
    // them.
    void checkBoxes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("AutoFill") << "autoFillBox";
        QTest::newRow("AutoPushDatabase") << "autoStoreBox";
        QTest::newRow("ReadNewAddr") << "readNewAddressBox";
        QTest::newRow("AutoHide") << "autoHideBox";
        QTest::newRow("AutoClear") << "autoClearBox";
    }

    void checkBoxes()
    {
        QFETCH(QString, box);
        // startProfile turns storing on; clearing it here means all five boxes start unchecked.
        // Hide and clear get distinct delays so the signals can be told apart.
        m_profile.AutoPushDatabase = false;
        m_profile.nAutoHideTime = 4;
        m_profile.nAutoClearTime = 6;
        // Returns a reference to the profile flag for the row's box, so after each click the test
        // reads the flag the dialog should have written. The final return covers autoClearBox.
        const auto switchOf = [&]() -> bool & {
            if (box == QLatin1String("autoFillBox"))
                return m_profile.AutoFill;
            if (box == QLatin1String("autoStoreBox"))
                return m_profile.AutoPushDatabase;
            if (box == QLatin1String("readNewAddressBox"))
                return m_profile.bReadNewAddr;
            if (box == QLatin1String("autoHideBox"))
                return m_profile.bAutoHide;
            return m_profile.bAutoClear;
        };
        // Opened before the spies are attached, so signals from opening are not counted.
        QVERIFY(open());
        QSignalSpy hideDropped(m_dialog, &SettingsDialog::pendingHideDropped);
        QSignalSpy clearDropped(m_dialog, &SettingsDialog::pendingClearDropped);
        QSignalSpy hide(m_dialog, &SettingsDialog::hideSecondsChanged);
        QSignalSpy clear(m_dialog, &SettingsDialog::clearSecondsChanged);
        auto *check = m_dialog->findChild<QCheckBox *>(box);
        QVERIFY(check && !check->isChecked());

        // x 6 falls inside even the 13-pixel-wide hide and clear boxes, which have no text, so the
        // click hits the box for every row.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        QVERIFY(check->isChecked());
        QVERIFY(switchOf());
        const bool isHide = box == QLatin1String("autoHideBox");
        const bool isClear = box == QLatin1String("autoClearBox");
        // Only the hide and clear boxes react beyond their flag. Each sends its dropped signal and
        // then its current delay, 4 or 6.
        QCOMPARE(hideDropped.count(), isHide ? 1 : 0);
        QCOMPARE(clearDropped.count(), isClear ? 1 : 0);
        QCOMPARE(hide.count(), isHide ? 1 : 0);
        QCOMPARE(clear.count(), isClear ? 1 : 0);
        if (isHide)
            QCOMPARE(hide.first().first().toInt(), 4);
        if (isClear)
            QCOMPARE(clear.first().first().toInt(), 6);

        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        QVERIFY(!switchOf());
        // The sum is still 1 for the hide and clear rows, so unchecking sends no further dropped
        // signal.
        QCOMPARE(hideDropped.count() + clearDropped.count(), (isHide || isClear) ? 1 : 0);
    }

    // Words in braces stand for special keys or a select-all; any other string is typed one
    // character at a time. The rows pin three digits for the delays and eight for the record
    // count.
    void digitsOnly_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("expected");

        QTest::newRow("letters dropped") << "hideDelayField" << "" << QStringList{"1a2"} << "12";
        QTest::newRow("sign and space dropped") << "clearDelayField" << "" << QStringList{"- 3"} << "3";
        // Backspace is ignored in the delay fields, while Delete works: "123" with Home then
        // Delete becomes "23".
        QTest::newRow("backspace dropped") << "hideDelayField" << "12" << QStringList{"{End}", "{Backspace}"} << "12";
        QTest::newRow("delete works") << "clearDelayField" << "123" << QStringList{"{Home}", "{Delete}"} << "23";
        QTest::newRow("three digits at most") << "hideDelayField" << "" << QStringList{"12345"} << "123";
        // At the three-digit limit, typing over a full selection still works, because the result,
        // "4", is one digit long.
        QTest::newRow("selection replaced at the limit") << "clearDelayField" << "999" << QStringList{"{SelectAll}", "4"} << "4";
        QTest::newRow("record count eight digits") << "maxRecordField" << "" << QStringList{"123456789"} << "12345678";
        // From "10" with the cursor at the end, "x" is dropped and "0" appended, giving "100".
        QTest::newRow("record count letters") << "maxRecordField" << "10" << QStringList{"{End}", "x0"} << "100";
        QTest::newRow("chinese dropped") << "maxRecordField" << "" << QStringList{QStringLiteral("五5")} << "5";
    }

    void digitsOnly()
    {
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(QStringList, actions);
        QFETCH(QString, expected);
        QVERIFY(open());
        auto *edit = m_dialog->findChild<QLineEdit *>(field);
        QVERIFY(edit);
        edit->setFocus(Qt::OtherFocusReason);
        // setText bypasses key filtering, so the start text is placed as given.
        edit->setText(start);
        for (const QString &a : actions) {
            if (a == QLatin1String("{End}"))
                QTest::keyClick(edit, Qt::Key_End);
            else if (a == QLatin1String("{Home}"))
                QTest::keyClick(edit, Qt::Key_Home);
            else if (a == QLatin1String("{Backspace}"))
                QTest::keyClick(edit, Qt::Key_Backspace);
            else if (a == QLatin1String("{Delete}"))
                QTest::keyClick(edit, Qt::Key_Delete);
            else if (a == QLatin1String("{SelectAll}"))
                edit->selectAll();
            else
                for (const QChar c : a)
                    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), {});
        }
        QCOMPARE(edit->text(), expected);
    }

    // Pasted or dropped text keeps to the same lengths as typed digits: an edit that would
    // make the text longer is refused whole, so no number is silently cut short.
    void pastedText_data()
    {
        // Example: "15" with "00" pasted at the end would become four digits, more than the three
        // allowed, so the field stays at "15".
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");

        QTest::newRow("hide delay, four digits") << "hideDelayField" << "" << false << "1234" << "";
        QTest::newRow("hide delay, three digits") << "hideDelayField" << "" << false << "120" << "120";
        QTest::newRow("clear delay, past the end") << "clearDelayField" << "15" << false << "00" << "15";
        QTest::newRow("clear delay, over a selection") << "clearDelayField" << "999" << true << "30" << "30";
        QTest::newRow("record count, nine digits") << "maxRecordField" << "" << false << "123456789" << "";
        // Pasted over a selected "5", the eight digits replace it and stay within the limit, so
        // they are taken.
        QTest::newRow("record count, eight digits") << "maxRecordField" << "5" << true << "12345678" << "12345678";
    }

    void pastedText()
    {
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(bool, selectAll);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        QVERIFY(open());
        auto *edit = child<QLineEdit>(m_dialog, qPrintable(field));
        QVERIFY(edit);
        edit->setFocus(Qt::OtherFocusReason);
        edit->setText(start);
        if (selectAll)
            edit->selectAll();
        else
            edit->end(false);

        QGuiApplication::clipboard()->setText(pasted);
        // Checking the clipboard first keeps a clipboard that refused the text from being blamed
        // on the field.
        QCOMPARE(QGuiApplication::clipboard()->text(), pasted);
        edit->paste();
        QCOMPARE(edit->text(), expected);

        // Dropping or an input method inserts the same way.
        edit->setText(start);
        if (selectAll)
            edit->selectAll();
        else
            edit->end(false);
        // QLineEdit::insert replaces the selection and validates the result, the same route that
        // dropped and input-method text take.
        edit->insert(pasted);
        QCOMPARE(edit->text(), expected);
    }

    // The rows pin the fallbacks: 5 for hide, 15 for clear and 100000 for the record count. Empty
    // or non-digit text raises flags 0x30. A zero clear delay raises a message with flags 0, falls
    // back to 15 in the profile and field, and still sends 0 to the reading cycle.
    void leaveField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("seconds"); // -1: the reading cycle is not told

        const QString hideBad = QStringLiteral("自动隐藏时间设置不正确，请重新设置或者使用默认值！");
        const QString clearZero = QStringLiteral("自动清除时间不能为零，请重新设置或者使用默认值！");
        const QString clearBad = QStringLiteral("自动清除时间设置不正确，请重新设置或者使用默认值！");
        const QString recordBad = QStringLiteral("身份证数提示设置不正确，请重新设置或者使用默认值！");
        QTest::newRow("hide 7") << "hideDelayField" << "7" << "" << 0 << 7 << "7" << 7;
        QTest::newRow("hide 0 kept") << "hideDelayField" << "0" << "" << 0 << 0 << "0" << 0;
        QTest::newRow("hide empty") << "hideDelayField" << "" << hideBad << 0x30 << 5 << "5" << -1;
        QTest::newRow("clear 20") << "clearDelayField" << "20" << "" << 0 << 20 << "20" << 20;
        QTest::newRow("clear 0") << "clearDelayField" << "0" << clearZero << 0 << 15 << "15" << 0;
        // "000" is treated as the number zero, exactly like "0".
        QTest::newRow("clear 000") << "clearDelayField" << "000" << clearZero << 0 << 15 << "15" << 0;
        QTest::newRow("clear empty") << "clearDelayField" << "" << clearBad << 0x30 << 15 << "15" << -1;
        QTest::newRow("record count 500") << "maxRecordField" << "500" << "" << 0 << 500 << "500" << -1;
        QTest::newRow("record count empty") << "maxRecordField" << "" << recordBad << 0x30 << 100000 << "100000" << -1;
        // "1e3" goes in through setText, past the key filter, so only the check on leaving can
        // refuse it.
        QTest::newRow("record count pasted letters") << "maxRecordField" << "1e3" << recordBad << 0x30 << 100000 << "100000"
                                                     << -1;
    }

    void leaveField()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, flags);
        QFETCH(int, value);
        QFETCH(QString, shown);
        QFETCH(int, seconds);
        // All three values start at -99, so 5, 15 or 100000 afterwards must come from the dialog's
        // fallbacks and not from the profile.
        m_profile.nAutoHideTime = m_profile.nAutoClearTime = m_profile.MaxRecord = -99;
        QVERIFY(open());
        auto *edit = m_dialog->findChild<QLineEdit *>(field);
        edit->setFocus(Qt::OtherFocusReason);
        // Focus arrives through the event loop, so this waits until the field really holds it.
        QTRY_VERIFY(edit->hasFocus());
        // The text is set after focus is in place, so leaving the field is what triggers the
        // check.
        edit->setText(text);
        QSignalSpy hide(m_dialog, &SettingsDialog::hideSecondsChanged);
        QSignalSpy clear(m_dialog, &SettingsDialog::clearSecondsChanged);

        // The operator clicks another field of the dialog.
        QTest::mouseClick(child<QLineEdit>(m_dialog, "logoPathField"), Qt::LeftButton);
        QVERIFY(child<QLineEdit>(m_dialog, "logoPathField")->hasFocus());

        if (message.isEmpty()) {
            QCOMPARE(m_messages.size(), 0);
        } else {
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, message);
            QCOMPARE(m_messages[0].caption, kNotice);
            QCOMPARE(m_messages[0].flags, flags);
        }
        // Picks the profile value that belongs to the row's field.
        const int actual = field == QLatin1String("hideDelayField") ? m_profile.nAutoHideTime
                           : field == QLatin1String("clearDelayField")  ? m_profile.nAutoClearTime
                                                                : m_profile.MaxRecord;
        QCOMPARE(actual, value);
        QCOMPARE(edit->text(), shown);
        // Record-count rows land on the clear spy here, but their -1 means only the combined count
        // is checked.
        QSignalSpy &spy = field == QLatin1String("hideDelayField") ? hide : clear;
        if (seconds < 0) {
            // Zero across both spies means neither delay was sent.
            QCOMPARE(hide.count() + clear.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().toInt(), seconds);
        }
    }

    // Losing the focus to another window is not leaving the field; closing is not either.
    void deactivationIsNotLeaving()
    {
        QVERIFY(open());
        child<QLineEdit>(m_dialog, "clearDelayField")->setFocus(Qt::OtherFocusReason);
        child<QLineEdit>(m_dialog, "clearDelayField")->setText(QStringLiteral("0"));
        // ActiveWindowFocusReason is the reason Qt gives when another window takes activation;
        // sending the event directly avoids opening a second window.
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(child<QLineEdit>(m_dialog, "clearDelayField"), &out);
        QVERIFY(m_messages.isEmpty());

        // Closing with "0" in the clear field neither warns nor falls back to 15; the profile
        // keeps the 0 written by closing.
        m_dialog->close();
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_profile.nAutoClearTime, 0); // corrected by the next profile load
        // close() leaves the result at Rejected.
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    }

    // On closing, empty fields fall back to 5 and 15 without a message or a signal, and a zero
    // clear delay is taken silently, unlike when leaving the field.
    void closing_data()
    {
        QTest::addColumn<bool>("viaOk");
        QTest::addColumn<QString>("hideText");
        QTest::addColumn<QString>("clearText");
        QTest::addColumn<int>("hideValue");
        QTest::addColumn<int>("clearValue");
        QTest::addColumn<QString>("hideShown");
        QTest::addColumn<QString>("clearShown");

        QTest::newRow("close box, numbers") << false << "9" << "3" << 9 << 3 << "9" << "3";
        QTest::newRow("OK, numbers") << true << "12" << "30" << 12 << 30 << "12" << "30";
        QTest::newRow("close box, clear 0 taken") << false << "5" << "0" << 5 << 0 << "5" << "0";
        QTest::newRow("close box, empty fields") << false << "" << "" << 5 << 15 << "5" << "15";
        QTest::newRow("OK, empty fields") << true << "" << "" << 5 << 15 << "5" << "15";
    }

    void closing()
    {
        QFETCH(bool, viaOk);
        QFETCH(QString, hideText);
        QFETCH(QString, clearText);
        QFETCH(int, hideValue);
        QFETCH(int, clearValue);
        QFETCH(QString, hideShown);
        QFETCH(QString, clearShown);
        // The field is later set to "7", so a final 42 shows that closing does not read the record
        // field back.
        m_profile.MaxRecord = 42;
        QVERIFY(open());
        // setChecked toggles the boxes and may run their handlers; the profile is then set to the
        // opposite values, so only a read at close time can make the final checks pass.
        child<QCheckBox>(m_dialog, "autoFillBox")->setChecked(true);
        child<QCheckBox>(m_dialog, "autoStoreBox")->setChecked(false);
        child<QCheckBox>(m_dialog, "readNewAddressBox")->setChecked(true);
        // Closing takes the boxes' states even where their handlers did not run.
        m_profile.AutoFill = false;
        m_profile.AutoPushDatabase = true;
        m_profile.bReadNewAddr = false;
        // setText places the text without giving the field focus, so no leave-field check runs
        // before closing.
        child<QLineEdit>(m_dialog, "hideDelayField")->setText(hideText);
        child<QLineEdit>(m_dialog, "clearDelayField")->setText(clearText);
        child<QLineEdit>(m_dialog, "maxRecordField")->setText(QStringLiteral("7"));
        QSignalSpy hide(m_dialog, &SettingsDialog::hideSecondsChanged);
        QSignalSpy clear(m_dialog, &SettingsDialog::clearSecondsChanged);

        if (viaOk)
            QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        else
            m_dialog->close();

        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), viaOk ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(m_profile.AutoFill);
        QVERIFY(!m_profile.AutoPushDatabase);
        QVERIFY(m_profile.bReadNewAddr);
        QCOMPARE(m_profile.nAutoHideTime, hideValue);
        QCOMPARE(m_profile.nAutoClearTime, clearValue);
        QCOMPARE(child<QLineEdit>(m_dialog, "hideDelayField")->text(), hideShown);
        QCOMPARE(child<QLineEdit>(m_dialog, "clearDelayField")->text(), clearShown);
        QCOMPARE(m_profile.MaxRecord, 42); // not read again
        // One emission per non-empty field; a field restored to its fallback on closing sends
        // nothing.
        QCOMPARE(hide.count(), hideText.isEmpty() ? 0 : 1);
        QCOMPARE(clear.count(), clearText.isEmpty() ? 0 : 1);
        // Nothing of this reaches the file before the next profile save.
        QCOMPARE(Settings(m_dir->path()).autoFill(), false);
    }

    void rawDataSwitch()
    {
        // The comment line and CurBAUD are there to show that switching the box rewrites only the
        // bSaveSrv value and keeps the rest of the file byte for byte.
        writeRaw(ini(), "; station\n[COMM]\nbSaveSrv=1\nCurBAUD=9600\n");
        // Attached before opening, because the file's "1" checks the box while showing and the
        // handler emits; that emission is cleared below.
        QSignalSpy raw(m_dialog, &SettingsDialog::saveRawDataChanged);
        QVERIFY(open());
        QVERIFY(!child<QCheckBox>(m_dialog, "saveRawDataBox")->isVisible());
        // The small button only toggles the box's visibility; the box's state comes from the file.
        QTest::mouseClick(child<QToolButton>(m_dialog, "showRawDataButton"), Qt::LeftButton);
        QVERIFY(child<QCheckBox>(m_dialog, "saveRawDataBox")->isVisible());
        QVERIFY(child<QCheckBox>(m_dialog, "saveRawDataBox")->isChecked());
        raw.clear();

        // (6, 7) lies on the indicator of the 109×15 box.
        QTest::mouseClick(child<QCheckBox>(m_dialog, "saveRawDataBox"), Qt::LeftButton, {}, QPoint(6, 7));
        QCOMPARE(raw.count(), 1);
        QCOMPARE(raw.first().first().toBool(), false);
        QCOMPARE(readRaw(ini()), QByteArray("; station\n[COMM]\nbSaveSrv=0\nCurBAUD=9600\n"));

        QTest::mouseClick(child<QToolButton>(m_dialog, "showRawDataButton"), Qt::LeftButton);
        QVERIFY(!child<QCheckBox>(m_dialog, "saveRawDataBox")->isVisible());
        // Reopening hides the box again and shows the stored state.
        QTest::mouseClick(child<QToolButton>(m_dialog, "showRawDataButton"), Qt::LeftButton);
        m_dialog->close();
        m_dialog->show();
        QVERIFY(!child<QCheckBox>(m_dialog, "saveRawDataBox")->isVisible());
        // Unchecked because the file now holds 0.
        QVERIFY(!child<QCheckBox>(m_dialog, "saveRawDataBox")->isChecked());
        QVERIFY(m_messages.isEmpty());
    }

    void rawDataSwitchRefused()
    {
        // A folder takes the settings file's name, so the file can't be written.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FillInfo.ini")));
        QSignalSpy raw(m_dialog, &SettingsDialog::saveRawDataChanged);
        // Only the error icon is checked in the flags; when the write fails, no saveRawDataChanged
        // is sent.
        m_dialog->show(); // reads "on" by default; the box's handler writes it
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Unable to write to ") + ini());
        QCOMPARE(m_messages[0].flags, int(MsgBox::IconError));
        QCOMPARE(raw.count(), 0);
    }

    void pictures()
    {
        // Answers for three chooser calls in order: a background path, an empty string that acts
        // as a cancel, then a logo path.
        QStringList answers = {m_dir->filePath(QStringLiteral("bk.png")), QString(), m_dir->filePath(QStringLiteral("logo.bmp"))};
        // The chooser receives the dialog as its parent, which is ignored here; each call takes
        // the next answer.
        m_dialog->setPictureChooser([&answers](QWidget *) { return answers.takeFirst(); });
        writeRaw(ini(), "[BackGround]\nbkPic=/old/bk.jpg\nLogoPic=/old/logo.bmp\n");
        QVERIFY(open());
        QCOMPARE(child<QLineEdit>(m_dialog, "backgroundPathField")->text(), QStringLiteral("/old/bk.jpg"));

        QTest::mouseClick(child<QToolButton>(m_dialog, "chooseBackgroundButton"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(m_dialog, "backgroundPathField")->text(), m_dir->filePath(QStringLiteral("bk.png")));
        QTest::mouseClick(child<QToolButton>(m_dialog, "chooseLogoButton"), Qt::LeftButton); // cancelled
        QCOMPARE(child<QLineEdit>(m_dialog, "logoPathField")->text(), QStringLiteral("/old/logo.bmp"));
        QTest::mouseClick(child<QToolButton>(m_dialog, "chooseLogoButton"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(m_dialog, "logoPathField")->text(), m_dir->filePath(QStringLiteral("logo.bmp")));
        // The clear buttons empty the fields rather than restoring the earlier path.
        QTest::mouseClick(child<QToolButton>(m_dialog, "defaultBackgroundButton"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(m_dialog, "backgroundPathField")->text(), QString());
        QTest::mouseClick(child<QToolButton>(m_dialog, "defaultLogoButton"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(m_dialog, "logoPathField")->text(), QString());
        // Nothing is applied before OK.
        QCOMPARE(Settings(m_dir->path()).bkPic(), QStringLiteral("/old/bk.jpg"));
        // An empty list proves the chooser was asked exactly three times.
        QVERIFY(answers.isEmpty());
    }

    // The settings file holds code page 936: a path with other characters would come back
    // with "?" in their place, so it is refused and the previous path stays.
    void unstorablePicturePath_data()
    {
        QTest::addColumn<bool>("background");
        QTest::addColumn<bool>("typed"); // typed into the field and OK pressed, instead of chosen
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message"); // empty: the path is taken

        // The messages quote the offending characters: a run of Korean letters as one piece, and
        // the single emoji. The Greek and Chinese rows show those characters are accepted.
        const QString korean = QStringLiteral("/home/op/사진/bk.png");
        const QString emoji = QStringLiteral("/home/op/图片/logo\U0001F600.bmp");
        QTest::newRow("chosen, Korean folder") << true << false << korean
                                               << "背景图片的路径中含有无法保存的字符“사진”，请把图片放到其他文件夹或改名后重新选择！";
        QTest::newRow("chosen, emoji in the name") << false << false << emoji
                                                   << "Logo图片的路径中含有无法保存的字符“\U0001F600”，请把图片放到其他文件夹或改名后重新选择！";
        QTest::newRow("typed, Korean folder") << true << true << korean
                                              << "背景图片的路径中含有无法保存的字符“사진”，请把图片放到其他文件夹或改名后重新选择！";
        QTest::newRow("typed, emoji in the name") << false << true << emoji
                                                  << "Logo图片的路径中含有无法保存的字符“\U0001F600”，请把图片放到其他文件夹或改名后重新选择！";
        QTest::newRow("chosen, Chinese and Greek") << true << false << QStringLiteral("/home/op/图片/αβ.png") << "";
        QTest::newRow("typed, Chinese") << false << true << QStringLiteral("/home/op/图片/标志.bmp") << "";
    }

    void unstorablePicturePath()
    {
        QFETCH(bool, background);
        QFETCH(bool, typed);
        QFETCH(QString, path);
        QFETCH(QString, message);
        // The chooser hands back the row's path; the reference stays valid because the fetched
        // path lives until the test returns.
        m_dialog->setPictureChooser([&path](QWidget *) { return path; });
        writeRaw(ini(), "[BackGround]\nbkPic=/old/bk.jpg\nLogoPic=/old/logo.bmp\n");
        QVERIFY(open());
        auto *field = child<QLineEdit>(m_dialog, background ? "backgroundPathField" : "logoPathField");
        const QString previous = background ? QStringLiteral("/old/bk.jpg") : QStringLiteral("/old/logo.bmp");
        QCOMPARE(field->text(), previous);

        if (typed) {
            field->setText(path);
            // A typed path is checked only when OK is pressed.
            QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        } else {
            QTest::mouseClick(child<QToolButton>(m_dialog, background ? "chooseBackgroundButton" : "chooseLogoButton"),
                              Qt::LeftButton);
        }

        if (message.isEmpty()) {
            QVERIFY(m_messages.isEmpty());
            QCOMPARE(field->text(), path);
            // An accepted typed path closes the dialog through OK, while a chosen one leaves it
            // open.
            QCOMPARE(m_dialog->isVisible(), !typed);
            QCOMPARE(background ? m_dialog->backgroundPath() : m_dialog->logoPath(), path);
            return;
        }
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, message);
        QCOMPARE(m_messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(m_messages[0].flags, int(MsgBox::IconWarning));
        // A refused path restores the previous one in both the field and the accessor.
        QCOMPARE(field->text(), previous);
        QCOMPARE(background ? m_dialog->backgroundPath() : m_dialog->logoPath(), previous);
        // The operator sees the path kept and decides again; the other picture is untouched.
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(background ? m_dialog->logoPath() : m_dialog->backgroundPath(),
                 background ? QStringLiteral("/old/logo.bmp") : QStringLiteral("/old/bk.jpg"));
        // OK now closes with the kept path.
        QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        // Still one message: the restored path is not refused a second time.
        QCOMPARE(m_messages.size(), 1);
    }

    // A path already in the settings file that holds a broken byte (read back as U+FFFD)
    // is the operator's earlier choice: OK does not refuse it.
    void storedPathWithBrokenByteIsKept()
    {
        writeRaw(ini(), "[BackGround]\nbkPic=/old/\x81.jpg\n");
        QVERIFY(open());
        QCOMPARE(m_dialog->backgroundPath(), QStringLiteral("/old/\uFFFD.jpg"));
        // The path was not edited in the dialog, so OK closes at once with no message.
        QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    }

    // Valid pictures are stored as full paths. A file that isn't a picture returns a null image
    // and leaves the key alone. An empty, missing or folder path shows the folder's default
    // picture and stores an empty key; if that default is missing too, the image is null and the
    // key is still emptied.
    void applyPicture_data()
    {
        QTest::addColumn<bool>("background");
        QTest::addColumn<QString>("chosen"); // file name in the folder, or a path
        QTest::addColumn<bool>("defaultPresent");
        QTest::addColumn<QColor>("shown");   // invalid: keep the picture shown now
        QTest::addColumn<QString>("stored"); // "<untouched>": nothing written

        const QString untouched = QStringLiteral("<untouched>");
        QTest::newRow("background file") << true << "pick.png" << true << QColor(Qt::red) << "pick.png";
        QTest::newRow("logo file") << false << "pick.png" << true << QColor(Qt::red) << "pick.png";
        QTest::newRow("not a picture") << true << "bad.jpg" << true << QColor() << untouched;
        QTest::newRow("empty, default background") << true << "" << true << QColor(Qt::green) << "";
        QTest::newRow("empty, default logo") << false << "" << true << QColor(Qt::blue) << "";
        QTest::newRow("no such file") << true << "/no/such.jpg" << true << QColor(Qt::green) << "";
        QTest::newRow("a folder") << false << "sub" << true << QColor(Qt::blue) << "";
        QTest::newRow("default missing") << true << "" << false << QColor() << "";
        QTest::newRow("default logo missing") << false << "/no/such.bmp" << false << QColor() << "";
    }

    void applyPicture()
    {
        QFETCH(bool, background);
        QFETCH(QString, chosen);
        QFETCH(bool, defaultPresent);
        QFETCH(QColor, shown);
        QFETCH(QString, stored);
        const QString folder = m_dir->path();
        // Builds an 8×8 image of one color, so any pixel shows which file was loaded.
        const auto solid = [](QColor c) {
            QImage img(8, 8, QImage::Format_RGB32);
            img.fill(c);
            return img;
        };
        QVERIFY(solid(Qt::red).save(m_dir->filePath(QStringLiteral("pick.png"))));
        writeRaw(m_dir->filePath(QStringLiteral("bad.jpg")), "not a picture");
        QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
        if (defaultPresent) {
            // JPEG is lossy even at quality 95, which is why the colors are compared with a
            // tolerance below.
            QVERIFY(solid(Qt::green).save(m_dir->filePath(QStringLiteral("bkPic.jpg")), "JPEG", 95));
            QVERIFY(solid(Qt::blue).save(m_dir->filePath(QStringLiteral("logoPic.bmp"))));
        }
        // Both keys start as "old", so the untouched key proves that only the chosen one is
        // written.
        writeRaw(ini(), "[BackGround]\nbkPic=old\nLogoPic=old\n");
        // Relative names resolve inside the temp folder, while absolute and empty paths pass as
        // given: "sub" becomes the folder's sub path, and "/no/such.jpg" stays as it is.
        const QString path = chosen.startsWith(u'/') || chosen.isEmpty() ? chosen : m_dir->filePath(chosen);

        // Called directly, without the dialog: it returns the image to show and writes the chosen
        // key to the file.
        const QImage img = ApplyPictureChoice(folder, background ? MainPicture::Background : MainPicture::Logo, path);

        if (!shown.isValid()) {
            QVERIFY(img.isNull());
        } else {
            QVERIFY(!img.isNull());
            const QColor c = img.pixelColor(4, 4);
            // Each channel may differ by up to 15, which absorbs the JPEG rounding on the green
            // default.
            QVERIFY2(qAbs(c.red() - shown.red()) < 16 && qAbs(c.green() - shown.green()) < 16
                         && qAbs(c.blue() - shown.blue()) < 16,
                     qPrintable(c.name()));
        }
        const Settings s(folder);
        const QString key = background ? s.bkPic() : s.logoPic();
        const QString other = background ? s.logoPic() : s.bkPic();
        // Maps the row's stored column onto the key's expected value: "old", empty, or the full
        // path in the folder.
        const QString expected = stored == QLatin1String("<untouched>") ? QStringLiteral("old")
                                 : stored.isEmpty()                     ? QString()
                                                                        : m_dir->filePath(stored);
        QCOMPARE(key, expected);
        QCOMPARE(other, QStringLiteral("old"));
    }

    void applyPictureRefused()
    {
        // With a folder in the file's place, ApplyPictureChoice is expected to throw IniWriteError
        // rather than show a message.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FillInfo.ini")));
        QVERIFY_THROWS_EXCEPTION(IniWriteError, ApplyPictureChoice(m_dir->path(), MainPicture::Background, QString()));
    }

    void baudButton()
    {
        // Port 3 is one of the ports that shows the button, per the opening rows.
        m_dialog->setReaderPort(3);
        QVERIFY(open());
        QSignalSpy asked(m_dialog, &SettingsDialog::baudChangeRequested);
        QTest::mouseClick(child<QToolButton>(m_dialog, "baudRateButton"), Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        // The button only emits the request; the settings dialog itself stays open.
        QVERIFY(m_dialog->isVisible());
    }

    // Off-list rates such as 230400 are accepted and surrounding spaces are ignored; letters,
    // empty text and fractions are refused with a warning.
    void portDialog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("rate");
        QTest::newRow("listed") << "9600" << true << 9600;
        QTest::newRow("typed") << "230400" << true << 230400;
        QTest::newRow("spaces") << " 57600 " << true << 57600;
        QTest::newRow("letters") << "fast" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("fraction") << "9600.5" << false << 0;
    }

    void portDialog()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(int, rate);
        // Built on its own, without the settings dialog.
        BaudRateDialog com;
        QCOMPARE(com.windowTitle(), QStringLiteral("端口设置"));
        QCOMPARE(com.size(), QSize(246, 117));
        QCOMPARE(child<QLabel>(&com, "promptLabel")->text(), QStringLiteral("选择波特率"));
        QCOMPARE(child<QPushButton>(&com, "okButton")->text(), QStringLiteral("确 定"));
        QCOMPARE(child<QPushButton>(&com, "cancelButton")->text(), QStringLiteral("取 消"));
        // Five listed rates from 9600 to 115200, with 115200 chosen at start.
        QCOMPARE(child<QComboBox>(&com, "baudRateBox")->count(), 5);
        QCOMPARE(child<QComboBox>(&com, "baudRateBox")->itemText(0), QStringLiteral("9600"));
        QCOMPARE(child<QComboBox>(&com, "baudRateBox")->itemText(4), QStringLiteral("115200"));
        QCOMPARE(child<QComboBox>(&com, "baudRateBox")->currentText(), QStringLiteral("115200"));

        com.show();
        // setEditText only works on an editable combo box, so the typed rows depend on the box
        // being editable.
        child<QComboBox>(&com, "baudRateBox")->setEditText(text);
        QTest::mouseClick(child<QPushButton>(&com, "okButton"), Qt::LeftButton);
        if (accepted) {
            QVERIFY(m_messages.isEmpty());
            QVERIFY(!com.isVisible());
            QCOMPARE(com.result(), int(QDialog::Accepted));
            // baudRate() is optional; value_or(-1) turns a missing value into a failed comparison.
            QCOMPARE(com.baudRate().value_or(-1), rate);
            // The choice stays for the next opening.
            com.show();
            // The box keeps the text exactly as entered, spaces included for " 57600 ".
            QCOMPARE(child<QComboBox>(&com, "baudRateBox")->currentText(), text);
        } else {
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].caption, QStringLiteral("警告信息"));
            QCOMPARE(m_messages[0].flags, int(MsgBox::IconWarning));
            QVERIFY(com.isVisible());
            // A refused entry leaves baudRate() empty, and Cancel then closes the dialog with
            // Rejected.
            QVERIFY(!com.baudRate());
            QTest::mouseClick(child<QPushButton>(&com, "cancelButton"), Qt::LeftButton);
            QVERIFY(!com.isVisible());
            QCOMPARE(com.result(), int(QDialog::Rejected));
        }
    }

    // Error texts for reading and setting the rate are keyed by code. An empty expected string
    // means that code gives no text, as code 2 does when reading and 5 when setting. Code 1 gives
    // the same text both ways.
    void baudMessages_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("get 1") << false << 1 << QStringLiteral("端口打开失败/端口号不合法");
        QTest::newRow("get 5") << false << 5 << QStringLiteral("无法获得该SAM_V的波特率，该SAM_V串口不可用。");
        QTest::newRow("get 2 silent") << false << 2 << QString();
        QTest::newRow("set 1") << true << 1 << QStringLiteral("端口打开失败/端口号不合法");
        QTest::newRow("set 2") << true << 2 << QStringLiteral("超时，设置不成功。");
        QTest::newRow("set 33") << true << 33 << QStringLiteral("输入参数数值错误。");
        QTest::newRow("set 5 silent") << true << 5 << QString();
    }

    void baudMessages()
    {
        QFETCH(bool, setting);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(setting ? BaudChange::setBaudErrorText(code) : BaudChange::getBaudErrorText(code), text);
    }

    // The web service's group sits below the other controls, hidden until asked for: the dialog
    // opens at its usual size with every other control in its place.
    void webServiceGroup()
    {
        QVERIFY(open());
        auto *group = child<QGroupBox>(m_dialog, "webServiceGroup");
        auto *button = child<QToolButton>(m_dialog, "webServiceButton");
        QVERIFY(!group->isVisible());
        QCOMPARE(m_dialog->size(), QSize(290, 230));
        // Folded, the toggle button lies inside the 290×230 area and clear of OK.
        QVERIFY(!button->geometry().intersects(child<QPushButton>(m_dialog, "okButton")->geometry()));
        QVERIFY(button->geometry().right() < 290 && button->geometry().bottom() < 230);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(group->isVisible());
        // Unfolding grows the height to 462 and places the group below the old bottom edge, so OK
        // keeps its place.
        QCOMPARE(m_dialog->size(), QSize(290, 462));
        QVERIFY(group->geometry().top() >= 230 && group->geometry().bottom() < 462);
        QCOMPARE(child<QPushButton>(m_dialog, "okButton")->geometry(), QRect(97, 200, 88, 25));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!group->isVisible());
        QCOMPARE(m_dialog->size(), QSize(290, 230));
        // Each opening starts folded.
        QTest::mouseClick(button, Qt::LeftButton);
        m_dialog->close();
        QVERIFY(open());
        QVERIFY(!group->isVisible());
        QCOMPARE(m_dialog->size(), QSize(290, 230));
    }

    void webServiceFieldsFromFile()
    {
        // The file holds the origins separated by spaces. The field shows one per line, and the
        // https origin without a port gains ":443".
        writeRaw(ini(), "[WebBridge]\nEnabled=1\nPort=9100\nOrigins=http://a.example:8080 https://b.example\n");
        QVERIFY(open());
        QVERIFY(child<QCheckBox>(m_dialog, "webServiceBox")->isChecked());
        QCOMPARE(child<QLineEdit>(m_dialog, "webPortField")->text(), QStringLiteral("9100"));
        QCOMPARE(child<QPlainTextEdit>(m_dialog, "webOriginsField")->toPlainText(),
                 QStringLiteral("http://a.example:8080\nhttps://b.example:443"));
    }

    // The paired browsers as the station's file holds them; 删除 takes the chosen one out of
    // the file at once and tells the station.
    void pairedBrowsersListedAndRemoved()
    {
        // The pairing file lives in the same folder. load() succeeds even though nothing has been
        // written yet.
        PairedBrowsers pairs(m_dir->filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
        QVERIFY(pairs.load());
        const QString chromium = QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");
        const QString firefox = QStringLiteral("moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        QVERIFY(!pairs.pair(chromium).isEmpty());
        // The key is kept to prove later that the remaining origin still accepts it after the
        // other one is removed.
        const QString firefoxKey = pairs.pair(firefox);
        QVERIFY(open());
        QTest::mouseClick(child<QToolButton>(m_dialog, "webServiceButton"), Qt::LeftButton);
        auto *list = child<QListWidget>(m_dialog, "pairedBrowsersList");
        auto *remove = child<QPushButton>(m_dialog, "removeBrowserButton");
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), chromium);
        QCOMPARE(list->item(1)->text(), firefox);
        // Remove stays disabled until a row is current.
        QVERIFY(!remove->isEnabled());
        QSignalSpy changed(m_dialog, &SettingsDialog::pairedBrowsersChanged);
        list->setCurrentRow(0);
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), firefox);
        // A fresh PairedBrowsers rereads the file, so the removal must already be on disk when the
        // signal fires.
        PairedBrowsers kept(pairs.path());
        QVERIFY(kept.load());
        QCOMPARE(kept.origins(), QStringList{firefox});
        QVERIFY(kept.accepts(firefox, firefoxKey));
    }

    // OK writes what changed and tells the station; unchanged settings leave the file alone.
    void webServiceTakenOnOk_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("origins");
        QTest::addColumn<QByteArray>("file");
        // Bytes appended after what opening wrote: nothing when the values match the defaults,
        // otherwise a [WebBridge] section with only the changed keys. In the origins row, blank
        // lines go, spaces are trimmed, scheme and host are lowercased, :443 is added, and the
        // duplicate is dropped.
        QTest::newRow("unchanged") << false << "24417" << "" << QByteArray();
        QTest::newRow("switched on") << true << "24417" << "" << QByteArray("[WebBridge]\nEnabled=1\n");
        QTest::newRow("port") << false << "9000" << "" << QByteArray("[WebBridge]\nPort=9000\n");
        QTest::newRow("origins, one a line, normalized")
            << true << "24417" << "http://127.0.0.1:8000\n\n  HTTPS://Desk.Example \nhttp://127.0.0.1:8000"
            << QByteArray("[WebBridge]\nEnabled=1\nOrigins=http://127.0.0.1:8000 https://desk.example:443\n");
    }
    void webServiceTakenOnOk()
    {
        QFETCH(bool, enable);
        QFETCH(QString, port);
        QFETCH(QString, origins);
        QFETCH(QByteArray, file);
        QVERIFY(open());
        // Opening already writes to the file (the raw-data switch), so later bytes are compared
        // against this.
        const QByteArray before = readRaw(ini()); // what opening the dialog wrote
        QSignalSpy changed(m_dialog, &SettingsDialog::webServiceChanged);
        QTest::mouseClick(child<QToolButton>(m_dialog, "webServiceButton"), Qt::LeftButton);
        child<QCheckBox>(m_dialog, "webServiceBox")->setChecked(enable);
        child<QLineEdit>(m_dialog, "webPortField")->setText(port);
        child<QPlainTextEdit>(m_dialog, "webOriginsField")->setPlainText(origins);
        QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
        QVERIFY(m_messages.isEmpty());
        // The file must equal the earlier bytes followed exactly by the row's section, so keys
        // left unchanged, such as the port 24417, are not written.
        QCOMPARE(readRaw(ini()), before + file);
        QCOMPARE(changed.count(), file.isEmpty() ? 0 : 1);
    }

    // Closing without OK keeps the file as it was.
    void webServiceDroppedOnClose()
    {
        QVERIFY(open());
        const QByteArray before = readRaw(ini());
        // Changed without unfolding the group; the close below must still write nothing.
        child<QCheckBox>(m_dialog, "webServiceBox")->setChecked(true);
        m_dialog->close();
        QCOMPARE(readRaw(ini()), before);
    }

    // A wrong port or origin keeps the dialog open with the group shown, and writes nothing.
    void webServiceWrongEntry_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("origins");
        QTest::addColumn<QString>("message");
        // The port must lie between 1 and 65535. The message lists only the origins it can't read,
        // so the valid second origin is left out.
        QTest::newRow("empty port") << "" << "" << "网页服务端口应为 1 到 65535 之间的数字。";
        QTest::newRow("port 0") << "0" << "" << "网页服务端口应为 1 到 65535 之间的数字。";
        QTest::newRow("port too big") << "65536" << "" << "网页服务端口应为 1 到 65535 之间的数字。";
        QTest::newRow("origin with a path") << "24417" << "http://desk.example/app\nhttp://ok.example"
            << "以下网页来源无法识别：\nhttp://desk.example/app\n来源写作 http://主机:端口 或 https://主机:端口，不带路径。";
    }
    void webServiceWrongEntry()
    {
        QFETCH(QString, port);
        QFETCH(QString, origins);
        QFETCH(QString, message);
        QVERIFY(open());
        const QByteArray before = readRaw(ini());
        // The group is never unfolded here; the check after OK shows the dialog unfolds it itself
        // on a wrong entry.
        child<QCheckBox>(m_dialog, "webServiceBox")->setChecked(true);
        child<QLineEdit>(m_dialog, "webPortField")->setText(port);
        child<QPlainTextEdit>(m_dialog, "webOriginsField")->setPlainText(origins);
        QTest::mouseClick(child<QPushButton>(m_dialog, "okButton"), Qt::LeftButton);
        QVERIFY(m_dialog->isVisible());
        QVERIFY(child<QGroupBox>(m_dialog, "webServiceGroup")->isVisible());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, message);
        QCOMPARE(m_messages[0].caption, kNotice);
        QCOMPARE(readRaw(ini()), before);
    }

    // The port field takes digits only, five at most.
    void webPortDigitsOnly()
    {
        QVERIFY(open());
        QTest::mouseClick(child<QToolButton>(m_dialog, "webServiceButton"), Qt::LeftButton);
        auto *field = child<QLineEdit>(m_dialog, "webPortField");
        // Cleared first because the field opens with the port from the file or its default.
        field->clear();
        field->setFocus();
        // Real key events: letters and the minus sign are dropped, leaving the five digits
        // "80801".
        QTest::keyClicks(field, QStringLiteral("8a0-8x01"));
        QCOMPARE(field->text(), QStringLiteral("80801"));
        // A sixth digit is refused.
        QTest::keyClicks(field, QStringLiteral("9"));
        QCOMPARE(field->text(), QStringLiteral("80801"));
    }
};

// Creates the application object the widgets need and runs each private slot as a test, with init
// and cleanup around every row.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
