// Window behaviour of the main window: system commands, tray icon, modes, exit.
#include "MainWindow.h"

#include "Artwork.h"
#include "SettingsDialog.h"
#include "ImageBox.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "Station.h"
#include "WebBridge.h"
#include "BaudRateDialog.h"
#include "AboutBox.h"
#include "BackupListDialog.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"

#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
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

// openWindow finds the about box only by comparing visible top-level window titles with this text,
// so both onTrayClick and showFromTray depend on the about box showing exactly this caption.
const QString kAboutCaption = QStringLiteral("关于Zelvan");
const QString kWarning = QStringLiteral("警告信息");
const QString kNotice = QStringLiteral("提示信息");

// A visible top-level window with this caption.
QWidget *openWindow(const QString &caption)
{
    // Scans in topLevelWidgets order and returns the first visible match. Hidden windows with the
    // same title are skipped, and nullptr means no such window is on screen.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w->isVisible() && w->windowTitle() == caption)
            return w;
    return nullptr;
}

// Null-tolerant, so an entry of m_windows that was never created counts as not shown.
bool showing(const QWidget *w) { return w && w->isVisible(); }

void bringToFront(QWidget *w)
{
    // Raising first puts the window on top of the stacking order; activating then gives it focus.
    w->raise();
    w->activateWindow();
}

// Changes a window's flags in place. A created window keeps its native window and only
// learns the new flags, so that it is not hidden on the way (which would end a modal
// dialog's loop).
void changeWindowFlags(QWidget *w, Qt::WindowFlags flags)
{
    // Equal flags return at once, so no native window call is made at all.
    if (w->windowFlags() == flags)
        return;
    // A non-null handle means the native window exists. overrideWindowFlags only records the flags
    // on the widget, and handle->setFlags passes them to the platform. Before the native window
    // exists, setWindowFlags is enough, because the flags are applied when it is created.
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
    // Only WindowStaysOnTopHint is changed, so a frameless simple-mode window stays frameless. A
    // hidden window gets the new flags but is not activated.
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
    changeWindowFlags(w, flags);
    if (w->isVisible())
        bringToFront(w);
}

// Halved, rounding down also below zero.
int halfDown(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

// Parses base 10 after trimming. " 12 " gives 12; "", "1.5", "abc" or a number beyond int range
// all give the fallback.
int wholeNumberOr(const QString &text, int fallback)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : fallback;
}

} // namespace

