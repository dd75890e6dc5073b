// The main window's target capture and fill: the target-setting button, dragging the
// markers, the fill button and the fills after a read, against the in-memory desktop.
#include "SimHarness.h"

#include "CardInfo.h"
#include "Cp936.h"
#include "FakeDesktop.h"
#include "FillProfile.h"
#include "FillTarget.h"
#include "IniFile.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "Station.h"

#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

namespace {

struct Shown {
    QString text, caption;
    int flags;
};

const QDate kToday(2026, 12, 16);
const QString kProgram = QStringLiteral("客户登记系统");
const QString kSetTargets = QStringLiteral("设置目标");
const QString kSaveTargets = QStringLiteral("保存设置");
const QString kOwnWindow = QStringLiteral("不能够设置自己窗体！");
const FillComponentInfo kEarlier{QStringLiteral("旧程序"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 5, 6};

// Another program far right of the station: 13 input boxes one under the other, an
// owned dialog with a box, and a top-level window that is a box itself.
constexpr QPoint kProgramPos(2000, 100);
QRect boxRect(int marker)
{
    return QRect(2100, 130 + 32 * (marker - 1), 240, 24);
}
const QRect kLoneRect(2600, 100, 120, 24);

} // namespace

class TestFillWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> sim;
    std::unique_ptr<MainWindow> window;
    FakeDesktop *desk = nullptr;
    WindowHandle program, lone;
    std::array<WindowHandle, 13> boxes{};
    QList<Shown> shown;
    QStringList statuses;

    QString iniPath() const { return QDir(sim->appDir()).filePath(QStringLiteral("FillInfo.ini")); }

