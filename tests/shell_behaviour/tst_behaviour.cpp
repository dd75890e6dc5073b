// The main window as a window: tray icon, front-most handling, modes, exit, about box,
// the hidden switch, Enter, the background, and the settings dialog's wiring. No reader.
#include "BehaviourFixture.h"

#include "Artwork.h"
#include "ImageBox.h"
#include "ReaderConnection.h"
#include "AboutBox.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

class TestBehaviour : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Station> st;
    QList<Shown> boxes;

    MainWindow *form() const { return st->form.get(); }
    QString ini() const { return dir->filePath(QStringLiteral("FillInfo.ini")); }

    void showMain()
    {
        form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form()));
    }

    // The enabling of the tray menu while it is open; the menu then closes without a choice,
    // or with `choose` triggered.
    QList<bool> popMenu(int mouseMessage, QAction *choose = nullptr)
    {
        QList<bool> enabled;
        bool popped = false;
        when(
            this, [this] { return form()->Pop1->isVisible(); },
            [&] {
                popped = true;
                for (QAction *a : {form()->N2, form()->N3, form()->N1, form()->aaa1})
                    enabled << a->isEnabled();
                if (choose)
                    choose->trigger();
                form()->Pop1->hide();
            });
        form()->trayNotify(mouseMessage);
        if (!popped)
            return {};
        return enabled;
    }

    QVariant iniValue(const QString &key)
    {
        QSettings s(ini(), QSettings::IniFormat);
        return s.value(key);
    }

