// The main window as a window: tray icon, front-most handling, modes, exit, about box,
// the hidden switch, Enter, the background, and the settings dialog's wiring. No reader.
#include "BehaviourFixture.h"

#include "AboutBox.h"
#include "Artwork.h"
#include "FillProfile.h"
#include "ImageBox.h"
#include "ReaderConnection.h"
#include "RecordsWindow.h"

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

// Drives the main window of a StationUnderTest through tray clicks, mode switches, exit, the about
// box and the settings dialog, and records each message box instead of showing it. init builds a
// fresh station in a new temporary directory for every test function, and cleanup tears it down in
// the reverse order, so state such as the INI file or the pinning never carries over from one test
// to the next.
class TestBehaviour : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Built in init on the temporary directory and reset in cleanup before m_dir, so the station
    // is gone before the directory under it is removed.
    std::unique_ptr<StationUnderTest> m_station;
    // Each message box raised during a test, in order. The handler installed in init appends here
    // and answers OK, so no box waits for a user and tests can compare the list afterwards.
    QList<Shown> m_boxes;

    MainWindow *mainWindow() const { return m_station->mainWindow(); }
    RecordsWindow *records() const { return m_station->records(); }
    SettingsDialog *settings() const { return m_station->settings(); }
    template <typename T>
    T *control(const QString &name) const { return named<T>(mainWindow(), name); }
    QAction *action(const QString &name) const { return named<QAction>(mainWindow(), name); }
    // The tray menu is found among the main window's children, so it can be read and hidden
    // whether or not a tray icon is available.
    QMenu *trayMenu() const { return control<QMenu>(QStringLiteral("trayMenu")); }
    // The fill marker numbered `number`, 1 to 13.
    QLabel *fillMarker(int number) const { return control<QLabel>(QStringLiteral("fillMarker%1").arg(number)); }
    // The profile path lies inside the temporary directory handed to the station, so tests read
    // back exactly what the program wrote there.
    QString ini() const { return m_dir->filePath(QStringLiteral("FillInfo.ini")); }

    void showMain()
    {
        mainWindow()->show();
        // Later pinning, placing and front-window checks rely on the window being mapped on
        // screen, so the helper fails the test early if it never gets exposed.
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    }

    // The enabling of the tray menu while it is open; the menu then closes without a choice,
    // or with `choose` triggered.
    QList<bool> popMenu(Qt::MouseButton button, QAction *choose = nullptr)
    {
        QList<bool> enabled;
        bool popped = false;
        // The readings are taken inside the callback because the enabling only holds while the
        // menu is open; by the time onTrayClick returns the menu is hidden again.
        when(
            this, [this] { return trayMenu()->isVisible(); },
            [&] {
                popped = true;
                // The order of the readings, records, mode, about and exit, is the order of the
                // enabled column in the data tables and of the expected lists below.
                for (const char *name : {"recordsAction", "modeAction", "aboutAction", "exitAction"})
                    enabled << action(QLatin1String(name))->isEnabled();
                if (choose)
                    choose->trigger();
                // Hiding the menu closes it without any choice other than `choose`, as a click
                // elsewhere would.
                trayMenu()->hide();
            });
        mainWindow()->onTrayClick(button);
        // An empty list means the menu never opened, and it compares unequal to every four-entry
        // expectation, so such a case fails the comparison.
        if (!popped)
            return {};
        return enabled;
    }

    QVariant iniValue(const QString &key)
    {
        // A new QSettings on each call reads the file as it stands on disk now, after exitStation
        // or the settings dialog has written it.
        QSettings s(ini(), QSettings::IniFormat);
        return s.value(key);
    }