    void writeSettings(const QByteArray &ini)
    {
        QFile f(iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }

    // Settings whose 13 targets are the other program's boxes.
    static QByteArray targetsIni(bool readNewAddress = false)
    {
        static const char *sections[] = {"Name", "Sex",   "Folk",    "Birth",  "Addr",   "ID",    "Issue",
                                         "Begin", "End", "NewAddr", "CardIIN", "CardSN", "CardDN"};
        QByteArray ini;
        for (int m = 1; m <= 13; ++m) {
            const QPoint offset = boxRect(m).topLeft() - kProgramPos;
            ini += "[" + QByteArray(sections[m - 1]) + "]\r\nProgramName=" + Cp936::encode(kProgram)
                + "\r\nClassName=text\r\ncName=OK\r\nCanFill=1\r\nX=" + QByteArray::number(offset.x())
                + "\r\nY=" + QByteArray::number(offset.y()) + "\r\n";
            if (m == 10 && readNewAddress)
                ini += "bReadNewAddr=1\r\n";
        }
        return ini;
    }

    // The main window's control named `name`; the run stops when it has none.
    template <typename T = QWidget>
    T *control(const QString &name) const
    {
        T *w = window->findChild<T *>(name);
        if (!w)
            qFatal("the main window has no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return w;
    }
    QLabel *marker(int number) const { return control<QLabel>(QStringLiteral("fillMarker%1").arg(number)); }
    QToolButton *targetsButton() const { return control<QToolButton>(QStringLiteral("targetsButton")); }
    QToolButton *fillButton() const { return control<QToolButton>(QStringLiteral("fillButton")); }
    QString lineText(const char *name) const { return control<QLineEdit>(QLatin1String(name))->text(); }
    QString memoText(const char *name) const { return control<QPlainTextEdit>(QLatin1String(name))->toPlainText(); }
    FillComponent &profile() const { return window->fillProfile(); }

    void startStation()
    {
        window = std::make_unique<MainWindow>(sim->appDir());
        window->setClock([] { return QDateTime(kToday, QTime(10, 0)); });
        connect(window.get(), &MainWindow::statusChanged, this, [this](const QString &t) { statuses << t; });
        auto fake = std::make_unique<FakeDesktop>();
        desk = fake.get();
        program = desk->addTopLevel(kProgram, QRect(kProgramPos, QSize(440, 500)));
        for (int m = 1; m <= 13; ++m)
            boxes[m - 1] = desk->addChild(program, QStringLiteral("text"), boxRect(m));
        lone = desk->addTopLevel(QString(), kLoneRect, QStringLiteral("text"));
        window->setDesktop(std::move(fake));
        window->move(0, 0);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The startup search's result turns the buttons on; on a busy machine it comes after
        // the search's brief wait.
        QTRY_VERIFY_WITH_TIMEOUT(targetsButton()->isEnabled(), 20000);
    }

    QStringList texts(const QList<FakeDesktop::SetTextCall> &calls) const
    {
        QStringList result;
        for (const auto &c : calls)
            result << c.text;
        return result;
    }

    // Index 0..12 of the box a call went to; -1 for another window.
    int boxOf(WindowHandle w) const
    {
        const auto it = std::find(boxes.begin(), boxes.end(), w);
        return it == boxes.end() ? -1 : int(it - boxes.begin());
    }

    // Presses `button` on the marker and releases it with the pointer at `screenPos`.
    static void drag(QLabel *marker, QPoint screenPos, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(marker, button, {}, QPoint(5, 5));
        QTest::mouseRelease(marker, button, {}, screenPos - marker->mapToGlobal(QPoint(0, 0)));
    }

    QList<Shown> messagesWith(const QString &part) const
    {
        QList<Shown> result;
        for (const Shown &s : shown)
            if (s.text.contains(part))
                result << s;
        return result;
    }

    QString cardPath(const QString &prefix) const
    {
        const QStringList files =
            QDir(sim->cardsDir()).entryList({prefix + QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QDir(sim->cardsDir()).filePath(files.first());
    }

    bool waitStatus(const QString &text, int ms = 30000)
    {
        return QTest::qWaitFor([&] { return statuses.contains(text); }, ms);
    }

    // A card holding `fields` (name, sex code, nationality code, birth, address, ID number,
    // issuer, valid from, valid to) and the photo of the first sample card.
    QString writeCard(const QString &name, const QStringList &fields) const
    {
        QString err;
        const QString photoDir = QDir(sim->appDir()).filePath(QStringLiteral("photos"));
        if (makeSampleCards(photoDir, 1, &err, kToday) != 1)
            return {};
        QFile sample(QDir(photoDir).filePath(QDir(photoDir).entryList({QStringLiteral("*.id2")}).value(0)));
        if (!sample.open(QIODevice::ReadOnly))
            return {};
        static const int widths[] = {15, 1, 2, 8, 35, 18, 15, 8, 8, 18};
        QByteArray text;
        for (int f = 0; f < 10; ++f) {
            const QString value = fields.value(f);
            for (int i = 0; i < widths[f]; ++i) {
                const char16_t u = i < value.size() ? value.at(i).unicode() : u' ';
                text.append(char(u & 0xFF)).append(char(u >> 8));
            }
        }
        const QByteArray photo = sample.readAll().mid(256);
        QFile card(QDir(sim->cardsDir()).filePath(name));
        if (text.size() != 256 || photo.size() != 1024 || !card.open(QIODevice::WriteOnly) || card.write(text + photo) != 1280)
            return {};
        return card.fileName();
    }

private slots:
    void init()
    {
        shown.clear();
        statuses.clear();
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            shown.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        sim = std::make_unique<SimHarness>();
        const QString err = sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim->mapReader(1001);
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(sim->appDir()).filePath(f)));
    }

    void cleanup()
    {
        window.reset();
        desk = nullptr;
        sim.reset();
        MsgBox::setHandler({});
    }

    // --- the target-setting button ---

    void captureModeShowsMarkers_data()
    {
        QTest::addColumn<bool>("managementMode");
        QTest::newRow("management numbers hidden") << false;
        QTest::newRow("management numbers shown") << true;
    }

    void captureModeShowsMarkers()
    {
        QFETCH(bool, managementMode);
        startStation();
        QVERIFY(targetsButton()->isEnabled());
        QCOMPARE(targetsButton()->text(), kSetTargets);
        // Thirteen markers, numbered in the order of the card fields.
        const QList<QLabel *> markers =
            window->findChildren<QLabel *>(QRegularExpression(QStringLiteral("^fillMarker\\d+$")));
        QCOMPARE(markers.size(), 13);
        for (QLabel *m : markers)
            QVERIFY(!m->isVisible());

        window->cycle().setManagementMode(managementMode);
        QTest::mouseClick(targetsButton(), Qt::LeftButton);
        QCOMPARE(targetsButton()->text(), kSaveTargets);
        for (int i = 0; i < 13; ++i) {
            QCOMPARE(marker(i + 1)->isVisible(), i < 10 || managementMode);
            QCOMPARE(marker(i + 1)->text(), QString::number(i + 1));
        }
        // The markers lie on top of their fields.
        const auto fields = window->cardFields();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(marker(i + 1)->pos(), fields[i]->pos());
            QCOMPARE(window->childAt(marker(i + 1)->geometry().center()), marker(i + 1));
        }

        QTest::mouseClick(targetsButton(), Qt::LeftButton);
        QCOMPARE(targetsButton()->text(), kSetTargets);
        for (QLabel *m : markers)
            QVERIFY(!m->isVisible());
        QVERIFY(shown.isEmpty());
    }

    // Entering capture mode writes memory to the file, then reads it back.
    void enteringCaptureModeSavesThenLoads()
    {
        startStation();
        profile().AutoFill = true;
        profile().nAutoClearTime = 0;
        profile().ID = kEarlier;
        IniFile ini(iniPath());
        ini.writeString(QStringLiteral("Name"), QStringLiteral("ProgramName"), QStringLiteral("手改"));
        ini.writeString(QStringLiteral("ID"), QStringLiteral("X"), QStringLiteral("99"));

        window->toggleTargetCapture();
        QCOMPARE(targetsButton()->text(), kSaveTargets);
        QCOMPARE(ini.readString(QStringLiteral("Name"), QStringLiteral("ProgramName"), QString()),
                 QStringLiteral("sErr"));
        QCOMPARE(ini.readInteger(QStringLiteral("ID"), QStringLiteral("X"), -1), kEarlier.X);
        QCOMPARE(ini.readBool(QStringLiteral("Program"), QStringLiteral("AutoFill"), false), true);
        QCOMPARE(profile().nAutoClearTime, 15);
        QCOMPARE(ini.readInteger(QStringLiteral("AutoClear"), QStringLiteral("nAutoClearTime"), -1), 15);
        QCOMPARE(profile(), LoadFillProfile(sim->appDir()));
    }

    // A refused save ends the button's handler: entering leaves the markers hidden,
    // leaving hides them but keeps the caption "保存设置".
    void refusedSaveKeepsMode_data()
    {
        QTest::addColumn<bool>("inCaptureMode");
        QTest::newRow("entering") << false;
        QTest::newRow("leaving") << true;
    }

    void refusedSaveKeepsMode()
    {
        QFETCH(bool, inCaptureMode);
        startStation();
        if (inCaptureMode)
            window->toggleTargetCapture();
        QFile::remove(iniPath());
        QVERIFY(QDir(sim->appDir()).mkdir(QStringLiteral("FillInfo.ini")));
        shown.clear();

        window->toggleTargetCapture();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.startsWith(QStringLiteral("Unable to write to")), qPrintable(shown[0].text));
        QCOMPARE(shown[0].flags & 0xF0, int(MsgBox::IconError));
        QCOMPARE(targetsButton()->text(), inCaptureMode ? kSaveTargets : kSetTargets);
        for (int m = 1; m <= 13; ++m)
            QVERIFY(!marker(m)->isVisible());
    }

