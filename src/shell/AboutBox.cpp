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
    resize(406, 251);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setPixmap(QPixmap::fromImage(Artwork::aboutPicture(96, 96)));
    ProgramIcon->setFixedSize(96, 96);

    ProductName = new QLabel(QStringLiteral("Zelvan第二代居民身份证验证软件"), this);
    ProductName->setFont(pixelFont(15, true));
    QPalette navy = ProductName->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    ProductName->setPalette(navy);
    Version = new QLabel(QStringLiteral("软件版本号：2005"), this);
    Build = new QLabel(QStringLiteral("Build：1.3.12"), this);
    Copyright = new QLabel(QStringLiteral("泽文信息技术有限公司  版权所有"), this);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Panel1->setMinimumHeight(76);
    Panel1->setAutoFillBackground(true);
    QPalette panel = Panel1->palette();
    panel.setColor(QPalette::Window, QColor(250, 250, 244));
    Panel1->setPalette(panel);
    Comments = new QLabel(QString::fromUtf8(kDescription), Panel1);
    Comments->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette teal = Comments->palette();
    teal.setColor(QPalette::WindowText, QColor(0, 96, 96));
    Comments->setPalette(teal);
    Comments->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("确  定"), this);
    OKButton->setDefault(true);
    OKButton->setFixedSize(75, 25);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(ProductName);
    texts->addWidget(Version);
    texts->addWidget(Build);
    texts->addWidget(Copyright);
    texts->addStretch();
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();
    auto *all = new QVBoxLayout(this);
    all->setContentsMargins(12, 12, 12, 10);
    all->setSpacing(8);
    all->addLayout(top);
    all->addWidget(Panel1, 1);
    all->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &AboutBox::Timer1Timer);
}

void AboutBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    Comments->setFixedWidth(Panel1->width() - 8);
    Comments->adjustSize();
    Comments->move(4, Panel1->height());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - rect().center());
    }
    Scrolling = true;
    Timer1->start();
}

void AboutBox::Timer1Timer()
{
    if (!Scrolling)
        return;
    Comments->move(Comments->x(), Comments->y() - 1);
    // The text starts again from the bottom once it has moved past its width.
    if (Comments->y() < -Comments->width() - 30)
        Comments->move(Comments->x(), Panel1->height());
}

bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Comments) {
        if (event->type() == QEvent::Enter)
            Scrolling = false;
        else if (event->type() == QEvent::Leave)
            Scrolling = true;
    }
    return QDialog::eventFilter(watched, event);
}
