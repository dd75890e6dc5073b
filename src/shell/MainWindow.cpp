/*
 * Builds the station's main window: a fixed-size set of labels, read-only fields, pictures and
 * buttons at absolute pixel positions, then starts the station behind it. All four constructors
 * end in the last one. That one first creates the Station owning the reading cycle, reader
 * connection, database and fill profile, and the accessors below only forward to it.
 * buildControls() must run before startUp(), because startup clears the fields, fills the table
 * list, sets pictures and connects signals on the widgets it made. The card fields, the fill
 * markers and cardFields() share one index order, which the markers and clearCard() rely on.
 */
#include "MainWindow.h"

#include "Artwork.h"
#include "AtspiDesktop.h"
#include "CardDatabase.h"
#include "CardStore.h"
#include "SettingsDialog.h"
#include "FillTarget.h"
#include "ImageBox.h"
#include "IniFile.h"
#include "PhotoDecoder.h"
#include "ReaderConnection.h"
#include "SdtApi.h"
#include "Settings.h"
#include "Station.h"
#include "MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Zelvan第二代居民身份证验证软件");
const QColor kTeal(0, 128, 128);
const QColor kGrey(128, 128, 128);
const QColor kNavy(0, 0, 128);

// Sizes in pixels rather than points, so text keeps its size against the fixed pixel geometry
// whatever the screen resolution.
QFont pixelFont(const QString &family, int px, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

} // namespace

// Program and data share the one folder, and the null library is handed on to Station as it is.
MainWindow::MainWindow(const QString &appDir, QWidget *parent) : MainWindow(StationFolders{appDir, appDir}, nullptr, parent) {}

MainWindow::MainWindow(const StationFolders &folders, QWidget *parent) : MainWindow(folders, nullptr, parent) {}

MainWindow::MainWindow(const QString &appDir, std::unique_ptr<ReaderLibrary> library, QWidget *parent)
    : MainWindow(StationFolders{appDir, appDir}, std::move(library), parent)
{
}

// m_station is made in the initialiser list, before buildControls() and startUp(), which reach it
// through appDir(), cycle() and database().
MainWindow::MainWindow(const StationFolders &folders, std::unique_ptr<ReaderLibrary> library, QWidget *parent)
    : QWidget(parent), m_station(std::make_unique<Station>(folders, std::move(library)))
{
    setWindowTitle(kTitle);
    // CustomizeWindowHint drops the default decorations, so only the title, system menu and close
    // button appear, with no minimise or maximise button. The fixed-size hint gives a
    // non-resizable frame on Windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(pixelFont(QStringLiteral("宋体"), 12));
    // Matches the background box's geometry and the default size of Artwork::background, so the
    // stretched background is drawn at its own size.
    resize(792, 573);
    buildControls();
    startUp();
}

MainWindow::~MainWindow() = default;

QString MainWindow::appDir() const { return m_station->appDir(); }
// These return references into the Station, so they are valid only while this window owns it.
ReadingCycle &MainWindow::cycle() const { return m_station->cycle(); }
ReaderConnection &MainWindow::reader() const { return m_station->reader(); }
CardDatabase *MainWindow::database() const { return m_station->database(); }
FillComponent &MainWindow::fillProfile() const { return m_station->profile(); }
Desktop &MainWindow::desktop() const { return m_station->desktop(); }
void MainWindow::setDesktop(std::unique_ptr<Desktop> desktop) { m_station->setDesktop(std::move(desktop)); }
void MainWindow::setClock(ReadingCycle::Clock clock) { cycle().setClock(std::move(clock)); }

int MainWindow::showMessageBox(const QString &text, const QString &caption, int flags)
{
    return ::ShowMessageBox(this, text, caption, flags);
}

void MainWindow::reportError(const QString &text)
{
    // windowTitle() is kTitle, set in the constructor.
    showMessageBox(text, windowTitle(), MsgBox::IconError);
}