private slots:
    void init()
    {
        boxes.clear();
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        st = std::make_unique<Station>(dir->path());
        boxes.clear(); // the startup's "no reader library" message
    }

    void cleanup()
    {
        st.reset();
        dir.reset();
        MsgBox::setHandler({});
    }

    // --- tray icon ---

    void trayRightClickEnablesTheMenuItems_data()
    {
        QTest::addColumn<bool>("mainShowing");
        QTest::addColumn<bool>("recordsShowing");
        QTest::addColumn<QList<bool>>("enabled"); // N2 数据查询, N3 简洁模式, N1 关于, aaa1 退出

        QTest::newRow("everything hidden") << false << false << QList<bool>{true, true, true, true};
        QTest::newRow("main window showing") << true << false << QList<bool>{false, true, false, true};
        QTest::newRow("records window showing") << false << true << QList<bool>{false, false, false, true};
        QTest::newRow("both showing") << true << true << QList<bool>{false, false, false, true};
    }

    void trayRightClickEnablesTheMenuItems()
    {
        QFETCH(bool, mainShowing);
        QFETCH(bool, recordsShowing);
        QFETCH(QList<bool>, enabled);

        // Start from the opposite enabling, so that every item must be set.
        const QList<QAction *> items{form()->N2, form()->N3, form()->N1};
        for (int i = 0; i < items.size(); ++i)
            items[i]->setEnabled(!enabled[i]);
        if (mainShowing)
            showMain();
        if (recordsShowing)
            st->report->show();

        QCOMPARE(popMenu(0x0204), enabled);

        if (!mainShowing && !recordsShowing) {
            // Nothing follows the menu.
            QVERIFY(!form()->isVisible());
            QVERIFY(!pinned(form()));
        } else if (recordsShowing) {
            // As a left click: the records window and the main window end pinned, the main
            // window is not shown by it.
            QVERIFY(pinned(st->report.get()));
            QVERIFY(pinned(form()));
            QCOMPARE(form()->isVisible(), mainShowing);
        } else {
            QVERIFY(form()->isVisible());
            QVERIFY(pinned(form()));
        }
        QCOMPARE(form()->N3->text(), QStringLiteral("简洁模式"));
    }

    void trayMenuCommandRunsAfterTheMenuHandling()
    {
        // "退出" chosen while the main window shows: the left-click handling after the menu
        // must not bring the window back after the exit closed it.
        showMain();
        popMenu(0x0204, form()->aaa1);
        QVERIFY(form()->isVisible()); // the command has not run inside the menu
        QVERIFY(QTest::qWaitFor([this] { return !form()->isVisible(); }, 5000));
        QVERIFY(!form()->trayIcon->isVisible());
        QVERIFY(QFile::exists(ini()));
    }

    void trayMenuModeItemSwitchesTheMode()
    {
        showMain();
        popMenu(0x0204, form()->N3);
        QVERIFY(QTest::qWaitFor([this] { return form()->isSimpleMode(); }, 5000));
        QCOMPARE(form()->N3->text(), QStringLiteral("正常模式"));
    }

    void trayIgnoresOtherMouseMessages()
    {
        for (int message : {0x0200, 0x0202, 0x0203, 0x0205, 0x0207})
            form()->trayNotify(message);
        emit form()->trayIcon->activated(QSystemTrayIcon::MiddleClick);
        emit form()->trayIcon->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!form()->isVisible());
        QVERIFY(!pinned(form()));
    }

    void trayIconClicksReachTheHandler()
    {
        bool popped = false;
        when(
            this, [this] { return form()->Pop1->isVisible(); },
            [&] {
                popped = true;
                form()->Pop1->hide();
            });
        emit form()->trayIcon->activated(QSystemTrayIcon::Context);
        QVERIFY(popped);
        QVERIFY(!form()->isVisible());
        emit form()->trayIcon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(form()->isVisible());
        QVERIFY(pinned(form()));
    }

    void trayLeftClickFrontWindow_data()
    {
        QTest::addColumn<QString>("open"); // what is open besides the main window
        QTest::addColumn<QString>("front"); // the window expected in front
        QTest::addColumn<bool>("mainPinned");
        QTest::addColumn<bool>("recordsPinned");

        QTest::newRow("nothing") << "" << "main" << true << false;
        QTest::newRow("records window") << "records" << "records" << true << true;
        QTest::newRow("export file dialog") << "records,导出文件" << "导出文件" << false << false;
        QTest::newRow("backup dialog") << "records,数据库备份" << "数据库备份" << false << false;
        QTest::newRow("photo export before search") << "records,search,导出照片" << "导出照片" << false << false;
        QTest::newRow("search dialog") << "records,search" << "search" << false << false;
        QTest::newRow("backup viewer") << "records,bakSee" << "bakSee" << false << false;
        QTest::newRow("print dialog of the preview") << "records,preview5,打印" << "打印" << false << false;
        QTest::newRow("print dialog, no preview action") << "records,打印" << "records" << true << true;
        QTest::newRow("settings dialog") << "setup" << "setup" << false << false;
        QTest::newRow("settings and port dialogs") << "setup,comSet" << "comSet" << false << false;
    }

    void trayLeftClickFrontWindow()
    {
        QFETCH(QString, open);
        QFETCH(QString, front);
        QFETCH(bool, mainPinned);
        QFETCH(bool, recordsPinned);

        std::vector<std::unique_ptr<QWidget>> foreign;
        QMap<QString, QWidget *> named{{QStringLiteral("main"), form()},
                                       {QStringLiteral("records"), st->report.get()},
                                       {QStringLiteral("search"), st->search.get()},
                                       {QStringLiteral("bakSee"), st->bakSee.get()},
                                       {QStringLiteral("setup"), st->setup.get()},
                                       {QStringLiteral("comSet"), st->comSet}};
        form()->pin(form());
        for (const QString &part : open.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (part.startsWith(QLatin1String("preview"))) {
                st->report->setProperty("PreviewAction", part.mid(7).toInt());
            } else if (named.contains(part)) {
                named[part]->show();
            } else {
                auto dialog = std::make_unique<QDialog>(st->report.get());
                dialog->setWindowTitle(part);
                dialog->show();
                named[part] = dialog.get();
                foreign.push_back(std::move(dialog));
            }
        }
        QWidget *expected = named.value(front);
        QVERIFY(expected);
        // Something else is active before the click.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));

        form()->trayNotify(0x0201);

        QVERIFY2(QTest::qWaitFor([&] { return QApplication::activeWindow() == expected; }, 5000),
                 qPrintable(QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle()
                                                         : QStringLiteral("none")));
        QCOMPARE(pinned(form()), mainPinned);
        QCOMPARE(pinned(st->report.get()), recordsPinned);
        QCOMPARE(form()->isVisible(), front == QLatin1String("main"));
    }

    void trayLeftClickWithTheAboutBoxOpen_data()
    {
        QTest::addColumn<int>("ppi");
        QTest::addColumn<QSize>("size");
        QTest::newRow("96") << 96 << QSize(414, 278);
        QTest::newRow("120") << 120 << QSize(492, 322);
    }

    void trayLeftClickWithTheAboutBoxOpen()
    {
        QFETCH(int, ppi);
        QFETCH(QSize, size);
        form()->ScreenPPI = ppi;
        QPointer<QWidget> about;
        QList<bool> enabled;
        bool stillOpen = false;
        int hides = -1;
        QPoint placedAt;
        QSize placedSize;
        when(
            this, [] { return windowCalled(QStringLiteral("关于Zelvan")) != nullptr; },
            [&] {
                about = windowCalled(QStringLiteral("关于Zelvan"));
                auto *counter = new HideCounter(about);
                enabled = popMenu(0x0204);
                hides = counter->hides;
                placedAt = about->pos();
                placedSize = about->size();
                stillOpen = about->isVisible();
                qobject_cast<QDialog *>(about.data())->accept();
            });
        form()->N1Click(); // modal until accepted above

        QCOMPARE(enabled, (QList<bool>{false, false, false, true}));
        QVERIFY(stillOpen);
        QCOMPARE(hides, 0); // pinning does not hide the modal box, which would end its loop
        QCOMPARE(placedAt, QPoint(100, 100));
        QCOMPARE(placedSize, size);
        QVERIFY(pinned(form()));
        QVERIFY(!form()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return about.isNull(); }, 5000)); // freed when closed
    }

    // --- about box ---

    void aboutBoxScrollsItsText()
    {
        AboutBox box;
        QCOMPARE(box.windowTitle(), QStringLiteral("关于Zelvan"));
        QVERIFY(box.OKButton->isDefault());
        QCOMPARE(box.OKButton->text(), QStringLiteral("确  定"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.Scrolling);
        QVERIFY(box.Timer1->isActive());
        QCOMPARE(box.Timer1->interval(), 50);
        QCOMPARE(box.Comments->y(), box.Panel1->height()); // starts below the panel

        const int y = box.Comments->y();
        box.Timer1Timer();
        box.Timer1Timer();
        QCOMPARE(box.Comments->y(), y - 2);

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(box.Comments, &enter);
        QVERIFY(!box.Scrolling);
        box.Timer1Timer();
        QCOMPARE(box.Comments->y(), y - 2);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(box.Comments, &leave);
        QVERIFY(box.Scrolling);

        // Past minus its width minus 30 the text starts again from the bottom.
        const int limit = -box.Comments->width() - 30;
        box.Comments->move(box.Comments->x(), limit + 1);
        box.Timer1Timer();
        QCOMPARE(box.Comments->y(), limit);
        box.Timer1Timer();
        QCOMPARE(box.Comments->y(), box.Panel1->height());

        // And it really moves on its own.
        box.Comments->move(box.Comments->x(), 0);
        QVERIFY(QTest::qWaitFor([&] { return box.Comments->y() < -3; }, 5000));
    }

    // --- window modes ---

    void modeSwitchSizesAndPlaces_data()
    {
        QTest::addColumn<int>("ppi");
        QTest::newRow("96") << 96;
        QTest::newRow("120") << 120;
    }

    void modeSwitchSizesAndPlaces()
    {
        QFETCH(int, ppi);
        const auto s = [ppi](int n) { return ppi * n / 96; };
        MainWindow *f = form();
        f->ScreenPPI = ppi;
        showMain();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto centred = [&](QWidget *w) {
            const QPoint p = w->frameGeometry().topLeft() - screen.topLeft();
            const int dx = screen.width() - w->frameGeometry().width(), dy = screen.height() - w->frameGeometry().height();
            return p == QPoint(dx >= 0 ? dx / 2 : -((1 - dx) / 2), dy >= 0 ? dy / 2 : -((1 - dy) / 2));
        };

        // To simple mode.
        f->Image1->setPicture(Artwork::smallPicture(102, 126));
        QTest::mouseDClick(f->Image1, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(f->size(), QSize(s(415), s(306)));
        QVERIFY(f->isSimpleMode());
        QVERIFY(f->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(f->N3->text(), QStringLiteral("正常模式"));
        QCOMPARE(f->Image2->pos(), QPoint(0, 0));
        QCOMPARE(f->esName->pos(), QPoint(s(88), s(28)));
        QCOMPARE(f->S[0]->pos(), QPoint(s(88), s(28)));
        QCOMPARE(f->esBirth->pos(), QPoint(s(88), s(97)));
        QCOMPARE(f->Label26->pos(), QPoint(s(33), s(230)));
        QCOMPARE(f->S[9]->pos(), QPoint(s(52), s(284)));
        QCOMPARE(f->esNewAddr->pos(), QPoint(s(52), s(282)));
        QCOMPARE(f->Image1->pos(), QPoint(s(293), s(45)));
        for (QWidget *w : std::initializer_list<QWidget *>{f->Label15, f->Label16, f->Label17, f->Image4})
            QVERIFY(w->isHidden());
        QVERIFY(pinned(f));
        QVERIFY(centred(f));
        QCOMPARE(f->Image3->geometry(), f->rect()); // the background fills the window

        // Back to normal mode, by the card face.
        QTest::mouseDClick(f->Image2, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(f->size(), QSize(s(800), s(600)));
        QVERIFY(!f->isSimpleMode());
        QVERIFY(!f->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(f->N3->text(), QStringLiteral("简洁模式"));
        const QPoint card(s(289), s(160));
        QCOMPARE(f->Image2->pos(), card);
        QCOMPARE(f->esName->pos(), card + QPoint(s(88), s(28)));
        QCOMPARE(f->esBirth->pos(), card + QPoint(s(89), s(97)));
        QCOMPARE(f->Label26->pos(), card + QPoint(s(32), s(230)));
        QCOMPARE(f->Label3->pos(), card + QPoint(0, s(266)));
        QCOMPARE(f->esID->pos(), card + QPoint(s(152), s(204)));
        QCOMPARE(f->S[8]->pos(), card + QPoint(s(342), s(284)));
        QCOMPARE(f->esEnd->pos(), card + QPoint(s(342), s(282)));
        for (QWidget *w : std::initializer_list<QWidget *>{f->Label15, f->Label16, f->Label17, f->Image4})
            QVERIFY(!w->isHidden());
        QVERIFY(pinned(f));
        QVERIFY(centred(f));
        QCOMPARE(f->Image3->geometry(), f->rect());
        // Controls outside the card keep their design places.
        QCOMPARE(f->SpeedButton4->pos(), QPoint(657, 510));
    }

    void dragByThePhotoOnlyInSimpleMode()
    {
        MainWindow *f = form();
        showMain();
        const auto drag = [f](QPoint by) {
            const QPoint local(50, 60);
            const QPoint global = f->Image1->mapToGlobal(local);
            QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(f->Image1, &press);
            QMouseEvent move(QEvent::MouseMove, local + by, global + by, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(f->Image1, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, local + by, global + by, Qt::LeftButton, {}, {});
            QApplication::sendEvent(f->Image1, &release);
        };
        const QPoint before = f->pos();
        drag(QPoint(30, 20));
        QCOMPARE(f->pos(), before);

        f->Image2DblClick();
        QVERIFY(f->isSimpleMode());
        QVERIFY(pinned(f));
        const QPoint simple = f->pos();
        drag(QPoint(30, 20));
        QCOMPARE(f->pos(), simple + QPoint(30, 20));
        QVERIFY(f->isSimpleMode());
        QVERIFY(!pinned(f)); // as dragging by a title bar
    }

    void movedByTheWindowManagerUnpins()
    {
        MainWindow *f = form();
        showMain();
        f->Image2DblClick();
        f->Image2DblClick();
        QTest::qWait(1200); // past the adjustments that follow the program's own placing
        QVERIFY(pinned(f));
        // The title bar dragged: the window system moves the window.
        f->windowHandle()->setPosition(f->windowHandle()->position() + QPoint(40, 30));
        QVERIFY(QTest::qWaitFor([f] { return !pinned(f); }, 5000));
    }

    // --- system commands ---

    void closeAndMinimiseWithATray()
    {
        MainWindow *f = form();
        f->TrayAvailable = true;
        showMain();
        f->close();
        QVERIFY(!f->isVisible());
        QVERIFY(f->trayIcon->isVisible());

        f->trayNotify(0x0201);
        QVERIFY(f->isVisible());
        QVERIFY(pinned(f));

        f->showMinimized();
        QVERIFY(QTest::qWaitFor([f] { return !f->isVisible(); }, 5000));
        f->trayNotify(0x0201);
        QVERIFY(f->isVisible());
        QVERIFY(!f->isMinimized());
        QCOMPARE(f->size(), QSize(792, 573)); // showing again is no restore
    }

    void closeAndMinimiseWithoutATray()
    {
        MainWindow *f = form();
        f->TrayAvailable = false;
        showMain();
        f->close();
        QVERIFY(f->isVisible());
        QVERIFY(f->isMinimized());
        // Restoring gives 800 × 600.
        f->setWindowState(Qt::WindowNoState);
        QCOMPARE(f->size(), QSize(800, 600));
    }

    void restoreInSimpleModeKeepsTheStyle()
    {
        MainWindow *f = form();
        f->TrayAvailable = false;
        showMain();
        f->Image2DblClick();
        QVERIFY(f->isSimpleMode());
        f->showMinimized();
        f->setWindowState(Qt::WindowNoState);
        QCOMPARE(f->size(), QSize(800, 600));
        QVERIFY(f->windowFlags().testFlag(Qt::FramelessWindowHint));
        // Not the simple width: the next switch goes to simple mode again.
        f->Image2DblClick();
        QVERIFY(f->isSimpleMode());
    }

    void enterInACardField_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("after");
        QTest::newRow("auto-hide on, tray") << true << true << "hidden";
        QTest::newRow("auto-hide on, no tray") << true << false << "minimised";
        QTest::newRow("auto-hide off") << false << true << "shown";
    }

    void enterInACardField()
    {
        QFETCH(bool, autoHide);
        QFETCH(bool, tray);
        QFETCH(QString, after);
        MainWindow *f = form();
        f->TrayAvailable = tray;
        f->FillProfile.bAutoHide = autoHide;
        showMain();
        QTest::keyClick(f->esID, Qt::Key_A);
        QVERIFY(f->isVisible());
        QTest::keyClick(f->esAddr, Qt::Key_Return);
        if (after == QLatin1String("hidden"))
            QVERIFY(!f->isVisible());
        else if (after == QLatin1String("minimised"))
            QVERIFY(f->isVisible() && f->isMinimized());
        else
            QVERIFY(f->isVisible() && !f->isMinimized());
    }

    // --- buttons ---

    void backgroundClickAndRecordsButtonUnpin()
    {
        MainWindow *f = form();
        showMain();
        f->pin(f);
        QTest::mouseClick(f->Image3, Qt::LeftButton, {}, QPoint(20, 300));
        QVERIFY(!pinned(f));

        f->pin(f);
        QTest::mouseClick(f->SpeedButton6, Qt::LeftButton);
        QVERIFY(!pinned(f));
        QVERIFY(st->report->isVisible());
        QVERIFY(st->report->isMaximized());

        // The tray's left button pins both and leaves the records window maximised.
        f->trayNotify(0x0201);
        QVERIFY(pinned(st->report.get()));
        QVERIFY(pinned(f));
        QVERIFY(st->report->isMaximized());
    }

    void managementInformationSwitch()
    {
        MainWindow *f = form();
        showMain();
        const QList<QWidget *> fields{f->Label12, f->Label4, f->Label6, f->Label11, f->esCardGL, f->esCardSN, f->esCardDN};
        f->S[10]->show(); // capture mode shows the markers
        f->S[11]->show();
        QTest::mouseClick(f->SpeedButton5, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(f->MngInfoMode);
        for (QWidget *w : fields)
            QVERIFY(w->isVisible());
        QVERIFY(f->S[10]->isVisible());
        QVERIFY(!f->S[12]->isVisible()); // markers stay as they are

        f->SpeedButton5Click();
        QVERIFY(!f->MngInfoMode);
        for (QWidget *w : fields)
            QVERIFY(!w->isVisible());
        for (int i = 10; i < 13; ++i)
            QVERIFY(!f->S[i]->isVisible());
        f->SpeedButton5Click();
        for (int i = 10; i < 13; ++i)
            QVERIFY(!f->S[i]->isVisible()); // not brought back
    }

    // --- exit ---

    void exitSavesClosesAndEnds()
    {
        MainWindow *f = form();
        showMain();
        st->report->show();
        st->setup->show(); // delays still being edited count
        st->setup->esHideTime->setText(QString());
        st->setup->esClear->setText(QStringLiteral("7"));
        f->FillProfile.MaxRecord = 4321;
        f->SpeedButton4Click();

        QVERIFY(boxes.isEmpty());
        QCOMPARE(iniValue(QStringLiteral("AutoHide/nAutoHideTime")).toInt(), 5);
        QCOMPARE(iniValue(QStringLiteral("AutoClear/nAutoClearTime")).toInt(), 7);
        QVERIFY(!f->trayIcon->isVisible());
        QVERIFY(!st->report->isVisible());
        QVERIFY(!f->isVisible());
    }

    void exitStopsWhenTheProfileCannotBeSaved()
    {
        MainWindow *f = form();
        showMain();
        st->report->show();
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("FillInfo.ini"))); // refuses every write
        f->SpeedButton4Click();

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].flags, int(MsgBox::IconError));
        QVERIFY(boxes[0].text.contains(QStringLiteral("FillInfo.ini")));
        QVERIFY(f->trayIcon->isVisible());
        QVERIFY(st->report->isVisible());
        QVERIFY(f->isVisible());
        f->close(); // and the close box still only hides or minimises
        QVERIFY(!f->isVisible() || f->isMinimized());
    }

    // --- settings dialog ---

    void settingsDialogReachesTheCycle()
    {
        MainWindow *f = form();
        showMain();
        f->FillProfile.bAutoHide = true;
        f->FillProfile.nAutoHideTime = 9;
        f->FillProfile.nAutoClearTime = 15;
        f->cycle.AutoHideArmed = true;
        f->cycle.HideSeconds = 1;
        f->SaveRawData = true;
        bool armedWhileOpen = true;
        int hideWhileOpen = 0;
        bool portButton = true;
        int clearAfterLeaving = -1;
        when(
            this, [this] { return st->setup->isVisible(); },
            [&] {
                SettingsDialog *d = st->setup.get();
                armedWhileOpen = form()->cycle.AutoHideArmed;
                hideWhileOpen = form()->cycle.HideSeconds;
                portButton = d->SpeedButton8->isVisible();
                QApplication::setActiveWindow(d);
                // A clear delay of 0 is corrected when the field is left.
                d->esClear->setFocus();
                d->esClear->setText(QStringLiteral("0"));
                d->esHideTime->setFocus();
                clearAfterLeaving = form()->cycle.ClearSeconds;
                // The hidden switch and the raw-data box.
                d->SpeedButton5Click();
                d->CheckBox1->setChecked(false);
                d->esHideTime->setText(QStringLiteral("x"));
                d->close();
            });
        f->SpeedButton10Click();

        QVERIFY(!armedWhileOpen); // the pending hide was dropped on opening
        QCOMPARE(hideWhileOpen, 9);
        QVERIFY(!portButton); // no reader port
        QVERIFY(boxes.contains(Shown{QStringLiteral("自动清除时间不能为零，请重新设置或者使用默认值！"),
                                     QStringLiteral("提示信息"), 0}));
        QCOMPARE(clearAfterLeaving, 0); // the typed number reaches the countdown
        QCOMPARE(f->cycle.ClearSeconds, 15); // and the corrected field's on closing
        QCOMPARE(f->FillProfile.nAutoClearTime, 15);
        QCOMPARE(f->FillProfile.nAutoHideTime, 5); // corrected on closing
        QVERIFY(!f->SaveRawData);
        QCOMPARE(iniValue(QStringLiteral("COMM/bSaveSrv")).toInt(), 0);
    }

    void settingsDialogPictures_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("defaultLogo"); // "logoPic.bmp" exists beside the program
        QTest::newRow("OK, no default logo") << true << false;
        QTest::newRow("OK, default logo") << true << true;
        QTest::newRow("closed") << false << true;
    }

    void settingsDialogPictures()
    {
        QFETCH(bool, accept);
        QFETCH(bool, defaultLogo);
        MainWindow *f = form();
        showMain();
        QImage chosen(64, 48, QImage::Format_RGB32);
        chosen.fill(QColor(10, 200, 30));
        const QString chosenPath = dir->filePath(QStringLiteral("mine.png"));
        QVERIFY(chosen.save(chosenPath));
        QImage logo(20, 20, QImage::Format_RGB32);
        logo.fill(QColor(200, 0, 0));
        if (defaultLogo)
            QVERIFY(logo.save(dir->filePath(QStringLiteral("logoPic.bmp")), "BMP"));
        // A logo chosen earlier, shown now.
        QImage earlier(30, 30, QImage::Format_RGB32);
        earlier.fill(Qt::blue);
        f->Image4->setPicture(earlier);
        const QImage backgroundBefore = f->Image3->picture();

        when(
            this, [this] { return st->setup->isVisible(); },
            [&] {
                st->setup->bkPic->setText(chosenPath);
                st->setup->LogoPic->clear();
                if (accept)
                    st->setup->OKbtn->click();
                else
                    st->setup->close();
            });
        f->SpeedButton10Click();

        if (!accept) {
            QCOMPARE(f->Image3->picture(), backgroundBefore);
            QCOMPARE(f->Image4->picture(), earlier);
            QVERIFY(!iniValue(QStringLiteral("BackGround/bkPic")).isValid());
            return;
        }
        QCOMPARE(f->Image3->picture().size(), chosen.size());
        QCOMPARE(f->Image3->picture().pixelColor(5, 5), chosen.pixelColor(5, 5));
        QCOMPARE(iniValue(QStringLiteral("BackGround/bkPic")).toString(), chosenPath);
        QCOMPARE(iniValue(QStringLiteral("BackGround/LogoPic")).toString(), QString());
        if (defaultLogo)
            QCOMPARE(f->Image4->picture().pixelColor(5, 5), logo.pixelColor(5, 5));
        else
            QCOMPARE(f->Image4->picture(), Artwork::logo()); // the design picture, no message
        QVERIFY(boxes.isEmpty());
    }

    void baudChangeNeedsAReader()
    {
        MainWindow *f = form();
        QVERIFY(!f->reader().state().ReaderConnected);
        f->SpeedButton8Click();
        QCOMPARE(boxes, (QList<Shown>{{QStringLiteral("请先连接验证机具机具"), QStringLiteral("提示信息"), 0x30}}));
        QVERIFY(!f->Timer1->isActive());
    }
};

QTEST_MAIN(TestBehaviour)
#include "tst_behaviour.moc"
