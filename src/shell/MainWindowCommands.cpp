// Window behaviour of the main window: system commands, tray icon, modes, exit.
#include "MainWindow.h"

#include "Artwork.h"
#include "SettingsDialog.h"
#include "ImageBox.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "BaudRateDialog.h"
#include "AboutBox.h"
#include "BackupListDialog.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

constexpr int kLeftButtonDown = 0x0201;
constexpr int kRightButtonDown = 0x0204;

const QString kAboutCaption = QStringLiteral("关于Zelvan");
const QString kWarning = QStringLiteral("警告信息");
const QString kNotice = QStringLiteral("提示信息");

// A visible top-level window with this caption.
QWidget *openWindow(const QString &caption)
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w->isVisible() && w->windowTitle() == caption)
            return w;
    return nullptr;
}

bool showing(const QWidget *w) { return w && w->isVisible(); }

void bringToFront(QWidget *w)
{
    w->raise();
    w->activateWindow();
}

// Changes a window's flags in place. A created window keeps its native window and only
// learns the new flags, so that it is not hidden on the way (which would end a modal
// dialog's loop).
void changeWindowFlags(QWidget *w, Qt::WindowFlags flags)
{
    if (w->windowFlags() == flags)
        return;
    if (QWindow *handle = w->windowHandle()) {
        w->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        w->setWindowFlags(flags);
    }
}

// Moves a window to the topmost layer or back, keeping its place, size and state, and
// activates it.
void setTopmost(QWidget *w, bool topmost)
{
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
    changeWindowFlags(w, flags);
    if (w->isVisible())
        bringToFront(w);
}

// Halved, rounding down also below zero.
int halfDown(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

int wholeNumberOr(const QLineEdit *field, int fallback)
{
    bool ok = false;
    const int n = field->text().trimmed().toInt(&ok, 10);
    return ok ? n : fallback;
}

} // namespace

void MainWindow::connectBehaviour()
{
    connect(SpeedButton4, &QToolButton::clicked, this, &MainWindow::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &MainWindow::SpeedButton5Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &MainWindow::SpeedButton6Click);
    connect(SpeedButton10, &QToolButton::clicked, this, &MainWindow::SpeedButton10Click);
    // A menu command runs once the menu has closed and the tray handling is over.
    connect(N2, &QAction::triggered, this, &MainWindow::SpeedButton6Click, Qt::QueuedConnection);
    connect(N3, &QAction::triggered, this, &MainWindow::Image2DblClick, Qt::QueuedConnection);
    connect(N1, &QAction::triggered, this, &MainWindow::N1Click, Qt::QueuedConnection);
    connect(aaa1, &QAction::triggered, this, &MainWindow::aaa1Click, Qt::QueuedConnection);
    connect(Image1, &ImageBox::doubleClicked, this, &MainWindow::Image2DblClick);
    connect(Image2, &ImageBox::doubleClicked, this, &MainWindow::Image2DblClick);
    connect(Image3, &ImageBox::clicked, this, &MainWindow::Image3Click);
    if (trayIcon) {
        connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                trayNotify(kLeftButtonDown);
            else if (reason == QSystemTrayIcon::Context)
                trayNotify(kRightButtonDown);
        });
    }
    Image1->installEventFilter(this);
    installEventFilter(this);
    // A fixed border: only the program changes the window's size.
    setFixedSize(size());
}

void MainWindow::connectDialogs()
{
    SettingsDialog *setup = windows.setup;
    if (!setup || dialogsConnectedTo_ == setup)
        return;
    dialogsConnectedTo_ = setup;
    connect(setup, &SettingsDialog::hideSecondsChanged, this, [this](int s) { cycle.HideSeconds = s; });
    connect(setup, &SettingsDialog::clearSecondsChanged, this, [this](int s) { cycle.ClearSeconds = s; });
    connect(setup, &SettingsDialog::pendingHideDropped, this, [this] { cycle.AutoHideArmed = false; });
    connect(setup, &SettingsDialog::pendingClearDropped, this, [this] { cycle.AutoClearArmed = false; });
    connect(setup, &SettingsDialog::saveRawDataChanged, this, [this](bool on) { SaveRawData = on; });
    connect(setup, &SettingsDialog::baudChangeRequested, this, &MainWindow::SpeedButton8Click);
}

// --- tray icon ---