// Each call adds another copy of every connection and filter. setFixedSize(size()) freezes
// whatever size the window has at this point, so the window must already be sized.
void MainWindow::connectCommands()
{
    connect(m_exitButton, &QToolButton::clicked, this, &MainWindow::exitStation);
    connect(m_managementSwitch, &QToolButton::clicked, this, &MainWindow::toggleManagementNumbers);
    connect(m_recordsButton, &QToolButton::clicked, this, &MainWindow::showRecordsWindow);
    connect(m_settingsButton, &QToolButton::clicked, this, &MainWindow::showSettings);
    // A menu command runs once the menu has closed and the tray handling is over.
    connect(m_recordsAction, &QAction::triggered, this, &MainWindow::showRecordsWindow, Qt::QueuedConnection);
    connect(m_modeAction, &QAction::triggered, this, &MainWindow::toggleSimpleMode, Qt::QueuedConnection);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::showAbout, Qt::QueuedConnection);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::exitStation, Qt::QueuedConnection);
    // A double-click on either the photo or the card face switches between normal and simple mode.
    connect(m_photoView, &ImageBox::doubleClicked, this, &MainWindow::toggleSimpleMode);
    connect(m_cardFace, &ImageBox::doubleClicked, this, &MainWindow::toggleSimpleMode);
    // A click on the background takes the window out of the topmost layer.
    connect(m_background, &ImageBox::clicked, this, [this] { unpin(this); });
    // The web service's refusals and failures reach the status line.
    const auto webServiceFailed = [this](const QString &error) {
        setStatus(QStringLiteral("网页服务未能启动：%1").arg(error));
    };
    // The refused origin is shown in the status line and is not passed on anywhere else.
    connect(m_station.get(), &Station::webPageRefused, this, [this](const QString &origin) {
        setStatus(QStringLiteral("已拒绝网页 %1 的连接：它不在允许的网页来源中").arg(origin));
    });
    // The same lambda is used at construction time below, so both failure paths use one wording.
    connect(m_station.get(), &Station::webBridgeFailed, this, webServiceFailed);
    WebBridge *web = &m_station->webBridge();
    connect(web, &WebBridge::pairingStarted, this, &MainWindow::showPairingCode);
    // disconnect(this) comes before close, so the finished handler set up in showPairingCode does
    // not call cancelPairing for a pairing that has already ended. m_pairingDialog is cleared so
    // that a later pairingStarted creates a new dialog.
    connect(web, &WebBridge::pairingEnded, this, [this](const QString &origin, bool paired) {
        if (m_pairingDialog) {
            m_pairingDialog->disconnect(this);
            m_pairingDialog->close();
            m_pairingDialog->deleteLater();
            m_pairingDialog = nullptr;
        }
        setStatus(paired ? QStringLiteral("浏览器扩展已配对：%1").arg(origin)
                         : QStringLiteral("浏览器扩展未配对：配对已结束"));
    });
    // A failure recorded before this connection was made would otherwise never reach the status
    // line.
    if (!m_station->webBridge().errorString().isEmpty())
        webServiceFailed(m_station->webBridge().errorString());
    // m_trayIcon is null when no tray icon was created. Trigger (a left click) and Context (a
    // right click) are mapped to onTrayClick; any other activation reason is ignored.
    if (m_trayIcon) {
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                onTrayClick(Qt::LeftButton);
            else if (reason == QSystemTrayIcon::Context)
                onTrayClick(Qt::RightButton);
        });
    }
    // The filter on m_photoView drives the simple-mode drag. The filter on the window itself
    // follows resizes and moves. Any other watched object falls through to the Enter-key branch of
    // eventFilter.
    m_photoView->installEventFilter(this);
    installEventFilter(this);
    // A fixed border: only the program changes the window's size.
    setFixedSize(size());
}

// A new request replaces the open dialog. The old dialog's finished handler compares itself with
// m_pairingDialog, which by then points at the new dialog, so deleting it does not cancel the new
// pairing.
void MainWindow::showPairingCode(const QString &origin, const QString &code)
{
    if (m_pairingDialog)
        m_pairingDialog->deleteLater();
    // Parented to the main window and kept on top, yet modeless, so the main window stays usable
    // while the code is shown.
    auto *dialog = new QDialog(this, Qt::Dialog | Qt::WindowStaysOnTopHint);
    m_pairingDialog = dialog;
    dialog->setObjectName(QStringLiteral("pairingDialog"));
    dialog->setWindowTitle(QStringLiteral("浏览器扩展配对"));
    dialog->setModal(false);
    // Closing deletes the dialog. The finished handler below clears m_pairingDialog before the
    // pointer could dangle.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QLabel(QStringLiteral("浏览器扩展请求配对：\n%1\n\n请在扩展的弹出窗口中输入以下配对码（两分钟内有效）：").arg(origin), dialog);
    text->setObjectName(QStringLiteral("pairingText"));
    text->setWordWrap(true);
    auto *codeLabel = new QLabel(code, dialog);
    codeLabel->setObjectName(QStringLiteral("pairingCodeLabel"));
    QFont big = codeLabel->font();
    big.setPixelSize(36);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    codeLabel->setFont(big);
    codeLabel->setAlignment(Qt::AlignCenter);
    // The code is only shown for reading; it cannot be selected or edited.
    codeLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    auto *cancel = new QPushButton(QStringLiteral("取消配对"), dialog);
    cancel->setObjectName(QStringLiteral("pairingCancelButton"));
    layout->addWidget(text);
    layout->addWidget(codeLabel);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    // Closed by the operator: the pairing ends with it.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_pairingDialog == dialog) {
            m_pairingDialog = nullptr;
            m_station->webBridge().cancelPairing();
        }
    });
    dialog->show();
}

