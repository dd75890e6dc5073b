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

QFont pixelFont(const QString &family, int px, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

} // namespace

MainWindow::MainWindow(const QString &appDir, QWidget *parent) : MainWindow(appDir, nullptr, parent) {}

MainWindow::MainWindow(const QString &appDir, std::unique_ptr<ReaderLibrary> library, QWidget *parent)
    : QWidget(parent), appDir_(appDir)
{
    readerLibrary_ = library ? std::move(library) : std::make_unique<SdtApi>(appDir_);
    reader_ = std::make_unique<ReaderConnection>(readerLibrary_.get());
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(pixelFont(QStringLiteral("宋体"), 12));
    resize(792, 573);
    buildControls();
    FormCreate();
}

MainWindow::~MainWindow() = default;

int MainWindow::ShowMessageBox(const QString &text, const QString &caption, int flags)
{
    return ::ShowMessageBox(this, text, caption, flags);
}

void MainWindow::reportError(const QString &text)
{
    ShowMessageBox(text, windowTitle(), MsgBox::IconError);
}

QString MainWindow::fieldText(const QWidget *field)
{
    if (auto *e = qobject_cast<const QLineEdit *>(field))
        return e->text();
    if (auto *m = qobject_cast<const QPlainTextEdit *>(field))
        return m->toPlainText();
    return {};
}

std::array<QWidget *, 13> MainWindow::cardFields() const
{
    return {esName, esSex, esFolk, esBirth, esAddr, esID, esIssue, esBegin, esEnd, esNewAddr,
            esCardGL, esCardSN, esCardDN};
}

void MainWindow::clearCardFields()
{
    for (QWidget *w : cardFields()) {
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->clear();
        else if (auto *m = qobject_cast<QPlainTextEdit *>(w))
            m->clear();
        w->repaint();
    }
    Label25->clear();
    Label25->repaint();
}

void MainWindow::setStatus(const QString &text)
{
    txtCard->setText(text);
    emit statusChanged(text);
}