void MainWindow::trayNotify(int mouseMessage)
{
    if (mouseMessage == kRightButtonDown) {
        bool shown = false;
        if (isVisible()) {
            shown = true;
            N1->setEnabled(false);
            N2->setEnabled(false);
            N3->setEnabled(true);
        }
        if (showing(windows.report)) {
            shown = true;
            N1->setEnabled(false);
            N3->setEnabled(false);
            N2->setEnabled(false);
        }
        if (openWindow(kAboutCaption)) {
            shown = true;
            N1->setEnabled(false);
            N3->setEnabled(false);
            N2->setEnabled(false);
        }
        if (!shown) {
            N1->setEnabled(true);
            N3->setEnabled(true);
            N2->setEnabled(true);
            Pop1->exec(QCursor::pos());
            return;
        }
        Pop1->exec(QCursor::pos());
        mouseMessage = kLeftButtonDown;
    }
    if (mouseMessage == kLeftButtonDown)
        leftButtonDown();
}

void MainWindow::leftButtonDown()
{
    // 1: the about box is open.
    if (QWidget *about = openWindow(kAboutCaption)) {
        pin(this);
        about->move(100, 100);
        about->resize(ScreenPPI * 314 / 96 + 100, ScreenPPI * 178 / 96 + 100);
        pin(about);
        return;
    }
    // 2: the records window is open: its dialogs come first.
    if (showing(windows.report)) {
        unpin(this);
        unpin(windows.report);
        for (const QString &caption : {QStringLiteral("导出文件"), QStringLiteral("数据库备份"), QStringLiteral("导出照片")}) {
            if (QWidget *w = openWindow(caption)) {
                bringToFront(w);
                return;
            }
        }
        for (QWidget *w : {static_cast<QWidget *>(windows.search), static_cast<QWidget *>(windows.bakSee)}) {
            if (showing(w)) {
                bringToFront(w);
                return;
            }
        }
        static const QString previewDialogs[5] = {QStringLiteral("打开"), QStringLiteral("另存为"),
                                                  QStringLiteral("页面设置"), QStringLiteral("设计器 - Untitled"),
                                                  QStringLiteral("打印")};
        // The records window publishes the preview dialog it has open as "PreviewAction".
        const int action = windows.report->property("PreviewAction").toInt();
        if (action >= 1 && action <= 5) {
            if (QWidget *w = openWindow(previewDialogs[action - 1])) {
                bringToFront(w);
                return;
            }
        }
        pin(this);
        pin(windows.report);
        return;
    }
    // 3: the settings dialog is open.
    if (showing(windows.setup)) {
        unpin(this);
        if (showing(windows.comSet))
            bringToFront(windows.comSet);
        else
            bringToFront(windows.setup);
        return;
    }
    // 4
    if (isMinimized()) {
        quietRestore_ = true;
        showNormal();
        quietRestore_ = false;
    } else {
        show();
    }
    pin(this);
}

void MainWindow::pin(QWidget *window)
{
    setTopmost(window, true);
    if (window == this)
        placed();
}

void MainWindow::unpin(QWidget *window)
{
    setTopmost(window, false);
    if (window == this)
        placed();
}

void MainWindow::placed()
{
    // The window manager may shift the window while it re-frames or maps it.
    placedAt_ = pos();
    settling_ = true;
    QTimer::singleShot(800, this, [this] {
        settling_ = false;
        placedAt_ = pos();
    });
}

// --- window commands ---

void MainWindow::hideMainWindow() { hide(); }

void MainWindow::minimiseCommand()
{
    if (TrayAvailable) {
        // A minimised state left here is dropped when the tray shows the window again.
        hideMainWindow();
        return;
    }
    // Without a notification area nothing could bring a hidden window back.
    if (!isMinimized())
        showMinimized();
}