// Connects each dialog instance once. m_settingsConnectedTo remembers the last one, so a new
// settings dialog is connected again, and a null dialog is skipped.
void MainWindow::connectSettingsDialog()
{
    SettingsDialog *setup = m_windows.settings;
    if (!setup || m_settingsConnectedTo == setup)
        return;
    m_settingsConnectedTo = setup;
    // These connections apply delay and raw-data changes to the reading cycle while the modal
    // dialog is still open, not only after it is accepted.
    ReadingCycle *c = &cycle();
    connect(setup, &SettingsDialog::hideSecondsChanged, c, &ReadingCycle::setHideSeconds);
    connect(setup, &SettingsDialog::clearSecondsChanged, c, &ReadingCycle::setClearSeconds);
    connect(setup, &SettingsDialog::pendingHideDropped, c, &ReadingCycle::dropPendingHide);
    connect(setup, &SettingsDialog::pendingClearDropped, c, &ReadingCycle::dropPendingClear);
    connect(setup, &SettingsDialog::saveRawDataChanged, c, &ReadingCycle::setSaveRawData);
    // A baud request from the dialog runs changeBaudRate, which opens its own modal dialog on top
    // of the settings dialog.
    connect(setup, &SettingsDialog::baudChangeRequested, this, &MainWindow::changeBaudRate);
    connect(setup, &SettingsDialog::webServiceChanged, m_station.get(), &Station::applyWebBridgeSettings);
    connect(setup, &SettingsDialog::pairedBrowsersChanged, &m_station->webBridge(), &WebBridge::reloadPairedBrowsers);
}

// --- tray icon ---

void MainWindow::onTrayClick(Qt::MouseButton button)
{
    // Later checks override earlier ones. For example, with the main window visible and the
    // records window open, all three actions end up disabled. Menu actions are queued connections,
    // so they run after exec returns and after showFromTray.
    if (button == Qt::RightButton) {
        bool shown = false;
        if (isVisible()) {
            shown = true;
            m_aboutAction->setEnabled(false);
            m_recordsAction->setEnabled(false);
            m_modeAction->setEnabled(true);
        }
        if (showing(m_windows.records)) {
            shown = true;
            m_aboutAction->setEnabled(false);
            m_modeAction->setEnabled(false);
            m_recordsAction->setEnabled(false);
        }
        if (openWindow(kAboutCaption)) {
            shown = true;
            m_aboutAction->setEnabled(false);
            m_modeAction->setEnabled(false);
            m_recordsAction->setEnabled(false);
        }
        if (!shown) {
            m_aboutAction->setEnabled(true);
            m_modeAction->setEnabled(true);
            m_recordsAction->setEnabled(true);
            // With nothing on screen the menu opens with every action enabled, and the hidden
            // window stays hidden unless a chosen action shows something.
            m_trayMenu->exec(QCursor::pos());
            return;
        }
        m_trayMenu->exec(QCursor::pos());
    }
    showFromTray();
}

// When the tray is available the default handling applies; otherwise a right click on the window
// acts as a right click on the tray icon.
void MainWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Without a notification area the tray menu (about box, pinning, exit) opens from the
    // window itself.
    if (m_trayAvailable) {
        QWidget::contextMenuEvent(event);
        return;
    }
    event->accept();
    onTrayClick(Qt::RightButton);
}