std::array<QWidget *, 13> MainWindow::cardFields() const
{
    // Index i is the field of fill marker i+1, in the same order as markerFields in
    // buildControls(). The last three are the management-number fields.
    return {m_nameField, m_sexField, m_nationField, m_birthField, m_addressField, m_idNumberField,
            m_issuerField, m_validFromField, m_validToField, m_newAddressField,
            m_cardIinField, m_cardSnField, m_cardDnField};
}

void MainWindow::clearCard()
{
    for (QWidget *w : cardFields()) {
        // The array holds plain QWidget pointers, so qobject_cast selects the clear() of a line
        // edit or a plain-text edit.
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->clear();
        else if (auto *m = qobject_cast<QPlainTextEdit *>(w))
            m->clear();
        // repaint() paints at once instead of queuing an update, so the emptied card shows even
        // before control returns to the event loop.
        w->repaint();
    }
    // The pass-number field and region line are not in cardFields(), so they are cleared here.
    m_passNumberField->clear();
    m_regionLine->clear();
    m_regionLine->repaint();
}

void MainWindow::setStatus(const QString &text)
{
    m_statusLine->setText(text);
    emit statusChanged(text);
}

void MainWindow::buildControls()
{
    // Sizes each label to its text once with adjustSize(). A label whose text changes later keeps
    // that size unless it is given a geometry, as the region line and read-time label are below.
    auto label = [this](const QString &text, int x, int y, const QColor &colour, int px, bool bold) {
        auto *l = new QLabel(text, this);
        l->setFont(pixelFont(QStringLiteral("宋体"), px, bold));
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // Fields are read-only, frameless and transparent, so the card-face picture shows behind the
    // blue text. ClickFocus keeps them out of the Tab order yet lets a click select and copy.
    auto edit = [this](int x, int y, int w, int h, const QString &family, int px, bool bold = false) {
        auto *e = new QLineEdit(this);
        e->setGeometry(x, y, w, h);
        e->setReadOnly(true);
        e->setFrame(false);
        e->setFont(pixelFont(family, px, bold));
        e->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: blue; border: none; }"));
        e->setFocusPolicy(Qt::ClickFocus);
        return e;
    };
    // The multi-line variant has no scroll bars and no document margin. Its text starts at the
    // same left edge as the line edits, and what does not fit the fixed height is cut off.
    auto memo = [this](int x, int y, int w, int h, const QString &family, int px) {
        auto *m = new QPlainTextEdit(this);
        m->setGeometry(x, y, w, h);
        m->setReadOnly(true);
        m->setFrameShape(QFrame::NoFrame);
        m->setFont(pixelFont(family, px));
        m->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: blue; border: none; }"));
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->document()->setDocumentMargin(0);
        return m;
    };
    // Flat tool buttons whose border is transparent until hovered, so they sit on the background
    // picture.
    auto button = [this](const QString &text, int x, int y, int w, int h) {
        auto *b = new QToolButton(this);
        b->setText(text);
        b->setAutoRaise(true);
        b->setGeometry(x, y, w, h);
        b->setStyleSheet(QStringLiteral(
            "QToolButton { color: #102a5c; border: 1px solid transparent; border-radius: 3px; }"
            "QToolButton:hover { border-color: #6b8fc2; background: rgba(255,255,255,120); }"
            "QToolButton:pressed { background: rgba(107,143,194,120); }"
            "QToolButton:disabled { color: #8a93a3; }"));
        return b;
    };

    // The background stretches over the whole window. The card face and logo keep their aspect
    // ratio inside their boxes. The photo is drawn at its own size, centred in 102×126, and cut
    // off if larger.
    m_background = new ImageBox(this, ImageBox::Fit::Stretch);
    m_background->setGeometry(0, 0, 792, 573);
    m_cardFrame = new QFrame(this);
    m_cardFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_cardFrame->setGeometry(264, 153, 465, 329);
    m_cardFace = new ImageBox(this, ImageBox::Fit::Proportional);
    m_cardFace->setGeometry(289, 160, 415, 259);
    m_logoView = new ImageBox(this, ImageBox::Fit::Proportional);
    m_logoView->setGeometry(48, 8, 153, 166);
    m_photoView = new ImageBox(this, ImageBox::Fit::Center);
    m_photoView->setGeometry(573, 205, 102, 126);
    m_smallPicture = new ImageBox(this, ImageBox::Fit::Stretch);
    m_smallPicture->setGeometry(31, 456, 83, 39);

    m_countryTitle = label(QStringLiteral("中华人民共和国"), 320, 24, kGrey, 42, true);
    m_cardTitle = label(QStringLiteral("第二代居民身份证"), 232, 88, kGrey, 56, true);
    m_systemTitle = new QLabel(QStringLiteral("验证系统"), this);
    m_systemTitle->setFont(pixelFont(QStringLiteral("华文彩云"), 42, true));
    // Word wrap in a 49-pixel column with a 42-pixel font makes the title run down as a column of
    // characters.
    m_systemTitle->setWordWrap(true);
    m_systemTitle->setGeometry(100, 193, 49, 200);
    m_systemTitle->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    {
        QPalette pal = m_systemTitle->palette();
        pal.setColor(QPalette::WindowText, QColor(30, 80, 160));
        m_systemTitle->setPalette(pal);
    }
    m_companyName = label(QStringLiteral("泽文信息技术有限公司"), 11, 504, kNavy, 12, false);
    m_companyNameEnglish = label(QStringLiteral("Zelvan Information Technology Co."), 12, 522, kNavy, 12, false);
    m_versionCaption = label(QStringLiteral("软件版本号："), 122, 462, Qt::black, 12, false);
    m_versionLabel = label(QStringLiteral("2005"), 194, 462, Qt::black, 12, false);
    m_buildCaption = label(QStringLiteral("Build："), 122, 480, Qt::black, 12, false);
    m_buildLabel = label(QStringLiteral("1.3.12"), 172, 480, Qt::black, 12, false);

    m_nameCaption = label(QStringLiteral("姓  名"), 316, 194, kTeal, 13, true);
    m_sexCaption = label(QStringLiteral("性  别"), 316, 226, kTeal, 13, true);
    m_nationCaption = label(QStringLiteral("民  族"), 412, 227, kTeal, 13, true);
    m_birthCaption = label(QStringLiteral("出  生"), 316, 258, kTeal, 13, true);
    m_addressCaption = label(QStringLiteral("住  址"), 316, 292, kTeal, 13, true);
    m_idNumberCaption = label(QStringLiteral("公民身份号码"), 311, 360, kTeal, 19, true);
    m_issuerCaption = label(QStringLiteral("签发机关"), 283, 426, kTeal, 12, true);
    m_newAddressCaption = label(QStringLiteral("最新住址"), 283, 447, kTeal, 12, true);
    m_validFromCaption = label(QStringLiteral("有效期起"), 576, 426, kTeal, 12, true);
    m_validToCaption = label(QStringLiteral("有效期止"), 576, 447, kTeal, 12, true);
    m_regionCaption = label(QStringLiteral("初次编号户口所在地行政区："), 322, 390, Qt::black, 12, false);
    m_regionLine = label(QString(), 483, 390, Qt::blue, 12, false);
    m_regionLine->setWordWrap(true);
    // label() sized the empty region line to almost nothing. This gives it a 201×28 area that
    // wraps onto a second line.
    m_regionLine->setGeometry(483, 390, 201, 28);
    m_regionLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_cardIinCaption = label(QStringLiteral("卡管理号IIN"), 77, 558, Qt::black, 12, false);
    m_cardSnCaption = label(QStringLiteral("卡序列号SN"), 220, 558, Qt::black, 12, false);
    m_cardDnCaption = label(QStringLiteral("卡信息DN"), 392, 558, Qt::black, 12, false);
    m_readTimeLabel = label(QString(), 664, 558, Qt::black, 12, false);
    // Empty text leaves adjustSize() with no width, so the read-time label gets a fixed 80×14.
    m_readTimeLabel->resize(80, 14);
    // The management-number captions and read time start hidden, as do their fields below.
    for (QLabel *l : {m_cardIinCaption, m_cardSnCaption, m_cardDnCaption, m_readTimeLabel})
        l->hide();

    m_nameField = edit(368, 188, 193, 23, QStringLiteral("方正宋体-人口信息"), 19);
    m_sexField = edit(368, 224, 41, 21, QStringLiteral("宋体"), 19);
    m_nationField = edit(464, 224, 97, 21, QStringLiteral("方正宋体-人口信息"), 19);
    m_birthField = edit(368, 257, 193, 21, QStringLiteral("宋体"), 19);
    m_addressField = memo(368, 289, 193, 58, QStringLiteral("方正宋体-人口信息"), 16);
    m_idNumberField = edit(432, 356, 225, 23, QStringLiteral("宋体"), 19, true);
    m_issuerField = edit(335, 423, 233, 20, QStringLiteral("宋体"), 12);
    m_validFromField = edit(631, 423, 81, 20, QStringLiteral("宋体"), 12);
    m_validToField = edit(631, 444, 81, 21, QStringLiteral("宋体"), 12);
    m_newAddressField = memo(335, 444, 233, 33, QStringLiteral("宋体"), 12);
    m_cardIinField = edit(152, 555, 65, 16, QStringLiteral("宋体"), 12);
    m_cardSnField = edit(288, 555, 120, 16, QStringLiteral("宋体"), 12);
    m_cardDnField = edit(449, 555, 210, 16, QStringLiteral("宋体"), 12);
    for (QLineEdit *e : {m_cardIinField, m_cardSnField, m_cardDnField})
        e->hide();
    // The card face carries them, so that they follow it in both window modes.
    m_passNumberCaption = new QLabel(QStringLiteral("通行证号码"), m_cardFace);
    m_passNumberCaption->setFont(pixelFont(QStringLiteral("宋体"), 13, true));
    {
        QPalette pal = m_passNumberCaption->palette();
        pal.setColor(QPalette::WindowText, kTeal);
        m_passNumberCaption->setPalette(pal);
    }
    m_passNumberCaption->move(27, 8);
    m_passNumberCaption->adjustSize();
    // edit() parents the field to the window, and setParent moves it onto the card face. From then
    // on move(110, 4) counts from the card face's corner, so caption and field follow the card
    // face wherever it goes.
    m_passNumberField = edit(0, 0, 150, 21, QStringLiteral("宋体"), 17);
    m_passNumberField->setParent(m_cardFace);
    m_passNumberField->move(110, 4);
    m_passNumberCaption->hide();
    m_passNumberField->hide();
    // These ten fields send their events through MainWindow::eventFilter first. The three
    // management-number fields do not.
    for (QWidget *w : {static_cast<QWidget *>(m_nameField), static_cast<QWidget *>(m_sexField), static_cast<QWidget *>(m_nationField),
                       static_cast<QWidget *>(m_birthField), static_cast<QWidget *>(m_addressField), static_cast<QWidget *>(m_idNumberField),
                       static_cast<QWidget *>(m_issuerField), static_cast<QWidget *>(m_validFromField), static_cast<QWidget *>(m_validToField),
                       static_cast<QWidget *>(m_newAddressField)})
        w->installEventFilter(this);

    // Fill markers sit on top of their fields.
    const QWidget *markerFields[13] = {m_nameField, m_sexField, m_nationField, m_birthField, m_addressField, m_idNumberField, m_issuerField,
                                       m_validFromField, m_validToField, m_newAddressField, m_cardIinField, m_cardSnField, m_cardDnField};
    // Marker i+1 is placed on the top-left corner of field i, 22×18, hidden, and named fillMarker1
    // to fillMarker13. The position is copied from the field only here.
    for (int i = 0; i < 13; ++i) {
        auto *m = new QLabel(QString::number(i + 1), this);
        m->setObjectName(QStringLiteral("fillMarker%1").arg(i + 1));
        m->setFont(pixelFont(QStringLiteral("宋体"), 14, true));
        m->setAlignment(Qt::AlignCenter);
        m->setStyleSheet(QStringLiteral("QLabel { color: red; background: #fff3c4; border: 1px solid #d04040; }"));
        m->setGeometry(markerFields[i]->x(), markerFields[i]->y(), 22, 18);
        m->hide();
        m_fillMarkers[i] = m;
    }
    // Its number comes from FillComponent::EnglishNameMarker and its style sheet from the first
    // marker, so it looks like the others. (3, 130) is relative to the card face.
    m_englishNameMarker = new QLabel(QString::number(FillComponent::EnglishNameMarker), m_cardFace);
    m_englishNameMarker->setFont(pixelFont(QStringLiteral("宋体"), 14, true));
    m_englishNameMarker->setAlignment(Qt::AlignCenter);
    m_englishNameMarker->setStyleSheet(m_fillMarkers[0]->styleSheet());
    m_englishNameMarker->setToolTip(QStringLiteral("英文姓名"));
    m_englishNameMarker->setGeometry(3, 130, 22, 18);
    m_englishNameMarker->hide();

    m_statusLine = new QLabel(QStringLiteral("请连接Zelvan验证机具！"), this);
    m_statusLine->setGeometry(265, 491, 465, 16);
    // A QLabel paints its Window colour only with autoFillBackground set. Without it the
    // background colour set below would not show.
    m_statusLine->setAutoFillBackground(true);
    m_statusLine->setFont(pixelFont(QStringLiteral("宋体"), 12, true));
    {
        QPalette pal = m_statusLine->palette();
        pal.setColor(QPalette::Window, QColor(255, 251, 240));
        pal.setColor(QPalette::WindowText, Qt::red);
        m_statusLine->setPalette(pal);
    }

    m_startStopButton = button(QStringLiteral("开始读卡"), 263, 509, 66, 22);
    m_settingsButton = button(QStringLiteral("参数设置"), 344, 510, 73, 22);
    m_targetsButton = button(QStringLiteral("设置目标"), 430, 509, 66, 22);
    m_fillButton = button(QStringLiteral("目标填充"), 508, 509, 66, 22);
    m_recordsButton = button(QStringLiteral("数据查询"), 584, 509, 66, 22);
    m_exitButton = button(QStringLiteral("退  出"), 657, 510, 72, 21);
    // A 3×3 borderless, transparent button inside the logo's area, which spans x 48–201 and y
    // 8–174.
    m_managementSwitch = new QToolButton(this);
    m_managementSwitch->setAutoRaise(true);
    m_managementSwitch->setGeometry(123, 46, 3, 3);
    m_managementSwitch->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));

    // Both start hidden, and openDatabase() fills the table list.
    m_selfTestButton = new QPushButton(QStringLiteral("自检"), this);
    m_selfTestButton->move(184, 280);
    m_selfTestButton->hide();
    m_tableList = new QListWidget(this);
    m_tableList->setGeometry(728, 0, 60, 90);
    m_tableList->hide();

    m_trayMenu = new QMenu(this);
    m_recordsAction = m_trayMenu->addAction(QStringLiteral("数据查询"));
    m_modeAction = m_trayMenu->addAction(QStringLiteral("简洁模式"));
    m_aboutAction = m_trayMenu->addAction(QStringLiteral("关于"));
    m_exitAction = m_trayMenu->addAction(QStringLiteral("退出"));

    // Stacking: background, frame, card face, texts and fields, photo, markers.
    m_background->lower();
    for (QWidget *w : std::initializer_list<QWidget *>{m_cardFrame, m_cardFace, m_logoView, m_smallPicture})
        w->raise();
    // Direct children only, so the pass-number caption and English-name marker stay with the card
    // face. Fill markers are skipped here and raised at the end.
    const QList<QLabel *> labels = findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (QLabel *l : labels)
        if (!std::count(m_fillMarkers.begin(), m_fillMarkers.end(), l))
            l->raise();
    for (QWidget *w : cardFields())
        w->raise();
    m_photoView->raise();
    for (QWidget *w : std::initializer_list<QWidget *>{m_statusLine, m_startStopButton, m_settingsButton, m_targetsButton,
                                                       m_fillButton, m_recordsButton, m_exitButton, m_managementSwitch})
        w->raise();
    for (QLabel *m : m_fillMarkers)
        m->raise();

    // Each control is known by its member name (tests find them by it).
    const std::pair<QObject *, const char *> names[] = {
        {m_photoView, "photoView"}, {m_cardFace, "cardFace"}, {m_background, "background"},
        {m_logoView, "logoView"}, {m_smallPicture, "smallPicture"}, {m_cardFrame, "cardFrame"},
        {m_countryTitle, "countryTitle"}, {m_cardTitle, "cardTitle"}, {m_systemTitle, "systemTitle"},
        {m_companyName, "companyName"}, {m_companyNameEnglish, "companyNameEnglish"},
        {m_versionCaption, "versionCaption"}, {m_versionLabel, "versionLabel"},
        {m_buildCaption, "buildCaption"}, {m_buildLabel, "buildLabel"},
        {m_nameCaption, "nameCaption"}, {m_sexCaption, "sexCaption"}, {m_nationCaption, "nationCaption"},
        {m_birthCaption, "birthCaption"}, {m_addressCaption, "addressCaption"},
        {m_idNumberCaption, "idNumberCaption"}, {m_issuerCaption, "issuerCaption"},
        {m_newAddressCaption, "newAddressCaption"}, {m_validFromCaption, "validFromCaption"},
        {m_validToCaption, "validToCaption"}, {m_regionCaption, "regionCaption"}, {m_regionLine, "regionLine"},
        {m_cardIinCaption, "cardIinCaption"}, {m_cardSnCaption, "cardSnCaption"},
        {m_cardDnCaption, "cardDnCaption"}, {m_readTimeLabel, "readTimeLabel"},
        {m_nameField, "nameField"}, {m_sexField, "sexField"}, {m_nationField, "nationField"},
        {m_birthField, "birthField"}, {m_addressField, "addressField"}, {m_idNumberField, "idNumberField"},
        {m_issuerField, "issuerField"}, {m_validFromField, "validFromField"}, {m_validToField, "validToField"},
        {m_newAddressField, "newAddressField"}, {m_cardIinField, "cardIinField"},
        {m_cardSnField, "cardSnField"}, {m_cardDnField, "cardDnField"}, {m_statusLine, "statusLine"},
        {m_startStopButton, "startStopButton"}, {m_settingsButton, "settingsButton"},
        {m_targetsButton, "targetsButton"}, {m_fillButton, "fillButton"}, {m_recordsButton, "recordsButton"},
        {m_exitButton, "exitButton"}, {m_managementSwitch, "managementSwitch"},
        {m_selfTestButton, "selfTestButton"}, {m_tableList, "tableList"}, {m_trayMenu, "trayMenu"},
        {m_recordsAction, "recordsAction"}, {m_modeAction, "modeAction"}, {m_aboutAction, "aboutAction"},
        {m_exitAction, "exitAction"}, {m_passNumberCaption, "passNumberCaption"},
        {m_passNumberField, "passNumberField"}, {m_englishNameMarker, "englishNameMarker"},
    };
    // The fill markers are not in this list and keep the fillMarker names given above.
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
}