void MainWindow::restoreCommand()
{
    setFixedSize(800, 600);
    placed();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (closingForExit_ || cycle.Exiting) {
        event->accept();
        return;
    }
    event->ignore();
    minimiseCommand();
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    const Qt::WindowStates now = windowState();
    if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
        if (TrayAvailable)
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    minimiseCommand();
            });
        return;
    }
    const Qt::WindowStates away = Qt::WindowMinimized | Qt::WindowMaximized;
    if ((before & away) && !(now & away) && !quietRestore_ && isVisible())
        restoreCommand();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::Resize) {
            Image3->setGeometry(rect());
        } else if (event->type() == QEvent::Move) {
            // Moved by the window manager (the title bar dragged): the window leaves the
            // topmost layer.
            if (event->spontaneous() && !settling_ && isVisible() && pos() != placedAt_
                && windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                unpin(this);
            placedAt_ = pos();
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == Image1) {
        // In simple mode, without a title bar, the photo is the window's handle.
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            auto *e = static_cast<QMouseEvent *>(event);
            const QPointF p = e->position();
            const bool inside = p.x() > 0 && p.y() > 0 && p.x() < Image1->width() && p.y() < Image1->height();
            if (isSimpleMode() && inside && e->button() == Qt::LeftButton) {
                if (type == QEvent::MouseButtonPress) {
                    // As a press on a title bar: the drag starts unpinned.
                    unpin(this);
                    photoDragging_ = true;
                    photoDragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
                }
                return true;
            }
        } else if (type == QEvent::MouseMove && photoDragging_) {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->buttons() & Qt::LeftButton)
                move(e->globalPosition().toPoint() - photoDragOffset_);
            return true;
        } else if (type == QEvent::MouseButtonRelease && photoDragging_) {
            photoDragging_ = false;
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // The ten card fields: Enter hides the window when automatic hide is on.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FillProfile.bAutoHide)
            minimiseCommand();
    }
    return QWidget::eventFilter(watched, event);
}

// --- window modes ---

bool MainWindow::isSimpleMode() const { return width() == ScreenPPI * 415 / 96; }

void MainWindow::Image2DblClick()
{
    const auto scaled = [this](int n) { return ScreenPPI * n / 96; };
    const bool toNormal = isSimpleMode();

    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, !toNormal);
    changeWindowFlags(this, flags);
    N3->setText(toNormal ? QStringLiteral("简洁模式") : QStringLiteral("正常模式"));
    if (toNormal) {
        setFixedSize(scaled(800), scaled(600));
        Image2->move(scaled(289), scaled(160));
    } else {
        setFixedSize(scaled(415), scaled(306));
        Image2->move(0, 0);
    }

    struct Offset {
        QWidget *control;
        int leftNormal, leftSimple, top;
    };
    const Offset offsets[] = {
        {Label1, 32, 32, 34},      {S[0], 88, 88, 28},       {esName, 88, 88, 28},     {Label14, 32, 32, 66},
        {S[1], 88, 88, 64},        {esSex, 88, 88, 64},      {Label8, 132, 132, 66},   {S[2], 184, 184, 64},
        {esFolk, 184, 184, 64},    {Label10, 32, 32, 98},    {S[3], 89, 88, 97},       {esBirth, 89, 88, 97},
        {Label9, 32, 32, 132},     {S[4], 88, 88, 129},      {esAddr, 88, 88, 129},    {Label7, 32, 32, 211},
        {S[5], 152, 152, 204},     {esID, 152, 152, 204},    {Label3, 0, 0, 266},      {S[6], 52, 52, 263},
        {esIssue, 52, 52, 261},    {Label5, 287, 287, 266},  {S[7], 342, 342, 263},    {esBegin, 342, 342, 261},
        {Label2, 0, 0, 287},       {S[9], 52, 52, 284},      {esNewAddr, 52, 52, 282}, {Label13, 287, 287, 287},
        {S[8], 342, 342, 284},     {esEnd, 342, 342, 282},   {Image1, 293, 293, 45},   {Label26, 32, 33, 230},
        {Label25, 190, 190, 230},
    };
    const QPoint origin = Image2->pos();
    for (const Offset &o : offsets)
        o.control->move(origin.x() + scaled(toNormal ? o.leftNormal : o.leftSimple), origin.y() + scaled(o.top));

    for (QWidget *w : {static_cast<QWidget *>(Label15), static_cast<QWidget *>(Label16),
                       static_cast<QWidget *>(Label17), static_cast<QWidget *>(Image4)})
        w->setVisible(toNormal);

    pin(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QSize size = frameGeometry().size();
        move(area.x() + halfDown(area.width() - size.width()), area.y() + halfDown(area.height() - size.height()));
    }
    placed();
}

// --- buttons and menu commands ---

void MainWindow::SpeedButton6Click()
{
    unpin(this);
    if (!windows.report)
        return;
    windows.report->show();
    windows.report->showMaximized();
}

void MainWindow::aaa1Click() { SpeedButton4Click(); }