// The order is: about box, then the records window and its dialogs, then settings, then the main
// window. The first window found on screen wins.
void MainWindow::showFromTray()
{
    // The about box is open: it comes to the front.
    if (QWidget *about = openWindow(kAboutCaption)) {
        pin(this);
        about->move(100, 100);
        // The size scales with screen ppi, multiplying before the integer division. At 96 ppi it
        // is 414 by 278; at 144 ppi it is 571 by 367.
        about->resize(m_screenPpi * 314 / 96 + 100, m_screenPpi * 178 / 96 + 100);
        pin(about);
        return;
    }
    // The records window is open: its dialogs come first.
    if (showing(m_windows.records)) {
        // Both windows leave the topmost layer so that a dialog brought forward cannot end up
        // beneath them. They are pinned again only when no dialog is found.
        unpin(this);
        unpin(m_windows.records);
        for (const QString &caption : {QStringLiteral("导出文件"), QStringLiteral("数据库备份"), QStringLiteral("导出照片")}) {
            if (QWidget *w = openWindow(caption)) {
                bringToFront(w);
                return;
            }
        }
        // The casts give the initializer list a single element type.
        for (QWidget *w : {static_cast<QWidget *>(m_windows.search), static_cast<QWidget *>(m_windows.backupList)}) {
            if (showing(w)) {
                bringToFront(w);
                return;
            }
        }
        static const QString previewDialogs[5] = {QStringLiteral("打开"), QStringLiteral("另存为"),
                                                  QStringLiteral("页面设置"), QStringLiteral("设计器 - Untitled"),
                                                  QStringLiteral("打印")};
        // The records window publishes the preview dialog it has open as "PreviewAction".
        const int action = m_windows.records->property("PreviewAction").toInt();
        if (action >= 1 && action <= 5) {
            if (QWidget *w = openWindow(previewDialogs[action - 1])) {
                bringToFront(w);
                return;
            }
        }
        pin(this);
        pin(m_windows.records);
        return;
    }
    // The settings dialog is open: it, or its port dialog, comes first.
    if (showing(m_windows.settings)) {
        // The main window is unpinned so the settings dialog, or the baud-rate dialog opened from
        // it, is not covered by it.
        unpin(this);
        if (showing(m_windows.baudRate))
            bringToFront(m_windows.baudRate);
        else
            bringToFront(m_windows.settings);
        return;
    }
    // Otherwise the main window itself.
    if (isMinimized()) {
        // m_quietRestore is set around showNormal so that the WindowStateChange it delivers does
        // not run restoreCommand and reset the size.
        m_quietRestore = true;
        showNormal();
        m_quietRestore = false;
    } else {
        show();
    }
    pin(this);
}

// For the main window, placed() also starts the settling period, so a move caused by the flag
// change is not taken as a user drag that would unpin it again.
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

// For 800 ms, spontaneous moves do not unpin the window. The timer then takes the settled position
// as the new reference for eventFilter.
void MainWindow::placed()
{
    // The window manager may shift the window while it re-frames or maps it.
    m_placedAt = pos();
    m_settling = true;
    QTimer::singleShot(800, this, [this] {
        m_settling = false;
        m_placedAt = pos();
    });
}

// --- window commands ---

void MainWindow::hideMainWindow() { hide(); }

// With a tray the window is hidden, because the tray icon can show it again. Without a tray it is
// only minimised, and only if it is not minimised already.
void MainWindow::minimiseCommand()
{
    if (m_trayAvailable) {
        // A minimised state left here is dropped when the tray shows the window again.
        hideMainWindow();
        return;
    }
    // Without a notification area nothing could bring a hidden window back.
    if (!isMinimized())
        showMinimized();
}

// Fixes the size to 800 by 600 and restarts the settling period, because the resize can move the
// window.
void MainWindow::restoreCommand()
{
    setFixedSize(800, 600);
    placed();
}

// Only exitStation, which sets m_closingForExit, or a reading cycle that is exiting actually
// closes the window. Any other close request is refused and treated as minimise.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closingForExit || cycle().isExiting()) {
        event->accept();
        return;
    }
    event->ignore();
    minimiseCommand();
}

// Minimising with a tray is acted on one event-loop pass later, after the state change has
// finished. The check is repeated in case the window was restored in the meantime.
void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    const Qt::WindowStates now = windowState();
    if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
        if (m_trayAvailable)
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    minimiseCommand();
            });
        return;
    }
    // Leaving minimised or maximised for the normal state calls restoreCommand. For example,
    // maximised to normal triggers it, while minimised to maximised does not, since the new state
    // still contains Maximized.
    const Qt::WindowStates away = Qt::WindowMinimized | Qt::WindowMaximized;
    if ((before & away) && !(now & away) && !m_quietRestore && isVisible())
        restoreCommand();
}