    // --- dragging a marker ---

    void dragCapturesBox_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QPoint>("inBox");
        QTest::newRow("name marker, top-left corner") << 1 << QPoint(1, 1);
        QTest::newRow("birth marker, middle") << 4 << QPoint(120, 12);
        QTest::newRow("newest address marker") << 10 << QPoint(3, 3);
        QTest::newRow("card number marker") << 13 << QPoint(200, 20);
    }

    void dragCapturesBox()
    {
        QFETCH(int, number);
        QFETCH(QPoint, inBox);
        startStation();
        window->cycle().setManagementMode(true);
        window->toggleTargetCapture();
        const int box = 6; // every marker onto the ID box here
        QLabel *label = marker(number);
        QVERIFY(label->isVisible());

        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::DragMoveCursor);
        QCOMPARE(QWidget::mouseGrabber(), label);
        QTest::mouseRelease(label, Qt::LeftButton, {}, boxRect(box).topLeft() + inBox - label->mapToGlobal(QPoint(0, 0)));
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!QWidget::mouseGrabber());

        const QPoint offset = boxRect(box).topLeft() - kProgramPos;
        const FillComponentInfo expected{kProgram, QStringLiteral("text"), QStringLiteral("OK"), true,
                                         offset.x(), offset.y()};
        QCOMPARE(profile().target(number), expected);
        for (int m = 1; m <= 13; ++m)
            if (m != number)
                QCOMPARE(profile().target(m).CanFill, false);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("程序：客户登记系统\n类  ：text\n状态：OK\n坐标：%1:%2")
                                    .arg(offset.x()).arg(offset.y()));
        QCOMPARE(shown[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(shown[0].flags, int(MsgBox::IconWarning | MsgBox::Ok));

        // Only memory changed; leaving capture mode writes the capture.
        QCOMPARE(LoadFillProfile(sim->appDir()).target(number).CanFill, false);
        window->toggleTargetCapture();
        QCOMPARE(LoadFillProfile(sim->appDir()).target(number), expected);
    }

    void lastCaptureWins()
    {
        startStation();
        window->toggleTargetCapture();
        drag(marker(1), boxRect(2).center());
        drag(marker(1), boxRect(7).center());
        QCOMPARE(profile().Name.Y, boxRect(7).top() - kProgramPos.y());
        QCOMPARE(shown.size(), 2);
    }

    // Releasing over the station itself refuses the capture and clears the target.
    void ownWindowsRefused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("button");
        QTest::newRow("right click on the marker") << "marker" << int(Qt::RightButton);
        QTest::newRow("left drag onto a field") << "field" << int(Qt::LeftButton);
        QTest::newRow("left drag onto the status line") << "status" << int(Qt::LeftButton);
        QTest::newRow("a dialog of the main window") << "dialog" << int(Qt::LeftButton);
        QTest::newRow("another station window") << "window" << int(Qt::LeftButton);
    }

    void ownWindowsRefused()
    {
        QFETCH(QString, where);
        QFETCH(int, button);
        startStation();
        window->toggleTargetCapture();
        profile().Addr = kEarlier;
        QLabel *addressMarker = marker(5);

        std::unique_ptr<QWidget> other;
        QPoint pos;
        if (where == QLatin1String("marker")) {
            pos = addressMarker->mapToGlobal(QPoint(5, 5));
        } else if (where == QLatin1String("field")) {
            QLineEdit *idNumber = control<QLineEdit>(QStringLiteral("idNumberField"));
            pos = idNumber->mapToGlobal(idNumber->rect().center());
        } else if (where == QLatin1String("status")) {
            pos = control<QLabel>(QStringLiteral("statusLine"))->mapToGlobal(QPoint(300, 8));
        } else {
            // Below the main window, inside the screen.
            if (where == QLatin1String("dialog"))
                other = std::make_unique<QDialog>(window.get());
            else
                other = std::make_unique<QWidget>();
            other->setGeometry(20, window->frameGeometry().bottom() + 5, 60, 15);
            other->show();
            QVERIFY(QTest::qWaitForWindowExposed(other.get()));
            pos = other->mapToGlobal(QPoint(10, 5));
            QVERIFY(QApplication::widgetAt(pos) == other.get());
        }

        QTest::mousePress(addressMarker, Qt::MouseButton(button), {}, QPoint(5, 5));
        QCOMPARE(QGuiApplication::overrideCursor() != nullptr, button == Qt::LeftButton);
        QTest::mouseRelease(addressMarker, Qt::MouseButton(button), {}, pos - addressMarker->mapToGlobal(QPoint(0, 0)));
        QVERIFY(!QGuiApplication::overrideCursor());

        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, kOwnWindow);
        QCOMPARE(shown[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(shown[0].flags, int(MsgBox::IconWarning));
        const FillComponentInfo cleared{QString(), QString(), QStringLiteral("OK"), false, 0, 0};
        QCOMPARE(profile().Addr, cleared);
        QVERIFY(desk->setTextCalls().isEmpty());
    }

    // A window without a parent (a top-level window or the bare desktop) is no input box:
    // the capture is refused and the target stays as it was.
    void noParentLeavesTarget_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::newRow("top-level window") << kLoneRect.center();
        QTest::newRow("the program's frame") << kProgramPos + QPoint(2, 2);
        QTest::newRow("bare desktop") << QPoint(3000, 900);
    }

    void noParentLeavesTarget()
    {
        QFETCH(QPoint, pos);
        startStation();
        window->toggleTargetCapture();
        profile().Folk = kEarlier;
        drag(marker(3), pos);
        QCOMPARE(profile().Folk, kEarlier);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.contains(QStringLiteral("输入框")), qPrintable(shown[0].text));
        QCOMPARE(shown[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(shown[0].flags, int(MsgBox::IconWarning));
    }

    // Without the accessibility bus, capture mode and the fill button say so; nothing is sent.
    void unreachableDesktopSaysSo()
    {
        writeSettings(targetsIni());
        startStation();
        desk->setStatus({false, QStringLiteral("no bus here")});

        window->toggleTargetCapture();
        QCOMPARE(targetsButton()->text(), kSaveTargets);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.contains(QStringLiteral("AT-SPI")));
        QVERIFY(shown[0].text.contains(QStringLiteral("no bus here")));
        QCOMPARE(shown[0].flags, int(MsgBox::IconWarning));

        // A release over another program cannot be looked at: the target stays.
        const FillComponentInfo before = profile().Sex;
        drag(marker(2), boxRect(1).center());
        QCOMPARE(profile().Sex, before);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].text, shown[0].text);
        window->toggleTargetCapture();

        // The fill button says so on each press.
        QTest::mouseClick(fillButton(), Qt::LeftButton);
        QTest::mouseClick(fillButton(), Qt::LeftButton);
        QCOMPARE(messagesWith(QStringLiteral("AT-SPI")).size(), 4);
        QVERIFY(desk->setTextCalls().isEmpty());
    }

    // --- the fill button ---

    // The fill button sends every field as the window shows it, the birth date in the
    // card's "yyyy-mm-dd" form, to its own box.
    void fillButtonSendsShownFields()
    {
        writeSettings(targetsIni(true)); // AutoFill is off; the newest address is read
        startStation();
        QVERIFY(!profile().AutoFill);
        // The longest address a card holds: 35 characters, 70 bytes in code page 936.
        const QString address = QStringLiteral("演示省演示市演示区演示街道演示路").repeated(2) + QStringLiteral("一二三");
        QCOMPARE(Cp936::encode(address).size(), 70);
        const QString path = writeCard(QStringLiteral("filled.id2"),
                                       {QStringLiteral("张三"), QStringLiteral("1"), QStringLiteral("01"),
                                        QStringLiteral("19900102"), address, QStringLiteral("110105199001020011"),
                                        QStringLiteral("演示市公安局"), QStringLiteral("20200101"), QStringLiteral("长期")});
        QVERIFY(!path.isEmpty());
        QTest::mouseClick(control<QToolButton>(QStringLiteral("managementSwitch")), Qt::LeftButton);
        QVERIFY(window->cycle().managementMode());
        QVERIFY(sim->command(QStringLiteral("place ") + path + QStringLiteral(" 新地址")).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读最新地址成功！")));
        QVERIFY(desk->setTextCalls().isEmpty());

        QStringList values{QStringLiteral("张三"),     QStringLiteral("男"),        QStringLiteral("汉族"),
                           QStringLiteral("1990年01月02日"), address,           QStringLiteral("110105199001020011"),
                           QStringLiteral("演示市公安局"), QStringLiteral("2020-01-01"), QStringLiteral("长期"),
                           QStringLiteral("新地址")};
        // The card's management numbers as the reader gave them.
        for (const char *name : {"cardIinField", "cardSnField", "cardDnField"}) {
            QVERIFY2(!lineText(name).isEmpty(), name);
            values << lineText(name);
        }
        const QStringList shownTexts{lineText("nameField"),      lineText("sexField"),     lineText("nationField"),
                                     lineText("birthField"),     memoText("addressField"), lineText("idNumberField"),
                                     lineText("issuerField"),    lineText("validFromField"), lineText("validToField"),
                                     memoText("newAddressField"), lineText("cardIinField"), lineText("cardSnField"),
                                     lineText("cardDnField")};
        QCOMPARE(shownTexts, values);

        QVERIFY(fillButton()->isEnabled());
        QTest::mouseClick(fillButton(), Qt::LeftButton);
        QVERIFY(shown.isEmpty());
        QStringList expected = values;
        expected[3] = QStringLiteral("1990-01-02");
        QCOMPARE(texts(desk->setTextCalls()), expected);
        for (int m = 1; m <= 13; ++m) {
            QCOMPARE(boxOf(desk->setTextCalls()[m - 1].window), m - 1);
            QCOMPARE(desk->text(boxes[m - 1]), expected[m - 1]);
        }
    }

    // A text beyond the old 128-byte buffer reaches its box whole. No card field is that
    // long, so the station's filler gets it directly.
    void longTextGoesWhole()
    {
        writeSettings(targetsIni());
        startStation();
        // 70 characters: 140 bytes in code page 936.
        const QString longAddress = QStringLiteral("演示省演示市演示区演示街道演示路").repeated(4)
            + QStringLiteral("一二三四五六");
        QCOMPARE(Cp936::encode(longAddress).size(), 140);
        FillTexts fill;
        fill[4] = longAddress;
        QVERIFY(!window->station().filler().fillAll(profile(), fill));
        QCOMPARE(desk->setTextCalls().size(), 13);
        QCOMPARE(boxOf(desk->setTextCalls()[4].window), 4);
        QCOMPARE(desk->text(boxes[4]), longAddress);
    }

    void fillButtonBeforeAnyCard()
    {
        writeSettings(targetsIni());
        startStation();
        for (WindowHandle b : boxes)
            desk->setWindowText(b, QStringLiteral("旧"));
        desk->clearCalls();
        window->fillTargets();
        QCOMPARE(texts(desk->setTextCalls()), QStringList(13, QString()));
        QVERIFY(shown.isEmpty());
    }

    void fillButtonWithoutTargets()
    {
        QString err;
        QCOMPARE(makeSampleCards(sim->cardsDir(), 1, &err, kToday), 1);
        startStation(); // no settings file: no target is set
        QVERIFY(sim->command(QStringLiteral("place ") + cardPath(QStringLiteral("001-"))).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
        QVERIFY(!lineText("nameField").isEmpty());
        window->fillTargets();
        QVERIFY(desk->setTextCalls().isEmpty());
        QVERIFY(shown.isEmpty());
    }

    // --- fills after a read ---

    // Automatic fill: 13 fields right after the card (newest address empty), then the
    // newest address alone on the next tick; a card with an empty field only gets the latter.
    void fillsAfterRead_data()
    {
        QTest::addColumn<bool>("autoFill");
        QTest::addColumn<QString>("card");
        QTest::addColumn<int>("fieldFills");
        QTest::addColumn<int>("addressFills");
        QTest::newRow("auto fill on") << true << "001-" << 13 << 1;
        QTest::newRow("auto fill off") << false << "001-" << 0 << 0;
        QTest::newRow("empty name") << true << "bad-empty-name-" << 0 << 1;
    }

    void fillsAfterRead()
    {
        QFETCH(bool, autoFill);
        QFETCH(QString, card);
        QFETCH(int, fieldFills);
        QFETCH(int, addressFills);
        QString err;
        QCOMPARE(makeSampleCards(sim->cardsDir(), 6, &err, kToday), 6);
        writeSettings(targetsIni(true) + "[Program]\r\nAutoFill=" + (autoFill ? "1" : "0") + "\r\n");
        startStation();
        const QString path = cardPath(card);
        QVERIFY(!path.isEmpty());
        const QString newAddress = QStringLiteral("演示省新区演示路88号");

        QVERIFY(sim->command(QStringLiteral("place ") + path + QLatin1Char(' ') + newAddress).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读最新地址成功！")));
        QTest::qWait(200);

        const auto calls = desk->setTextCalls();
        QCOMPARE(calls.size(), fieldFills + addressFills);
        if (fieldFills) {
            const QStringList expected{lineText("nameField"), lineText("sexField"), lineText("nationField"),
                                       window->cycle().card()[CardInfo::Birth], memoText("addressField"),
                                       lineText("idNumberField"), lineText("issuerField"), lineText("validFromField"),
                                       lineText("validToField"), QString(), QString(), QString(), QString()};
            QVERIFY(!expected[0].isEmpty());
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(expected[3]).hasMatch());
            QCOMPARE(texts(calls.mid(0, 13)), expected);
            for (int m = 1; m <= 13; ++m)
                QCOMPARE(boxOf(calls[m - 1].window), m - 1);
        }
        if (addressFills) {
            QCOMPARE(boxOf(calls.last().window), 9);
            QCOMPARE(calls.last().text, newAddress);
        }
        QCOMPARE(memoText("newAddressField"), newAddress);
        QVERIFY(messagesWith(QStringLiteral("AT-SPI")).isEmpty());
    }

    // Without the bus, the automatic fills say so once, not on every card.
    void autoFillUnreachableSaysOnce()
    {
        QString err;
        QCOMPARE(makeSampleCards(sim->cardsDir(), 6, &err, kToday), 6);
        writeSettings(targetsIni() + "[Program]\r\nAutoFill=1\r\nAutoPushDatabase=0\r\n");
        startStation();
        desk->setStatus({false, QStringLiteral("no bus here")});

        for (const QString &prefix : {QStringLiteral("001-"), QStringLiteral("002-")}) {
            statuses.clear();
            QVERIFY(sim->command(QStringLiteral("place ") + cardPath(prefix)).startsWith(QLatin1String("ok")));
            QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
            QVERIFY(sim->command(QStringLiteral("remove")).startsWith(QLatin1String("ok")));
            QTest::qWait(300);
        }
        QCOMPARE(messagesWith(QStringLiteral("AT-SPI")).size(), 1);
        QVERIFY(desk->setTextCalls().isEmpty());

        // Once the bus is back, the next card is filled.
        desk->setStatus({true, QString()});
        statuses.clear();
        QVERIFY(sim->command(QStringLiteral("place ") + cardPath(QStringLiteral("003-"))).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
        QCOMPARE(desk->setTextCalls().size(), 13);
    }
};

QTEST_MAIN(TestFillWindow)
#include "tst_fillwindow.moc"