void MainWindow::startUp()
{
    // Logical DPI rounded to an integer. Without a primary screen m_screenPpi keeps its default of
    // 96.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_screenPpi = qRound(screen->logicalDotsPerInch());
    // Gives the name a value before readStartupSettings() replaces it.
    m_rareFontName = QStringLiteral("宋体");
    // Questions from the reading cycle go through this window's message box, so they appear over
    // it.
    cycle().setPrompt([this](const QString &text, const QString &caption, int flags) {
        return showMessageBox(text, caption, flags);
    });
    clearCard();
    // Settings must be read before applyRareFont() and loadDesignPictures(), which use the font
    // name and picture paths it stores.
    readStartupSettings();
    applyRareFont();
    openDatabase();
    // An invalid colour turns keying off, so the photo is shown unaltered.
    m_photoView->setTransparentColor(QColor());
    // No task-bar entry while the tray icon stands in (see createTrayIcon).
    createTrayIcon();
    loadDesignPictures();
    loadProfile();
    connectReading();
    connectTargets();
    connectCommands();
    startupReaderSearch();
}

void MainWindow::readStartupSettings()
{
    // Read from the application folder. The paths and font name are kept for later steps, and the
    // raw-data flag goes straight to the cycle.
    const Settings settings(appDir());
    m_backgroundPath = settings.bkPic();
    m_logoPath = settings.logoPic();
    m_rareFontName = settings.rareFont();
    cycle().setSaveRawData(settings.saveRawData());
}