void MainWindow::SpeedButton4Click()
{
    // 1: delays still being edited in the open settings dialog count.
    if (showing(windows.setup)) {
        FillProfile.nAutoHideTime = wholeNumberOr(windows.setup->esHideTime, 5);
        FillProfile.nAutoClearTime = wholeNumberOr(windows.setup->esClear, 15);
    }
    // 2: the program does not end with its profile unsaved.
    try {
        SaveFillProfile(appDir_, FillProfile);
    } catch (const IniWriteError &e) {
        reportError(e.message());
        return;
    }
    // 3
    if (reader().state().ReaderConnected) {
        cycle.Exiting = true;
        SpeedButton1Click();
    }
    // 4
    if (trayIcon)
        trayIcon->hide();
    // 5
    if (showing(windows.report))
        windows.report->close();
    // 6
    closingForExit_ = true;
    close();
    QCoreApplication::quit();
}

void MainWindow::N1Click()
{
    auto *box = new AboutBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

void MainWindow::SpeedButton5Click()
{
    if (MngInfoMode) {
        MngInfoMode = false;
        for (QWidget *w : std::initializer_list<QWidget *>{Label12, Label4, Label6, Label11, esCardGL, esCardSN,
                                                           esCardDN, S[10], S[11], S[12]})
            w->hide();
    } else {
        MngInfoMode = true;
        for (QWidget *w : std::initializer_list<QWidget *>{Label12, Label4, Label6, Label11, esCardGL, esCardSN,
                                                           esCardDN})
            w->show();
    }
}

void MainWindow::Image3Click() { unpin(this); }

// --- settings dialog and baud-rate change ---

void MainWindow::SpeedButton10Click()
{
    SettingsDialog *setup = windows.setup;
    if (!setup)
        return;
    connectDialogs();
    setup->setReaderPort(reader().state().ReaderPort);
    if (setup->exec() != QDialog::Accepted)
        return;

    // A path naming a file that does not load keeps the picture shown; a default picture
    // file that is missing gives the design picture.
    const auto apply = [this](MainPicture which, const QString &path, ImageBox *box, const QImage &design) {
        const bool namesFile = !path.isEmpty() && QFileInfo(QDir(appDir_).absoluteFilePath(path)).isFile();
        const QImage image = ApplyPictureChoice(appDir_, which, path);
        if (!image.isNull())
            box->setPicture(image);
        else if (!namesFile)
            box->setPicture(design);
    };
    try {
        apply(MainPicture::Background, setup->bkPic->text(), Image3, Artwork::background());
        apply(MainPicture::Logo, setup->LogoPic->text(), Image4, Artwork::logo());
    } catch (const IniWriteError &e) {
        reportError(e.message());
    }
}

void MainWindow::SpeedButton8Click()
{
    ReaderConnection &conn = reader();
    if (!conn.state().ReaderConnected) {
        ShowMessageBox(QStringLiteral("请先连接验证机具机具"), kNotice, MsgBox::IconWarning);
        return;
    }
    // No card read may run between the two library calls.
    Timer1->stop();
    QThread::msleep(300);

    unsigned int current = 0;
    const int got = conn.GetCOMBaud(&current);
    bool changed = false;
    int newRate = 0;
    if (got == BaudChange::Success) {
        BaudRateDialog *dialog = windows.comSet;
        if (dialog && dialog->exec() == QDialog::Accepted) {
            if (const std::optional<int> rate = dialog->baudRate()) {
                const int set = conn.SetCOMBaud(current, static_cast<unsigned int>(*rate));
                if (set == BaudChange::Success) {
                    changed = true;
                    newRate = *rate;
                } else if (const QString text = BaudChange::setBaudErrorText(set); !text.isEmpty()) {
                    ShowMessageBox(text, kWarning, MsgBox::IconWarning);
                }
            } else {
                ShowMessageBox(QStringLiteral("波特率必须是整数，请重新选择或输入！"), kWarning, MsgBox::IconWarning);
            }
        }
    } else if (const QString text = BaudChange::getBaudErrorText(got); !text.isEmpty()) {
        ShowMessageBox(text, kWarning, MsgBox::IconWarning);
    }
    if (changed) {
        FillProfile.CurBAUD = newRate;
        ShowMessageBox(QStringLiteral("设置成功。"), kNotice, MsgBox::Ok);
    }
    Timer1->start();
}