void MainWindow::buildControls()
{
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

    Image3 = new ImageBox(this, ImageBox::Fit::Stretch);
    Image3->setGeometry(0, 0, 792, 573);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setGeometry(264, 153, 465, 329);
    Image2 = new ImageBox(this, ImageBox::Fit::Proportional);
    Image2->setGeometry(289, 160, 415, 259);
    Image4 = new ImageBox(this, ImageBox::Fit::Proportional);
    Image4->setGeometry(48, 8, 153, 166);
    Image1 = new ImageBox(this, ImageBox::Fit::Center);
    Image1->setGeometry(573, 205, 102, 126);
    Image5 = new ImageBox(this, ImageBox::Fit::Stretch);
    Image5->setGeometry(31, 456, 83, 39);

    Label15 = label(QStringLiteral("中华人民共和国"), 320, 24, kGrey, 42, true);
    Label16 = label(QStringLiteral("第二代居民身份证"), 232, 88, kGrey, 56, true);
    Label17 = new QLabel(QStringLiteral("验证系统"), this);
    Label17->setFont(pixelFont(QStringLiteral("华文彩云"), 42, true));
    Label17->setWordWrap(true);
    Label17->setGeometry(100, 193, 49, 200);
    Label17->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    {
        QPalette pal = Label17->palette();
        pal.setColor(QPalette::WindowText, QColor(30, 80, 160));
        Label17->setPalette(pal);
    }
    Label18 = label(QStringLiteral("泽文信息技术有限公司"), 11, 504, kNavy, 12, false);
    Label19 = label(QStringLiteral("Zelvan Information Technology Co."), 12, 522, kNavy, 12, false);
    Label23 = label(QStringLiteral("软件版本号："), 122, 462, Qt::black, 12, false);
    Ver = label(QStringLiteral("2005"), 194, 462, Qt::black, 12, false);
    Label24 = label(QStringLiteral("Build："), 122, 480, Qt::black, 12, false);
    Build = label(QStringLiteral("1.3.12"), 172, 480, Qt::black, 12, false);

    Label1 = label(QStringLiteral("姓  名"), 316, 194, kTeal, 13, true);
    Label14 = label(QStringLiteral("性  别"), 316, 226, kTeal, 13, true);
    Label8 = label(QStringLiteral("民  族"), 412, 227, kTeal, 13, true);
    Label10 = label(QStringLiteral("出  生"), 316, 258, kTeal, 13, true);
    Label9 = label(QStringLiteral("住  址"), 316, 292, kTeal, 13, true);
    Label7 = label(QStringLiteral("公民身份号码"), 311, 360, kTeal, 19, true);
    Label3 = label(QStringLiteral("签发机关"), 283, 426, kTeal, 12, true);
    Label2 = label(QStringLiteral("最新住址"), 283, 447, kTeal, 12, true);
    Label5 = label(QStringLiteral("有效期起"), 576, 426, kTeal, 12, true);
    Label13 = label(QStringLiteral("有效期止"), 576, 447, kTeal, 12, true);
    Label26 = label(QStringLiteral("初次编号户口所在地行政区："), 322, 390, Qt::black, 12, false);
    Label25 = label(QString(), 483, 390, Qt::blue, 12, false);
    Label25->setWordWrap(true);
    Label25->setGeometry(483, 390, 201, 28);
    Label25->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label4 = label(QStringLiteral("卡管理号IIN"), 77, 558, Qt::black, 12, false);
    Label6 = label(QStringLiteral("卡序列号SN"), 220, 558, Qt::black, 12, false);
    Label11 = label(QStringLiteral("卡信息DN"), 392, 558, Qt::black, 12, false);
    Label12 = label(QString(), 664, 558, Qt::black, 12, false);
    Label12->resize(80, 14);
    for (QLabel *l : {Label4, Label6, Label11, Label12})
        l->hide();

    esName = edit(368, 188, 193, 23, QStringLiteral("方正宋体-人口信息"), 19);
    esSex = edit(368, 224, 41, 21, QStringLiteral("宋体"), 19);
    esFolk = edit(464, 224, 97, 21, QStringLiteral("方正宋体-人口信息"), 19);
    esBirth = edit(368, 257, 193, 21, QStringLiteral("宋体"), 19);
    esAddr = memo(368, 289, 193, 58, QStringLiteral("方正宋体-人口信息"), 16);
    esID = edit(432, 356, 225, 23, QStringLiteral("宋体"), 19, true);
    esIssue = edit(335, 423, 233, 20, QStringLiteral("宋体"), 12);
    esBegin = edit(631, 423, 81, 20, QStringLiteral("宋体"), 12);
    esEnd = edit(631, 444, 81, 21, QStringLiteral("宋体"), 12);
    esNewAddr = memo(335, 444, 233, 33, QStringLiteral("宋体"), 12);
    esCardGL = edit(152, 555, 65, 16, QStringLiteral("宋体"), 12);
    esCardSN = edit(288, 555, 120, 16, QStringLiteral("宋体"), 12);
    esCardDN = edit(449, 555, 210, 16, QStringLiteral("宋体"), 12);
    for (QLineEdit *e : {esCardGL, esCardSN, esCardDN})
        e->hide();
    for (QWidget *w : {static_cast<QWidget *>(esName), static_cast<QWidget *>(esSex), static_cast<QWidget *>(esFolk),
                       static_cast<QWidget *>(esBirth), static_cast<QWidget *>(esAddr), static_cast<QWidget *>(esID),
                       static_cast<QWidget *>(esIssue), static_cast<QWidget *>(esBegin), static_cast<QWidget *>(esEnd),
                       static_cast<QWidget *>(esNewAddr)})
        w->installEventFilter(this);

    // Fill markers sit on top of their fields.
    const QWidget *markerFields[13] = {esName, esSex, esFolk, esBirth, esAddr, esID, esIssue,
                                       esBegin, esEnd, esNewAddr, esCardGL, esCardSN, esCardDN};
    for (int i = 0; i < 13; ++i) {
        auto *m = new QLabel(QString::number(i + 1), this);
        m->setObjectName(QStringLiteral("S%1").arg(i + 1));
        m->setFont(pixelFont(QStringLiteral("宋体"), 14, true));
        m->setAlignment(Qt::AlignCenter);
        m->setStyleSheet(QStringLiteral("QLabel { color: red; background: #fff3c4; border: 1px solid #d04040; }"));
        m->setGeometry(markerFields[i]->x(), markerFields[i]->y(), 22, 18);
        m->hide();
        S[i] = m;
    }

    txtCard = new QLabel(QStringLiteral("请连接Zelvan验证机具！"), this);
    txtCard->setGeometry(265, 491, 465, 16);
    txtCard->setAutoFillBackground(true);
    txtCard->setFont(pixelFont(QStringLiteral("宋体"), 12, true));
    {
        QPalette pal = txtCard->palette();
        pal.setColor(QPalette::Window, QColor(255, 251, 240));
        pal.setColor(QPalette::WindowText, Qt::red);
        txtCard->setPalette(pal);
    }

    SpeedButton1 = button(QStringLiteral("开始读卡"), 263, 509, 66, 22);
    SpeedButton10 = button(QStringLiteral("参数设置"), 344, 510, 73, 22);
    SpeedButton3 = button(QStringLiteral("设置目标"), 430, 509, 66, 22);
    SpeedButton7 = button(QStringLiteral("目标填充"), 508, 509, 66, 22);
    SpeedButton6 = button(QStringLiteral("数据查询"), 584, 509, 66, 22);
    SpeedButton4 = button(QStringLiteral("退  出"), 657, 510, 72, 21);
    SpeedButton5 = new QToolButton(this);
    SpeedButton5->setAutoRaise(true);
    SpeedButton5->setGeometry(123, 46, 3, 3);
    SpeedButton5->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));

    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    Button1->move(184, 280);
    Button1->hide();
    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(728, 0, 60, 90);
    ListBox1->hide();

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);

    Pop1 = new QMenu(this);
    N2 = Pop1->addAction(QStringLiteral("数据查询"));
    N3 = Pop1->addAction(QStringLiteral("简洁模式"));
    N1 = Pop1->addAction(QStringLiteral("关于"));
    aaa1 = Pop1->addAction(QStringLiteral("退出"));

    // Stacking: background, frame, card face, texts and fields, photo, markers.
    Image3->lower();
    for (QWidget *w : std::initializer_list<QWidget *>{Bevel1, Image2, Image4, Image5})
        w->raise();
    const QList<QLabel *> labels = findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (QLabel *l : labels)
        if (!std::count(S.begin(), S.end(), l))
            l->raise();
    for (QWidget *w : cardFields())
        w->raise();
    Image1->raise();
    for (QWidget *w : std::initializer_list<QWidget *>{txtCard, SpeedButton1, SpeedButton10, SpeedButton3,
                                                       SpeedButton7, SpeedButton6, SpeedButton4, SpeedButton5})
        w->raise();
    for (QLabel *m : S)
        m->raise();
}