// Resizes keep the background covering the whole client area. Moves decide whether the window was
// dragged away from where the program placed it.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::Resize) {
            m_background->setGeometry(rect());
        } else if (event->type() == QEvent::Move) {
            // Moved by the window manager (the title bar dragged): the window leaves the
            // topmost layer.
            if (event->spontaneous() && !m_settling && isVisible() && pos() != m_placedAt
                && windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                unpin(this);
            // The position is recorded after every move, so the next comparison is against the
            // last known place.
            m_placedAt = pos();
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_photoView) {
        // In simple mode, without a title bar, the photo is the window's handle.
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            auto *e = static_cast<QMouseEvent *>(event);
            const QPointF p = e->position();
            // The bounds are strict, so a press exactly on the left or top edge, or at width or
            // height, counts as outside.
            const bool inside = p.x() > 0 && p.y() > 0 && p.x() < m_photoView->width() && p.y() < m_photoView->height();
            // Only a left press inside the photo in simple mode is consumed. Normal mode, other
            // buttons and presses outside pass on unchanged.
            if (isSimpleMode() && inside && e->button() == Qt::LeftButton) {
                if (type == QEvent::MouseButtonPress) {
                    // As a press on a title bar: the drag starts unpinned.
                    unpin(this);
                    m_photoDragging = true;
                    // move() places the frame's top-left corner, so subtracting this offset keeps
                    // the cursor on the same point of the window during the drag.
                    m_photoDragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
                }
                return true;
            }
        } else if (type == QEvent::MouseMove && m_photoDragging) {
            auto *e = static_cast<QMouseEvent *>(event);
            // Moves are consumed while dragging but only follow the cursor while the left button
            // is still held.
            if (e->buttons() & Qt::LeftButton)
                move(e->globalPosition().toPoint() - m_photoDragOffset);
            return true;
        } else if (type == QEvent::MouseButtonRelease && m_photoDragging) {
            m_photoDragging = false;
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // The ten card fields: Enter hides the window when automatic hide is on.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // With automatic hide off, Enter reaches the field unchanged.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && fillProfile().bAutoHide)
            minimiseCommand();
    }
    return QWidget::eventFilter(watched, event);
}

// --- window modes ---

bool MainWindow::isSimpleMode() const { return width() == m_screenPpi * 415 / 96; }

