/*
 * Builds a modal about dialog with an icon, product texts, and a description that scrolls upward
 * inside a framed panel. The description label is a child of the panel but sits in no layout, so
 * its position is set by hand. showEvent sizes the text to the panel, puts it just below the
 * panel's bottom and starts a 50-millisecond timer. Each tick of scrollText lifts the text one
 * pixel, which is 20 pixels a second. The event filter pauses this while the pointer is over the
 * text, and holdScrollingText stops the timer and pins the text near the top.
 */
#include "AboutBox.h"

#include "Artwork.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QFont pixelFont(int px, bool bold = false)
{
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

const char *const kDescription =
    "泽文信息技术有限公司\n"
    "专注于身份证件识读与核验\n"
    "\n"
    "本软件配合第二代居民身份证\n"
    "验证机具使用，可完成：\n"
    "\n"
    "· 读取证件信息与照片\n"
    "· 校验公民身份号码\n"
    "· 识别初次编号行政区\n"
    "· 提示证件过期\n"
    "· 保存验证记录\n"
    "· 自动填入业务系统\n"
    "· 查询、打印与导出\n"
    "· 数据备份与恢复\n"
    "\n"
    "使用提示：\n"
    "双击证件图案切换简洁模式\n"
    "关闭窗口后程序在通知区域运行\n"
    "单击通知区域图标显示主窗口\n"
    "右击图标弹出菜单，可退出程序\n"
    "\n"
    "感谢您选用Zelvan产品！\n"
    "技术支持：请联系您的经销商\n";

} // namespace

AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("关于Zelvan"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(pixelFont(12));
    // This is only an initial size; the layouts below can grow it, and the description panel takes
    // any extra height through its stretch of 1.
    resize(406, 251);

    m_programIcon = new QLabel(this);
    m_programIcon->setPixmap(QPixmap::fromImage(Artwork::aboutPicture(96, 96)));
    m_programIcon->setFixedSize(96, 96);

    m_productName = new QLabel(QStringLiteral("Zelvan第二代居民身份证验证软件"), this);
    m_productName->setFont(pixelFont(15, true));
    QPalette navy = m_productName->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    m_productName->setPalette(navy);
    m_versionLabel = new QLabel(QStringLiteral("软件版本号：2005"), this);
    m_buildLabel = new QLabel(QStringLiteral("Build：1.3.12"), this);
    m_copyright = new QLabel(QStringLiteral("泽文信息技术有限公司  版权所有"), this);

    m_descriptionPanel = new QFrame(this);
    m_descriptionPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_descriptionPanel->setMinimumHeight(76);
    m_descriptionPanel->setAutoFillBackground(true);
    QPalette panel = m_descriptionPanel->palette();
    panel.setColor(QPalette::Window, QColor(250, 250, 244));
    m_descriptionPanel->setPalette(panel);
    // Parented to the panel and added to no layout, so no layout moves it; showEvent, scrollText
    // and holdScrollingText set its position.
    m_descriptionText = new QLabel(QString::fromUtf8(kDescription), m_descriptionPanel);
    m_descriptionText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette teal = m_descriptionText->palette();
    teal.setColor(QPalette::WindowText, QColor(0, 96, 96));
    m_descriptionText->setPalette(teal);
    // The dialog watches the text for pointer enter and leave events, which eventFilter uses to
    // pause the scrolling.
    m_descriptionText->installEventFilter(this);

    m_okButton = new QPushButton(QStringLiteral("确  定"), this);
    m_okButton->setDefault(true);
    m_okButton->setFixedSize(75, 25);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(m_productName);
    texts->addWidget(m_versionLabel);
    texts->addWidget(m_buildLabel);
    texts->addWidget(m_copyright);
    texts->addStretch();
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(m_programIcon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addStretch();
    auto *all = new QVBoxLayout(this);
    all->setContentsMargins(12, 12, 12, 10);
    all->setSpacing(8);
    all->addLayout(top);
    all->addWidget(m_descriptionPanel, 1);
    all->addLayout(buttons);

    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setInterval(50);
    connect(m_scrollTimer, &QTimer::timeout, this, &AboutBox::scrollText);

    // Object names are set in one pass after construction; the timer is included because it is a
    // QObject too.
    const std::pair<QObject *, const char *> names[] = {
        {m_programIcon, "programIcon"}, {m_productName, "productName"}, {m_versionLabel, "versionLabel"},
        {m_buildLabel, "buildLabel"}, {m_copyright, "copyright"}, {m_descriptionPanel, "descriptionPanel"},
        {m_descriptionText, "descriptionText"}, {m_okButton, "okButton"}, {m_scrollTimer, "scrollTimer"},
    };
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
}

void AboutBox::holdScrollingText()
{
    m_scrollTimer->stop();
    // y 4 puts the text 4 pixels inside the panel's top, the same inset showEvent gives it at x;
    // m_scrolling is left as it is, but with the timer stopped no timed steps run.
    m_descriptionText->move(m_descriptionText->x(), 4);
}

void AboutBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore after minimizing, and leave
    // the text where it is; only shows made by the program restart it from the bottom.
    if (event->spontaneous())
        return;
    // With x 4 and the panel width minus 8, the text keeps 4 pixels on each side; adjustSize then
    // sets its height for that width.
    m_descriptionText->setFixedWidth(m_descriptionPanel->width() - 8);
    m_descriptionText->adjustSize();
    m_descriptionText->move(4, m_descriptionPanel->height());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres the dialog on the primary screen's full geometry; with no primary screen the
        // position is left unchanged.
        move(area.center() - rect().center());
    }
    m_scrolling = true;
    m_scrollTimer->start();
}

void AboutBox::scrollText()
{
    // The timer keeps ticking while the text is paused; this flag alone skips the steps.
    if (!m_scrolling)
        return;
    m_descriptionText->move(m_descriptionText->x(), m_descriptionText->y() - 1);
    // The text starts again from the bottom once it has moved past its width.
    if (m_descriptionText->y() < -m_descriptionText->width() - 30)
        m_descriptionText->move(m_descriptionText->x(), m_descriptionPanel->height());
}

bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_descriptionText) {
        if (event->type() == QEvent::Enter)
            m_scrolling = false;
        else if (event->type() == QEvent::Leave)
            m_scrolling = true;
    }
    // The base result is returned, so the Enter and Leave events still reach the label.
    return QDialog::eventFilter(watched, event);
}