void MainWindow::FormCreate()
{
    // 1
    if (QScreen *screen = QGuiApplication::primaryScreen())
        ScreenPPI = qRound(screen->logicalDotsPerInch());
    RareFontName = QStringLiteral("宋体");
    cycle.Exiting = false;
    cycle.CycleState = 0;
    // 2, 3: dates and times use the program's own "yyyy-MM-dd" and "HH:mm:ss" forms.
    PhotoFileBase = now().toString(QStringLiteral("HHmmsszzz"));
    MngInfoMode = false;
    cycle.PromptForCard = true;
    // 4
    clearCardFields();
    // 5
    readStartupSettings();
    // 6
    applyRareFont();
    // 7
    PrepareStoredQueries();
    // 8: no task-bar entry while the tray icon stands in (see createTrayIcon).
    // 9
    Image1->setTransparentColor(QColor());
    // 10
    createTrayIcon();
    // 11: NationNames is filled on construction.
    // 12
    loadDesignPictures();
    // 13
    loadProfile();
    desktop_ = std::make_unique<AtspiDesktop>();
    filler_ = std::make_unique<TargetFiller>(*desktop_);
    photoDecoder_ = std::make_unique<PhotoDecoder>(appDir_);
    connectReading();
    connectFill();
    connectBehaviour();
    // 14, 15
    startupReaderSearch();
}

void MainWindow::setWindows(const Windows &w)
{
    windows = w;
}

void MainWindow::setDesktop(std::unique_ptr<Desktop> desktop)
{
    filler_.reset();
    desktop_ = std::move(desktop);
    filler_ = std::make_unique<TargetFiller>(*desktop_);
}

void MainWindow::readStartupSettings()
{
    const Settings settings(appDir_);
    BackgroundPath = settings.bkPic();
    LogoPath = settings.logoPic();
    RareFontName = settings.rareFont();
    SaveRawData = settings.saveRawData();
}

void MainWindow::PrepareStoredQueries()
{
    database_ = std::make_unique<CardDatabase>(QDir(appDir_));
    ListBox1->clear();
    if (!database_->open()) {
        qWarning("zvid: card database: %s", qPrintable(database_->lastError()));
        return;
    }
    ListBox1->addItems(database_->database().tables(QSql::AllTables));
    cardStore_ = std::make_unique<CardStore>(database_->database());
}

void MainWindow::loadProfile()
{
    try {
        LoadFillProfile(appDir_, FillProfile);
    } catch (const IniWriteError &e) {
        reportError(e.message());
    }
    if (FillProfile.bAutoHide)
        cycle.HideSeconds = FillProfile.nAutoHideTime;
    if (FillProfile.bAutoClear)
        cycle.ClearSeconds = FillProfile.nAutoClearTime;
}

void MainWindow::loadDesignPictures()
{
    Image3->setPicture(Artwork::background());
    Image2->setPicture(Artwork::cardFace());
    Image4->setPicture(Artwork::logo());
    Image5->setPicture(Artwork::smallPicture());
    // Paths count from the application folder, as in the settings dialog.
    auto loadIf = [this](ImageBox *box, const QString &path) {
        const QImage img = LoadSettingsPicture(appDir_, path);
        if (!img.isNull())
            box->setPicture(img);
    };
    loadIf(Image3, BackgroundPath);
    loadIf(Image4, LogoPath);
}

void MainWindow::applyRareFont()
{
    if (!QFontDatabase::families().contains(RareFontName))
        return;
    for (QWidget *w : {static_cast<QWidget *>(esName), static_cast<QWidget *>(esFolk), static_cast<QWidget *>(esAddr),
                       static_cast<QWidget *>(esIssue), static_cast<QWidget *>(esNewAddr)}) {
        QFont f = w->font();
        f.setFamily(RareFontName);
        w->setFont(f);
    }
}

void MainWindow::createTrayIcon()
{
    const QIcon icon(QPixmap::fromImage(Artwork::trayIcon(32)));
    setWindowIcon(icon);
    // Where the desktop has a notification area the icon stands in for a task-bar button.
    TrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (TrayAvailable)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    trayIcon = new QSystemTrayIcon(icon, this);
    trayIcon->setToolTip(kTitle);
    trayIcon->show();
}