// The mode is judged from the width alone. At 96 ppi the simple width is 415; at 120 ppi it is
// 415*120/96 = 518.
void MainWindow::toggleSimpleMode()
{
    const auto scaled = [this](int n) { return m_screenPpi * n / 96; };
    const bool toNormal = isSimpleMode();

    // Simple mode is frameless. Normal mode gets its title bar back.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, !toNormal);
    changeWindowFlags(this, flags);
    // The menu text names the mode the action will switch to next.
    m_modeAction->setText(toNormal ? QStringLiteral("简洁模式") : QStringLiteral("正常模式"));
    if (toNormal) {
        setFixedSize(scaled(800), scaled(600));
        m_cardFace->move(scaled(289), scaled(160));
    } else {
        setFixedSize(scaled(415), scaled(306));
        m_cardFace->move(0, 0);
    }

    struct Offset {
        QWidget *control;
        int leftNormal, leftSimple, top;
    };
    // Offsets are in 96-ppi pixels relative to the card face's top-left corner. Only the birth and
    // region rows differ between the two modes, by one pixel.
    const Offset offsets[] = {
        {m_nameCaption, 32, 32, 34},      {m_fillMarkers[0], 88, 88, 28},       {m_nameField, 88, 88, 28},     {m_sexCaption, 32, 32, 66},
        {m_fillMarkers[1], 88, 88, 64},        {m_sexField, 88, 88, 64},      {m_nationCaption, 132, 132, 66},   {m_fillMarkers[2], 184, 184, 64},
        {m_nationField, 184, 184, 64},    {m_birthCaption, 32, 32, 98},    {m_fillMarkers[3], 89, 88, 97},       {m_birthField, 89, 88, 97},
        {m_addressCaption, 32, 32, 132},     {m_fillMarkers[4], 88, 88, 129},      {m_addressField, 88, 88, 129},    {m_idNumberCaption, 32, 32, 211},
        {m_fillMarkers[5], 152, 152, 204},     {m_idNumberField, 152, 152, 204},    {m_issuerCaption, 0, 0, 266},      {m_fillMarkers[6], 52, 52, 263},
        {m_issuerField, 52, 52, 261},    {m_validFromCaption, 287, 287, 266},  {m_fillMarkers[7], 342, 342, 263},    {m_validFromField, 342, 342, 261},
        {m_newAddressCaption, 0, 0, 287},       {m_fillMarkers[9], 52, 52, 284},      {m_newAddressField, 52, 52, 282}, {m_validToCaption, 287, 287, 287},
        {m_fillMarkers[8], 342, 342, 284},     {m_validToField, 342, 342, 282},   {m_photoView, 293, 293, 45},   {m_regionCaption, 32, 33, 230},
        {m_regionLine, 190, 190, 230},
    };
    // Read after the card face has moved, so every control follows the face's new corner.
    const QPoint origin = m_cardFace->pos();
    for (const Offset &o : offsets)
        o.control->move(origin.x() + scaled(toNormal ? o.leftNormal : o.leftSimple), origin.y() + scaled(o.top));

    for (QWidget *w : {static_cast<QWidget *>(m_countryTitle), static_cast<QWidget *>(m_cardTitle),
                       static_cast<QWidget *>(m_systemTitle), static_cast<QWidget *>(m_logoView)})
        w->setVisible(toNormal);

    // Pinning changes the flags before the frame size is read, so centring uses the frame of the
    // new mode. halfDown(1920 - 830) gives 545. A window larger than the screen, with -31, gives
    // -16.
    pin(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QSize size = frameGeometry().size();
        move(area.x() + halfDown(area.width() - size.width()), area.y() + halfDown(area.height() - size.height()));
    }
    // Run after the centring move, so that move falls inside the settling period.
    placed();
}

// --- buttons and menu commands ---

void MainWindow::showRecordsWindow()
{
    // The main window leaves the topmost layer so the maximised records window can cover it. With
    // no records window nothing else happens.
    unpin(this);
    if (!m_windows.records)
        return;
    m_windows.records->show();
    m_windows.records->showMaximized();
}

// The order matters. The profile is saved first, reading stops, the tray icon goes, the records
// window closes, and only then does the main window close and the event loop end.
void MainWindow::exitStation()
{
    // Delays still being edited in the open settings dialog count.
    if (showing(m_windows.settings)) {
        // Text that is not a whole number falls back to 5 and 15 seconds respectively.
        fillProfile().nAutoHideTime = wholeNumberOr(m_windows.settings->hideDelayText(), 5);
        fillProfile().nAutoClearTime = wholeNumberOr(m_windows.settings->clearDelayText(), 15);
    }
    // The program does not end with its profile unsaved.
    try {
        // If saving fails, the error is reported and the program keeps running.
        m_station->saveProfile();
    } catch (const IniWriteError &e) {
        reportError(e.message());
        return;
    }
    if (reader().state().ReaderConnected) {
        // The exiting flag is set before reading is toggled off. closeEvent also accepts a close
        // while the cycle is exiting.
        cycle().setExiting(true);
        toggleReading();
    }
    if (m_trayIcon)
        m_trayIcon->hide();
    if (showing(m_windows.records))
        m_windows.records->close();
    // Set before close(), so closeEvent accepts instead of minimising.
    m_closingForExit = true;
    close();
    QCoreApplication::quit();
}