private slots:
    void init()
    {
        m_boxes.clear();
        // The handler is set before the station is built so that startup messages are also
        // captured rather than shown on screen.
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            m_boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_station = std::make_unique<StationUnderTest>(m_dir->path());
        m_boxes.clear(); // the startup's "no reader library" message
    }

    void cleanup()
    {
        // Reverse of init: station first, then its directory, then the default message handler
        // back.
        m_station.reset();
        m_dir.reset();
        MsgBox::setHandler({});
    }

    // --- tray icon ---

    void trayRightClickEnablesTheMenuItems_data()
    {
        QTest::addColumn<bool>("mainShowing");
        QTest::addColumn<bool>("recordsShowing");
        QTest::addColumn<QList<bool>>("enabled"); // 数据查询, 简洁模式, 关于, 退出

        // With nothing showing every item is enabled. Any showing window disables records and
        // about, and a showing records window also disables the mode item; exit stays enabled in
        // every row.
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
        const QList<QAction *> items{action(QStringLiteral("recordsAction")), action(QStringLiteral("modeAction")),
                                     action(QStringLiteral("aboutAction"))};
        // Only the first three items are pre-set, each to the opposite of its expected value. For
        // the row "main window showing" this sets records on, mode off and about on, each of which
        // the right-click handling must flip.
        for (int i = 0; i < items.size(); ++i)
            items[i]->setEnabled(!enabled[i]);
        if (mainShowing)
            showMain();
        if (recordsShowing)
            records()->show();

        // A right click reads the enabling while the menu is open and then hides it with no choice
        // made.
        QCOMPARE(popMenu(Qt::RightButton), enabled);

        if (!mainShowing && !recordsShowing) {
            // Nothing follows the menu.
            QVERIFY(!mainWindow()->isVisible());
            QVERIFY(!pinned(mainWindow()));
        } else if (recordsShowing) {
            // As a left click: the records window and the main window end pinned, the main
            // window is not shown by it.
            QVERIFY(pinned(records()));
            QVERIFY(pinned(mainWindow()));
            QCOMPARE(mainWindow()->isVisible(), mainShowing);
        } else {
            QVERIFY(mainWindow()->isVisible());
            QVERIFY(pinned(mainWindow()));
        }
        // The right click never switches the mode, so the mode action still shows the text it has
        // in normal mode.
        QCOMPARE(action(QStringLiteral("modeAction"))->text(), QStringLiteral("简洁模式"));
    }

    void trayMenuCommandRunsAfterTheMenuHandling()
    {
        // "退出" chosen while the main window shows: the left-click handling after the menu
        // must not bring the window back after the exit closed it.
        showMain();
        // The exit is chosen inside the menu, but the check below shows it does not run until the
        // menu handling has finished.
        popMenu(Qt::RightButton, action(QStringLiteral("exitAction")));
        QVERIFY(mainWindow()->isVisible()); // the command has not run inside the menu
        // The exit only runs once the event loop resumes after the menu, so the test polls for up
        // to five seconds for the window to go.
        QVERIFY(QTest::qWaitFor([this] { return !mainWindow()->isVisible(); }, 5000));
        QVERIFY(!mainWindow()->trayIcon()->isVisible());
        // Exiting writes the profile, so the INI file now exists in the temporary directory.
        QVERIFY(QFile::exists(ini()));
    }

    // Without a notification area a right click on the window opens the tray menu, as the
    // tray icon would; with one, the window has no menu of its own.
    void windowRightClickOpensTheTrayMenuWithoutATray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no notification area") << false;
        QTest::newRow("notification area") << true;
    }
    void windowRightClickOpensTheTrayMenuWithoutATray()
    {
        QFETCH(bool, tray);
        showMain();
        // Tray availability is set after showing, so the context-menu handling sees this value at
        // the time of the event.
        mainWindow()->setTrayAvailable(tray);
        bool popped = false;
        QList<bool> enabled;
        QObject watching; // the watch ends with this test, whether the menu opened or not
        when(
            &watching, [this] { return trayMenu()->isVisible(); },
            [&] {
                popped = true;
                for (const char *name : {"recordsAction", "modeAction", "aboutAction", "exitAction"})
                    enabled << action(QLatin1String(name))->isEnabled();
                trayMenu()->hide();
            });
        QWidget *background = mainWindow()->findChild<QWidget *>(QStringLiteral("background"));
        QVERIFY(background);
        // The same point gives both the local and the global position, so the context-menu event
        // is consistent with where the background really is on screen.
        const QPoint at(20, 300);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, background->mapToGlobal(at));
        QApplication::sendEvent(background, &event);
        // The menu opens exactly when no notification area is available.
        QCOMPARE(popped, !tray);
        if (!tray) {
            QCOMPARE(enabled, (QList<bool>{false, true, false, true})); // as for the tray icon's menu
            QVERIFY(mainWindow()->isVisible());
        }
    }

    void trayMenuModeItemSwitchesTheMode()
    {
        showMain();
        popMenu(Qt::RightButton, action(QStringLiteral("modeAction")));
        QVERIFY(QTest::qWaitFor([this] { return mainWindow()->isSimpleMode(); }, 5000));
        QCOMPARE(action(QStringLiteral("modeAction"))->text(), QStringLiteral("正常模式"));
    }

    void trayIgnoresOtherActivations()
    {
        // Unknown, middle and double clicks each reach the activation signal, and none of them
        // opens the menu, shows the window or pins it.
        for (auto reason : {QSystemTrayIcon::Unknown, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::DoubleClick})
            emit mainWindow()->trayIcon()->activated(reason);
        QVERIFY(!trayMenu()->isVisible());
        QVERIFY(!mainWindow()->isVisible());
        QVERIFY(!pinned(mainWindow()));
    }

    void trayIconClicksReachTheHandler()
    {
        bool popped = false;
        when(
            this, [this] { return trayMenu()->isVisible(); },
            [&] {
                popped = true;
                trayMenu()->hide();
            });
        // Context and Trigger are the reasons that map to the right and left clicks: the first
        // opens the menu only, the second shows and pins the main window.
        emit mainWindow()->trayIcon()->activated(QSystemTrayIcon::Context);
        QVERIFY(popped);
        QVERIFY(!mainWindow()->isVisible());
        emit mainWindow()->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(mainWindow()->isVisible());
        QVERIFY(pinned(mainWindow()));
    }

    void trayLeftClickFrontWindow_data()
    {
        QTest::addColumn<QString>("open"); // what is open besides the main window
        QTest::addColumn<QString>("front"); // the window expected in front
        QTest::addColumn<bool>("mainPinned");
        QTest::addColumn<bool>("recordsPinned");

        // Each `open` entry is a comma-separated list. Known names show the station's own windows,
        // a "preview" entry sets the records window's PreviewAction property, and any other name
        // becomes a plain dialog with that title, owned by the records window.
        QTest::newRow("nothing") << "" << "main" << true << false;
        QTest::newRow("records window") << "records" << "records" << true << true;
        QTest::newRow("export file dialog") << "records,导出文件" << "导出文件" << false << false;
        QTest::newRow("backup dialog") << "records,数据库备份" << "数据库备份" << false << false;
        QTest::newRow("photo export before search") << "records,search,导出照片" << "导出照片" << false << false;
        QTest::newRow("search dialog") << "records,search" << "search" << false << false;
        QTest::newRow("backup list") << "records,backup list" << "backup list" << false << false;
        // The print dialog comes to the front only when a preview action is set. Without it, the
        // next row shows the records window is brought forward instead, with both windows pinned.
        QTest::newRow("print dialog of the preview") << "records,preview5,打印" << "打印" << false << false;
        QTest::newRow("print dialog, no preview action") << "records,打印" << "records" << true << true;
        QTest::newRow("settings dialog") << "settings" << "settings" << false << false;
        QTest::newRow("settings and port dialogs") << "settings,baud rate" << "baud rate" << false << false;
    }

    void trayLeftClickFrontWindow()
    {
        QFETCH(QString, open);
        QFETCH(QString, front);
        QFETCH(bool, mainPinned);
        QFETCH(bool, recordsPinned);

        // Holds the plain dialogs made below, so they are destroyed when the test ends.
        std::vector<std::unique_ptr<QWidget>> foreign;
        QMap<QString, QWidget *> windows{{QStringLiteral("main"), mainWindow()},
                                         {QStringLiteral("records"), records()},
                                         {QStringLiteral("search"), m_station->search()},
                                         {QStringLiteral("backup list"), m_station->backupList()},
                                         {QStringLiteral("settings"), settings()},
                                         {QStringLiteral("baud rate"), m_station->baudRate()}};
        // The main window starts pinned so that the dialog cases show the click clears that pin
        // when some other window must come to the front.
        mainWindow()->pin(mainWindow());
        for (const QString &part : open.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (part.startsWith(QLatin1String("preview"))) {
                // mid(7) skips the seven letters of "preview", so "preview5" sets PreviewAction to
                // 5.
                records()->setProperty("PreviewAction", part.mid(7).toInt());
            } else if (windows.contains(part)) {
                windows[part]->show();
            } else {
                auto dialog = std::make_unique<QDialog>(records());
                dialog->setWindowTitle(part);
                dialog->show();
                windows[part] = dialog.get();
                foreign.push_back(std::move(dialog));
            }
        }
        QWidget *expected = windows.value(front);
        QVERIFY(expected);
        // Something else is active before the click.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));

        mainWindow()->onTrayClick(Qt::LeftButton);

        // On failure the message gives the title of whichever window is active, or "none".
        QVERIFY2(QTest::qWaitFor([&] { return QApplication::activeWindow() == expected; }, 5000),
                 qPrintable(QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle()
                                                         : QStringLiteral("none")));
        QCOMPARE(pinned(mainWindow()), mainPinned);
        QCOMPARE(pinned(records()), recordsPinned);
        // The main window becomes visible only in the row where it is itself the expected front
        // window.
        QCOMPARE(mainWindow()->isVisible(), front == QLatin1String("main"));
    }

    void trayLeftClickWithTheAboutBoxOpen_data()
    {
        QTest::addColumn<int>("ppi");
        QTest::addColumn<QSize>("size");
        // Expected sizes of the about box at two screen densities; the density is given to the
        // main window before the box opens.
        QTest::newRow("96") << 96 << QSize(414, 278);
        QTest::newRow("120") << 120 << QSize(492, 322);
    }

    void trayLeftClickWithTheAboutBoxOpen()
    {
        QFETCH(int, ppi);
        QFETCH(QSize, size);
        mainWindow()->setScreenPpi(ppi);
        QPointer<QWidget> about;
        QList<bool> enabled;
        bool stillOpen = false;
        // Starts at -1 so the later comparison with 0 also proves the counter was read inside the
        // callback.
        int hides = -1;
        QPoint placedAt;
        QSize placedSize;
        when(
            this, [] { return windowCalled(QStringLiteral("关于Zelvan")) != nullptr; },
            [&] {
                about = windowCalled(QStringLiteral("关于Zelvan"));
                // The counter is parented to the box; its hides field is read once the tray menu
                // round is over.
                auto *counter = new HideCounter(about);
                enabled = popMenu(Qt::RightButton);
                hides = counter->hides;
                placedAt = about->pos();
                placedSize = about->size();
                stillOpen = about->isVisible();
                // Accepting ends the modal loop started by showAbout, which then returns to the
                // checks below.
                qobject_cast<QDialog *>(about.data())->accept();
            });
        mainWindow()->showAbout(); // modal until accepted above

        QCOMPARE(enabled, (QList<bool>{false, false, false, true}));
        QVERIFY(stillOpen);
        QCOMPARE(hides, 0); // pinning does not hide the modal box, which would end its loop
        // The box stays at (100, 100) after the tray clicks, at either density.
        QCOMPARE(placedAt, QPoint(100, 100));
        QCOMPARE(placedSize, size);
        QVERIFY(pinned(mainWindow()));
        // With the about box open, the left-click handling pins the main window but does not show
        // it.
        QVERIFY(!mainWindow()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return about.isNull(); }, 5000)); // freed when closed
    }

    // --- about box ---

    void aboutBoxScrollsItsText()
    {
        AboutBox box;
        auto *ok = named<QPushButton>(&box, QStringLiteral("okButton"));
        auto *panel = named<QFrame>(&box, QStringLiteral("descriptionPanel"));
        auto *text = named<QLabel>(&box, QStringLiteral("descriptionText"));
        auto *timer = named<QTimer>(&box, QStringLiteral("scrollTimer"));
        QCOMPARE(box.windowTitle(), QStringLiteral("关于Zelvan"));
        QVERIFY(ok->isDefault());
        QCOMPARE(ok->text(), QStringLiteral("确  定"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Showing the box starts the scroll at once, driven by a 50 ms timer.
        QVERIFY(box.isScrolling());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 50);
        QCOMPARE(text->y(), panel->height()); // starts below the panel

        const int y = text->y();
        // Two steps move the text up by two pixels, one pixel per step.
        box.scrollText();
        box.scrollText();
        QCOMPARE(text->y(), y - 2);

        // Enter on the text stops the scroll, and a scroll step then leaves the position alone;
        // Leave starts it again.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(text, &enter);
        QVERIFY(!box.isScrolling());
        box.scrollText();
        QCOMPARE(text->y(), y - 2);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(text, &leave);
        QVERIFY(box.isScrolling());

        // Past minus its width minus 30 the text starts again from the bottom.
        const int limit = -text->width() - 30;
        text->move(text->x(), limit + 1);
        box.scrollText();
        QCOMPARE(text->y(), limit);
        box.scrollText();
        QCOMPARE(text->y(), panel->height());

        // And it really moves on its own.
        text->move(text->x(), 0);
        // From y = 0, getting below -3 takes at least four timer steps, which shows the timer
        // moves the text without direct calls.
        QVERIFY(QTest::qWaitFor([&] { return text->y() < -3; }, 5000));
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
        // Scales a design value by ppi / 96 with integer division: at 120 ppi, 415 becomes 518 and
        // 306 becomes 382.
        const auto s = [ppi](int n) { return ppi * n / 96; };
        MainWindow *mw = mainWindow();
        mw->setScreenPpi(ppi);
        showMain();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto centred = [&](QWidget *w) {
            const QPoint p = w->frameGeometry().topLeft() - screen.topLeft();
            const int dx = screen.width() - w->frameGeometry().width(), dy = screen.height() - w->frameGeometry().height();
            // The expected offset rounds away from zero when the window is larger than the screen:
            // dx = -5 gives -((1 + 5) / 2) = -3.
            return p == QPoint(dx >= 0 ? dx / 2 : -((1 - dx) / 2), dy >= 0 ? dy / 2 : -((1 - dy) / 2));
        };
        auto *photoView = control<ImageBox>(QStringLiteral("photoView"));
        auto *cardFace = control<ImageBox>(QStringLiteral("cardFace"));
        auto *background = control<ImageBox>(QStringLiteral("background"));
        auto *nameField = control<QLineEdit>(QStringLiteral("nameField"));
        auto *birthField = control<QLineEdit>(QStringLiteral("birthField"));
        auto *regionCaption = control<QLabel>(QStringLiteral("regionCaption"));
        const QList<QWidget *> titles{control<QLabel>(QStringLiteral("countryTitle")),
                                      control<QLabel>(QStringLiteral("cardTitle")),
                                      control<QLabel>(QStringLiteral("systemTitle")),
                                      control<ImageBox>(QStringLiteral("logoView"))};

        // To simple mode.
        photoView->setPicture(Artwork::smallPicture(102, 126));
        // A double click on the photo switches to simple mode, and a double click on the card
        // face, further down, switches back.
        QTest::mouseDClick(photoView, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(mw->size(), QSize(s(415), s(306)));
        QVERIFY(mw->isSimpleMode());
        QVERIFY(mw->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(action(QStringLiteral("modeAction"))->text(), QStringLiteral("正常模式"));
        // In simple mode the card face sits at the window origin and the fields lie at scaled
        // offsets from it, such as the name field at (88, 28).
        QCOMPARE(cardFace->pos(), QPoint(0, 0));
        QCOMPARE(nameField->pos(), QPoint(s(88), s(28)));
        QCOMPARE(fillMarker(1)->pos(), QPoint(s(88), s(28)));
        QCOMPARE(birthField->pos(), QPoint(s(88), s(97)));
        QCOMPARE(regionCaption->pos(), QPoint(s(33), s(230)));
        QCOMPARE(fillMarker(10)->pos(), QPoint(s(52), s(284)));
        // In simple mode the new-address field lies two pixels above marker 10 when unscaled, at
        // (52, 282) against (52, 284).
        QCOMPARE(control<QPlainTextEdit>(QStringLiteral("newAddressField"))->pos(), QPoint(s(52), s(282)));
        QCOMPARE(photoView->pos(), QPoint(s(293), s(45)));
        for (QWidget *w : titles)
            QVERIFY(w->isHidden());
        QVERIFY(pinned(mw));
        QVERIFY(centred(mw));
        // The background is resized on every switch so that it covers the whole client area.
        QCOMPARE(background->geometry(), mw->rect()); // the background fills the window

        // Back to normal mode, by the card face.
        QTest::mouseDClick(cardFace, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(mw->size(), QSize(s(800), s(600)));
        QVERIFY(!mw->isSimpleMode());
        QVERIFY(!mw->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(action(QStringLiteral("modeAction"))->text(), QStringLiteral("简洁模式"));
        // In normal mode the card sits at the scaled (289, 160) and the fields keep their offsets
        // from it, with small changes from simple mode: the birth field at 89 instead of 88.
        const QPoint card(s(289), s(160));
        QCOMPARE(cardFace->pos(), card);
        QCOMPARE(nameField->pos(), card + QPoint(s(88), s(28)));
        QCOMPARE(birthField->pos(), card + QPoint(s(89), s(97)));
        QCOMPARE(regionCaption->pos(), card + QPoint(s(32), s(230)));
        QCOMPARE(control<QLabel>(QStringLiteral("issuerCaption"))->pos(), card + QPoint(0, s(266)));
        QCOMPARE(control<QLineEdit>(QStringLiteral("idNumberField"))->pos(), card + QPoint(s(152), s(204)));
        QCOMPARE(fillMarker(9)->pos(), card + QPoint(s(342), s(284)));
        QCOMPARE(control<QLineEdit>(QStringLiteral("validToField"))->pos(), card + QPoint(s(342), s(282)));
        for (QWidget *w : titles)
            QVERIFY(!w->isHidden());
        QVERIFY(pinned(mw));
        QVERIFY(centred(mw));
        QCOMPARE(background->geometry(), mw->rect());
        // Controls outside the card keep their design places.
        QCOMPARE(control<QToolButton>(QStringLiteral("exitButton"))->pos(), QPoint(657, 510));
    }

    void dragByThePhotoOnlyInSimpleMode()
    {
        MainWindow *mw = mainWindow();
        showMain();
        auto *photoView = control<ImageBox>(QStringLiteral("photoView"));
        // Press, a move by `by` with the left button held, then release, all sent straight to the
        // photo view, so no real mouse is needed.
        const auto drag = [photoView](QPoint by) {
            const QPoint local(50, 60);
            const QPoint global = photoView->mapToGlobal(local);
            QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(photoView, &press);
            QMouseEvent move(QEvent::MouseMove, local + by, global + by, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(photoView, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, local + by, global + by, Qt::LeftButton, {}, {});
            QApplication::sendEvent(photoView, &release);
        };
        const QPoint before = mw->pos();
        drag(QPoint(30, 20));
        // In normal mode a drag on the photo leaves the window where it was.
        QCOMPARE(mw->pos(), before);

        mw->toggleSimpleMode();
        QVERIFY(mw->isSimpleMode());
        QVERIFY(pinned(mw));
        const QPoint simple = mw->pos();
        drag(QPoint(30, 20));
        // In simple mode the window follows the drag by exactly the moved distance, (30, 20) here.
        QCOMPARE(mw->pos(), simple + QPoint(30, 20));
        QVERIFY(mw->isSimpleMode());
        QVERIFY(!pinned(mw)); // as dragging by a title bar
    }

    void movedByTheWindowManagerUnpins()
    {
        MainWindow *mw = mainWindow();
        showMain();
        mw->toggleSimpleMode();
        // Two switches bring the window back to normal mode, placed and pinned by the program
        // itself.
        mw->toggleSimpleMode();
        QTest::qWait(1200); // past the adjustments that follow the program's own placing
        QVERIFY(pinned(mw));
        // The title bar dragged: the window system moves the window.
        mw->windowHandle()->setPosition(mw->windowHandle()->position() + QPoint(40, 30));
        QVERIFY(QTest::qWaitFor([mw] { return !pinned(mw); }, 5000));
    }

    // --- system commands ---

    void closeAndMinimiseWithATray()
    {
        MainWindow *mw = mainWindow();
        mw->setTrayAvailable(true);
        showMain();
        // With a tray available, closing only hides the window and the tray icon stays; a left
        // tray click then shows it again and pins it.
        mw->close();
        QVERIFY(!mw->isVisible());
        QVERIFY(mw->trayIcon()->isVisible());

        mw->onTrayClick(Qt::LeftButton);
        QVERIFY(mw->isVisible());
        QVERIFY(pinned(mw));

        mw->showMinimized();
        // Minimising with a tray ends with the window hidden, which can happen after the call, so
        // the test polls for it.
        QVERIFY(QTest::qWaitFor([mw] { return !mw->isVisible(); }, 5000));
        mw->onTrayClick(Qt::LeftButton);
        QVERIFY(mw->isVisible());
        QVERIFY(!mw->isMinimized());
        QCOMPARE(mw->size(), QSize(792, 573)); // showing again is no restore
    }

    void closeAndMinimiseWithoutATray()
    {
        MainWindow *mw = mainWindow();
        mw->setTrayAvailable(false);
        showMain();
        // Without a tray, closing minimises instead of hiding, so the window stays visible.
        mw->close();
        QVERIFY(mw->isVisible());
        QVERIFY(mw->isMinimized());
        // Restoring gives 800 × 600.
        mw->setWindowState(Qt::WindowNoState);
        QCOMPARE(mw->size(), QSize(800, 600));
    }

    void restoreInSimpleModeKeepsTheStyle()
    {
        MainWindow *mw = mainWindow();
        mw->setTrayAvailable(false);
        showMain();
        mw->toggleSimpleMode();
        QVERIFY(mw->isSimpleMode());
        mw->showMinimized();
        // Restoring from minimised gives 800 × 600 even in simple mode, and the window stays
        // frameless.
        mw->setWindowState(Qt::WindowNoState);
        QCOMPARE(mw->size(), QSize(800, 600));
        QVERIFY(mw->windowFlags().testFlag(Qt::FramelessWindowHint));
        // Not the simple width: the next switch goes to simple mode again.
        mw->toggleSimpleMode();
        QVERIFY(mw->isSimpleMode());
    }

    void enterInACardField_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("after");
        // Auto-hide after Return hides the window when a tray exists, minimises it without one,
        // and leaves it shown when auto-hide is off.
        QTest::newRow("auto-hide on, tray") << true << true << "hidden";
        QTest::newRow("auto-hide on, no tray") << true << false << "minimised";
        QTest::newRow("auto-hide off") << false << true << "shown";
    }

    void enterInACardField()
    {
        QFETCH(bool, autoHide);
        QFETCH(bool, tray);
        QFETCH(QString, after);
        MainWindow *mw = mainWindow();
        mw->setTrayAvailable(tray);
        mw->fillProfile().bAutoHide = autoHide;
        showMain();
        // A letter typed in the ID number field leaves the window showing; only Return in the
        // address field leads to the auto-hide handling.
        QTest::keyClick(control<QLineEdit>(QStringLiteral("idNumberField")), Qt::Key_A);
        QVERIFY(mw->isVisible());
        QTest::keyClick(control<QPlainTextEdit>(QStringLiteral("addressField")), Qt::Key_Return);
        if (after == QLatin1String("hidden"))
            QVERIFY(!mw->isVisible());
        else if (after == QLatin1String("minimised"))
            QVERIFY(mw->isVisible() && mw->isMinimized());
        else
            QVERIFY(mw->isVisible() && !mw->isMinimized());
    }

    // --- buttons ---

    void backgroundClickAndRecordsButtonUnpin()
    {
        MainWindow *mw = mainWindow();
        showMain();
        mw->pin(mw);
        // A left click on an empty part of the background clears the pin.
        QTest::mouseClick(control<ImageBox>(QStringLiteral("background")), Qt::LeftButton, {}, QPoint(20, 300));
        QVERIFY(!pinned(mw));

        mw->pin(mw);
        // The records button clears the main window's pin and opens the records window maximised.
        QTest::mouseClick(control<QToolButton>(QStringLiteral("recordsButton")), Qt::LeftButton);
        QVERIFY(!pinned(mw));
        QVERIFY(records()->isVisible());
        QVERIFY(records()->isMaximized());

        // The tray's left button pins both and leaves the records window maximised.
        mw->onTrayClick(Qt::LeftButton);
        QVERIFY(pinned(records()));
        QVERIFY(pinned(mw));
        QVERIFY(records()->isMaximized());
    }

    void managementInformationSwitch()
    {
        MainWindow *mw = mainWindow();
        showMain();
        const QList<QWidget *> fields{control<QLabel>(QStringLiteral("readTimeLabel")),
                                      control<QLabel>(QStringLiteral("cardIinCaption")),
                                      control<QLabel>(QStringLiteral("cardSnCaption")),
                                      control<QLabel>(QStringLiteral("cardDnCaption")),
                                      control<QLineEdit>(QStringLiteral("cardIinField")),
                                      control<QLineEdit>(QStringLiteral("cardSnField")),
                                      control<QLineEdit>(QStringLiteral("cardDnField"))};
        fillMarker(11)->show(); // capture mode shows the markers
        fillMarker(12)->show();
        // The click lands just inside the switch button's corner.
        QTest::mouseClick(control<QToolButton>(QStringLiteral("managementSwitch")), Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(mw->cycle().managementMode());
        for (QWidget *w : fields)
            QVERIFY(w->isVisible());
        QVERIFY(fillMarker(11)->isVisible());
        QVERIFY(!fillMarker(13)->isVisible()); // markers stay as they are

        // Turning the mode off hides every management field and markers 11 to 13 with them.
        mw->toggleManagementNumbers();
        QVERIFY(!mw->cycle().managementMode());
        for (QWidget *w : fields)
            QVERIFY(!w->isVisible());
        for (int number = 11; number <= 13; ++number)
            QVERIFY(!fillMarker(number)->isVisible());
        // Turning the mode on again brings back the fields but not the markers that were hidden.
        mw->toggleManagementNumbers();
        for (int number = 11; number <= 13; ++number)
            QVERIFY(!fillMarker(number)->isVisible()); // not brought back
    }

    // --- exit ---

    void exitSavesClosesAndEnds()
    {
        MainWindow *mw = mainWindow();
        showMain();
        records()->show();
        settings()->show(); // delays still being edited count
        // An empty hide delay and a clear delay of 7 are left in the open dialog; on exit the hide
        // delay is saved as 5 and the clear delay as 7.
        named<QLineEdit>(settings(), QStringLiteral("hideDelayField"))->setText(QString());
        named<QLineEdit>(settings(), QStringLiteral("clearDelayField"))->setText(QStringLiteral("7"));
        mw->fillProfile().MaxRecord = 4321;
        mw->exitStation();

        // A successful exit raises no message box at all.
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(iniValue(QStringLiteral("AutoHide/nAutoHideTime")).toInt(), 5);
        QCOMPARE(iniValue(QStringLiteral("AutoClear/nAutoClearTime")).toInt(), 7);
        QVERIFY(!mw->trayIcon()->isVisible());
        QVERIFY(!records()->isVisible());
        QVERIFY(!mw->isVisible());
    }

    void exitStopsWhenTheProfileCannotBeSaved()
    {
        MainWindow *mw = mainWindow();
        showMain();
        records()->show();
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FillInfo.ini"))); // refuses every write
        mw->exitStation();

        // The failed write raises exactly one error box naming the file, and the tray icon, the
        // records window and the main window all stay.
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].flags, int(MsgBox::IconError));
        QVERIFY(m_boxes[0].text.contains(QStringLiteral("FillInfo.ini")));
        QVERIFY(mw->trayIcon()->isVisible());
        QVERIFY(records()->isVisible());
        QVERIFY(mw->isVisible());
        mw->close(); // and the close box still only hides or minimises
        QVERIFY(!mw->isVisible() || mw->isMinimized());
    }

    // --- settings dialog ---

    void settingsDialogReachesTheCycle()
    {
        MainWindow *mw = mainWindow();
        showMain();
        mw->fillProfile().bAutoHide = true;
        mw->fillProfile().nAutoHideTime = 9;
        mw->fillProfile().nAutoClearTime = 15;
        // The cycle's hide seconds start at 1, so reading 9 while the dialog is open shows the
        // dialog passed the profile's value to the cycle.
        mw->cycle().setHideSeconds(1);
        mw->cycle().setSaveRawData(true);
        int hideWhileOpen = 0;
        bool portButton = true;
        int clearAfterLeaving = -1;
        when(
            this, [this] { return settings()->isVisible(); },
            [&] {
                SettingsDialog *d = settings();
                auto *hideDelay = named<QLineEdit>(d, QStringLiteral("hideDelayField"));
                auto *clearDelay = named<QLineEdit>(d, QStringLiteral("clearDelayField"));
                hideWhileOpen = mainWindow()->cycle().state().HideSeconds;
                portButton = named<QToolButton>(d, QStringLiteral("baudRateButton"))->isVisible();
                // The dialog is made active so that the focus changes below really move focus out
                // of the clear-delay field.
                QApplication::setActiveWindow(d);
                // A clear delay of 0 is corrected when the field is left.
                clearDelay->setFocus();
                clearDelay->setText(QStringLiteral("0"));
                hideDelay->setFocus();
                // Read right after the field is left: the typed 0 is already in the cycle before
                // the field's own correction.
                clearAfterLeaving = mainWindow()->cycle().state().ClearSeconds;
                // The hidden switch and the raw-data box.
                named<QToolButton>(d, QStringLiteral("showRawDataButton"))->click();
                named<QCheckBox>(d, QStringLiteral("saveRawDataBox"))->setChecked(false);
                // An unusable hide delay left in the field on closing is what makes the saved hide
                // time 5.
                hideDelay->setText(QStringLiteral("x"));
                d->close();
            });
        // The callback does all the editing and closes the dialog; the checks after this call read
        // what it left behind.
        mw->showSettings();

        QCOMPARE(hideWhileOpen, 9);
        QVERIFY(!portButton); // no reader port
        QVERIFY(m_boxes.contains(Shown{QStringLiteral("自动清除时间不能为零，请重新设置或者使用默认值！"),
                                       QStringLiteral("提示信息"), 0}));
        QCOMPARE(clearAfterLeaving, 0); // the typed number reaches the countdown
        // On closing, the cycle and the profile both take the corrected clear delay of 15, not the
        // typed 0.
        QCOMPARE(mw->cycle().state().ClearSeconds, 15); // and the corrected field's on closing
        QCOMPARE(mw->fillProfile().nAutoClearTime, 15);
        QCOMPARE(mw->fillProfile().nAutoHideTime, 5); // corrected on closing
        QVERIFY(!mw->cycle().saveRawData());
        // Unchecking the raw-data box writes 0 under COMM/bSaveSrv in the INI file.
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
        MainWindow *mw = mainWindow();
        showMain();
        auto *background = control<ImageBox>(QStringLiteral("background"));
        auto *logoView = control<ImageBox>(QStringLiteral("logoView"));
        QImage chosen(64, 48, QImage::Format_RGB32);
        chosen.fill(QColor(10, 200, 30));
        const QString chosenPath = m_dir->filePath(QStringLiteral("mine.png"));
        QVERIFY(chosen.save(chosenPath));
        QImage logo(20, 20, QImage::Format_RGB32);
        logo.fill(QColor(200, 0, 0));
        if (defaultLogo)
            QVERIFY(logo.save(m_dir->filePath(QStringLiteral("logoPic.bmp")), "BMP"));
        // A logo chosen earlier, shown now.
        QImage earlier(30, 30, QImage::Format_RGB32);
        earlier.fill(Qt::blue);
        // A logo already shown before the dialog opens, to tell whether closing without OK keeps
        // it.
        logoView->setPicture(earlier);
        const QImage backgroundBefore = background->picture();

        when(
            this, [this] { return settings()->isVisible(); },
            [&] {
                named<QLineEdit>(settings(), QStringLiteral("backgroundPathField"))->setText(chosenPath);
                // The logo path is emptied in every row; what is shown afterwards depends on
                // whether logoPic.bmp exists.
                named<QLineEdit>(settings(), QStringLiteral("logoPathField"))->clear();
                if (accept)
                    named<QPushButton>(settings(), QStringLiteral("okButton"))->click();
                else
                    settings()->close();
            });
        mw->showSettings();

        // Closing without OK changes neither picture and writes no background entry to the INI
        // file.
        if (!accept) {
            QCOMPARE(background->picture(), backgroundBefore);
            QCOMPARE(logoView->picture(), earlier);
            QVERIFY(!iniValue(QStringLiteral("BackGround/bkPic")).isValid());
            return;
        }
        // With OK the background takes the chosen image, matched by its size and one pixel, and
        // its path is stored.
        QCOMPARE(background->picture().size(), chosen.size());
        QCOMPARE(background->picture().pixelColor(5, 5), chosen.pixelColor(5, 5));
        QCOMPARE(iniValue(QStringLiteral("BackGround/bkPic")).toString(), chosenPath);
        QCOMPARE(iniValue(QStringLiteral("BackGround/LogoPic")).toString(), QString());
        // With an empty logo path, logoPic.bmp is shown if present, otherwise the design logo, and
        // neither case raises a message.
        if (defaultLogo)
            QCOMPARE(logoView->picture().pixelColor(5, 5), logo.pixelColor(5, 5));
        else
            QCOMPARE(logoView->picture(), Artwork::logo()); // the design picture, no message
        QVERIFY(m_boxes.isEmpty());
    }

    void baudChangeNeedsAReader()
    {
        MainWindow *mw = mainWindow();
        // The station starts with no reader connected, so the baud change is refused with one
        // message box carrying the flags shown and the cycle's timer is not started.
        QVERIFY(!mw->reader().state().ReaderConnected);
        mw->changeBaudRate();
        QCOMPARE(m_boxes, (QList<Shown>{{QStringLiteral("请先连接验证机具机具"), QStringLiteral("提示信息"), 0x30}}));
        QVERIFY(!mw->cycle().timer().isActive());
    }
};

// QTEST_MAIN builds the application object and runs each private slot as a test, with each _data
// slot supplying the rows for its test.
QTEST_MAIN(TestBehaviour)
#include "tst_behaviour.moc"