void MainWindow::openDatabase()
{
    // Cleared first, so a second call does not list the tables twice. On failure the list stays
    // empty.
    m_tableList->clear();
    if (!m_station->openDatabase()) {
        // Reading and filling go on; the database's own text names the file, the reason and
        // that reads are not kept.
        showMessageBox(m_station->databaseError(), QStringLiteral("警告信息"), MsgBox::IconWarning);
        return;
    }
    // QSql::AllTables also lists views and system tables.
    m_tableList->addItems(database()->database().tables(QSql::AllTables));
}

void MainWindow::loadProfile()
{
    // Only IniWriteError is caught and reported, after which startUp() continues. Any other
    // exception leaves this function.
    try {
        m_station->loadProfile();
    } catch (const IniWriteError &e) {
        reportError(e.message());
    }
}

void MainWindow::loadDesignPictures()
{
    // The drawn pictures come first, so each box has a picture even when a configured file cannot
    // be loaded.
    m_background->setPicture(Artwork::background());
    m_cardFace->setPicture(Artwork::cardFace());
    m_logoView->setPicture(Artwork::logo());
    m_smallPicture->setPicture(Artwork::smallPicture());
    // Paths count from the application folder, as in the settings dialog.
    auto loadIf = [this](ImageBox *box, const QString &path) {
        const QImage img = LoadSettingsPicture(appDir(), path);
        // A null image leaves the drawn picture in place. Only the background and logo can be
        // replaced this way.
        if (!img.isNull())
            box->setPicture(img);
    };
    loadIf(m_background, m_backgroundPath);
    loadIf(m_logoView, m_logoPath);
}