void MainWindow::showAbout()
{
    // The box has no parent and runs modally. It deletes itself when closed, and openWindow finds
    // it by its caption while it is open.
    auto *box = new AboutBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

void MainWindow::toggleManagementNumbers()
{
    // Turning the numbers off also hides fill markers 10 to 12. Turning them on shows the listed
    // labels and fields only.
    if (cycle().managementMode()) {
        cycle().setManagementMode(false);
        for (QWidget *w : std::initializer_list<QWidget *>{m_readTimeLabel, m_cardIinCaption, m_cardSnCaption, m_cardDnCaption, m_cardIinField, m_cardSnField,
                                                           m_cardDnField, m_fillMarkers[10], m_fillMarkers[11], m_fillMarkers[12]})
            w->hide();
    } else {
        cycle().setManagementMode(true);
        for (QWidget *w : std::initializer_list<QWidget *>{m_readTimeLabel, m_cardIinCaption, m_cardSnCaption, m_cardDnCaption, m_cardIinField, m_cardSnField,
                                                           m_cardDnField})
            w->show();
    }
}

// --- settings dialog and baud-rate change ---

void MainWindow::showSettings()
{
    // Connections are made before exec, so settings changes reach the reading cycle while the
    // modal dialog is open. Pictures are applied only if the dialog is accepted.
    SettingsDialog *setup = m_windows.settings;
    if (!setup)
        return;
    connectSettingsDialog();
    setup->setReaderPort(reader().state().ReaderPort);
    if (setup->exec() != QDialog::Accepted)
        return;

    // A path naming a file that does not load keeps the picture shown; a default picture
    // file that is missing gives the design picture.
    const auto apply = [this](MainPicture which, const QString &path, ImageBox *box, const QImage &design) {
        // The path is resolved against appDir. If it names an existing file that does not load,
        // the current picture stays. An empty or dangling path with no loadable image falls back
        // to the built-in design.
        const bool namesFile = !path.isEmpty() && QFileInfo(QDir(appDir()).absoluteFilePath(path)).isFile();
        const QImage image = ApplyPictureChoice(appDir(), which, path);
        if (!image.isNull())
            box->setPicture(image);
        else if (!namesFile)
            box->setPicture(design);
    };
    // If the background choice throws, the error is reported and the logo choice is not applied.
    try {
        apply(MainPicture::Background, setup->backgroundPath(), m_background, Artwork::background());
        apply(MainPicture::Logo, setup->logoPath(), m_logoView, Artwork::logo());
    } catch (const IniWriteError &e) {
        reportError(e.message());
    }
}

void MainWindow::changeBaudRate()
{
    ReaderConnection &conn = reader();
    // Without a connected reader, only a notice is shown and the cycle is not suspended.
    if (!conn.state().ReaderConnected) {
        showMessageBox(QStringLiteral("请先连接验证机具机具"), kNotice, MsgBox::IconWarning);
        return;
    }
    // No card read may run between the two library calls.
    cycle().suspend();
    QThread::msleep(300);

    // Filled by GetCOMBaud, then passed to SetCOMBaud as the rate the port uses now.
    unsigned int current = 0;
    const int got = conn.GetCOMBaud(&current);
    bool changed = false;
    int newRate = 0;
    if (got == BaudChange::Success) {
        BaudRateDialog *dialog = m_windows.baudRate;
        if (dialog && dialog->exec() == QDialog::Accepted) {
            if (const std::optional<int> rate = dialog->baudRate()) {
                const int set = conn.SetCOMBaud(current, static_cast<unsigned int>(*rate));
                if (set == BaudChange::Success) {
                    changed = true;
                    newRate = *rate;
                } else if (const QString text = BaudChange::setBaudErrorText(set); !text.isEmpty()) {
                    showMessageBox(text, kWarning, MsgBox::IconWarning);
                }
            } else {
                showMessageBox(QStringLiteral("波特率必须是整数，请重新选择或输入！"), kWarning, MsgBox::IconWarning);
            }
        }
    } else if (const QString text = BaudChange::getBaudErrorText(got); !text.isEmpty()) {
        showMessageBox(text, kWarning, MsgBox::IconWarning);
    }
    if (changed) {
        // The profile records the new rate only after SetCOMBaud succeeds.
        fillProfile().CurBAUD = newRate;
        showMessageBox(QStringLiteral("设置成功。"), kNotice, MsgBox::Ok);
    }
    cycle().resume();
}