void MainWindow::applyRareFont()
{
    // hasFamily knows a font under each of its names, whatever the desktop's language.
    if (!QFontDatabase::hasFamily(m_rareFontName))
        return;
    // Only the family changes, so each field keeps the pixel size and weight from buildControls().
    // The sex, birth, ID-number and date fields keep their fonts.
    for (QWidget *w : {static_cast<QWidget *>(m_nameField), static_cast<QWidget *>(m_nationField), static_cast<QWidget *>(m_addressField),
                       static_cast<QWidget *>(m_issuerField), static_cast<QWidget *>(m_newAddressField)}) {
        QFont f = w->font();
        f.setFamily(m_rareFontName);
        w->setFont(f);
    }
}

void MainWindow::createTrayIcon()
{
    // The same 32-pixel drawing serves as both window icon and tray icon.
    const QIcon icon(QPixmap::fromImage(Artwork::trayIcon(32)));
    setWindowIcon(icon);
    // Where the desktop has a notification area the icon stands in for a task-bar button.
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // Clearing WindowType_Mask swaps only the window type for Qt::Tool and keeps the title,
    // close-button and fixed-size hints. setWindowFlags() also hides the widget, which does no
    // harm while the constructor is still running.
    if (m_trayAvailable)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    // The icon is created and shown whether or not a tray was found, and m_trayAvailable records
    // which case holds.
    m_trayIcon = new QSystemTrayIcon(icon, this);
    m_trayIcon->setToolTip(kTitle);
    m_trayIcon->show();
}
