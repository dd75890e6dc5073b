// The main window's side of reading: it shows what the reading cycle reports.
#include "MainWindow.h"

#include "CardStore.h"
#include "SharedStoreService.h"
#include "IdNumberCheck.h"
#include "ImageBox.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "Station.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Caption for warning message boxes.
const QString kWarning = QStringLiteral("警告信息");
// Also the width reference in showCardTitle: no other title may end further right than this one.
const QString kResidentCardTitle = QStringLiteral("第二代居民身份证");

// The big title names the kind of card on the face. It keeps its place; a name longer than the
// resident card's is set smaller, so that it ends where the resident card's title ends.
void showCardTitle(QLabel *title, CardKind kind)
{
    // Any kind other than foreigner or permit shows the resident card's title.
    const QString text = kind == CardKind::Foreigner ? QStringLiteral("外国人永久居留身份证")
        : kind == CardKind::Permit                   ? QStringLiteral("港澳台居民居住证")
                                                     : kResidentCardTitle;
    // An unchanged title keeps its font and size, so no layout work is done.
    if (title->text() == text)
        return;
    QFont font = title->font();
    // The first call stores the label's original pixel size, so each new title starts from it and
    // does not stay shrunk after a long title.
    if (!title->property("titlePixels").isValid())
        title->setProperty("titlePixels", font.pixelSize());
    font.setPixelSize(title->property("titlePixels").toInt());
    const int room = QFontMetrics(font).horizontalAdvance(kResidentCardTitle);
    // Shrinks one pixel at a time, but not below 8 px. If each glyph were as wide as the pixel
    // size, 24 px would give 192 of room against 240 for a ten-character title, so the font would
    // stop at 19 px (190).
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    title->setFont(font);
    title->setText(text);
    title->adjustSize();
}

// A value not listed maps to an empty status.
QString statusText(ReadingCycle::Status status)
{
    using S = ReadingCycle::Status;
    switch (status) {
    case S::Reading: return QStringLiteral("正在读卡...");
    case S::ReadOk: return QStringLiteral("读卡成功！请放下一张！");
    case S::PlaceCard: return QStringLiteral("请放卡！");
    case S::SelectFailed: return QStringLiteral("选卡失败，请重新放卡！");
    case S::ReadFailed: return QStringLiteral("读固定信息失败，请重新放卡！");
    case S::ReadingNewAddress: return QStringLiteral("正在读最新地址...");
    case S::NoNewAddress: return QStringLiteral("无最新地址！");
    case S::NewAddressFailed: return QStringLiteral("读最新地址失败！");
    case S::NewAddressRead: return QStringLiteral("读最新地址成功！");
    case S::Expired: return QStringLiteral("身份证已过期！");
    case S::ReaderLost: return QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！");
    }
    return {};
}

} // namespace

void MainWindow::connectReading()
{
    ReadingCycle &c = cycle();
    connect(m_startStopButton, &QToolButton::clicked, this, &MainWindow::toggleReading);
    // The hidden self-test of the ID number check.
    connect(m_selfTestButton, &QPushButton::clicked, this,
            [this] { setStatus(IDNumberSelfTest(cycle().now().date())); });

    connect(&c, &ReadingCycle::statusChanged, this, &MainWindow::showStatus);
    connect(&c, &ReadingCycle::readerResult, this, &MainWindow::showReaderResult);
    // The photo is replaced by white, the fields are emptied, and the captions and title return to
    // the resident card layout.
    connect(&c, &ReadingCycle::cardCleared, this, [this] {
        m_photoView->clearPicture();
        m_photoView->setFillWhenEmpty(Qt::white);
        clearCard();
        showCardCaptions(CardKind::Resident);
    });
    connect(&c, &ReadingCycle::unsupportedCardRead, this, [this](const QString &type) {
        setStatus(QStringLiteral("不支持的证件类型：") + type);
    });
    connect(&c, &ReadingCycle::cardShown, this, &MainWindow::showCard);
    connect(&c, &ReadingCycle::readTimeMeasured, this, [this](qint64 ms) {
        // Shows seconds and milliseconds only. 1234 ms gives "01:234", and 61500 ms gives "01:500"
        // because whole minutes are dropped.
        m_readTimeLabel->setText(QStringLiteral("%1:%2").arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(ms % 1000, 3, 10, QLatin1Char('0')));
    });
    connect(&c, &ReadingCycle::regionCheckShown, this, [this](const QString &text) {
        m_regionLine->setText(text);
        // Painted at once rather than at the next event-loop pass.
        m_regionLine->repaint();
    });
    connect(&c, &ReadingCycle::photoShown, this, &MainWindow::showPhoto);
    connect(&c, &ReadingCycle::beep, this, [] { QApplication::beep(); });
    // Goes through the tray left-click path, so showFromTray picks which window comes forward.
    connect(&c, &ReadingCycle::showRequested, this, [this] { onTrayClick(Qt::LeftButton); });
    connect(&c, &ReadingCycle::hideRequested, this, &MainWindow::minimiseCommand);
    // Closing here is accepted by closeEvent only while the cycle is exiting; otherwise it
    // minimises.
    connect(&c, &ReadingCycle::exitDue, this, &QWidget::close);
    connect(&c, &ReadingCycle::readerLost, this, &MainWindow::onReaderLost);
    connect(&c, &ReadingCycle::recordLimitReached, this, &MainWindow::showRecordLimit);
    connect(&c, &ReadingCycle::recordsChanged, this, &MainWindow::recordsChanged);
    connect(&c, &ReadingCycle::fillMessage, this, &MainWindow::showFillMessage);
    // A count of zero leaves the status line as it is.
    connect(&c, &ReadingCycle::storesDelayed, this, [this](int pending) {
        if (pending > 0)
            setStatus(ReadingCycle::storesDelayedStatus());
    });
    connect(&c, &ReadingCycle::storedLocally, this,
            [this] { setStatus(SharedStoreService::queuedStatus()); });
    connect(&c, &ReadingCycle::storeFailed, this, [this](const QString &reason) {
        setStatus(QStringLiteral("读卡成功，但记录未能保存到数据库！")
                  + (reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason)));
    });
}

void MainWindow::setCommandButtonsEnabled(bool enabled)
{
    // These three buttons are disabled while the reader library is unusable, and whenever a reader
    // result says so.
    for (QToolButton *b : {m_settingsButton, m_targetsButton, m_fillButton})
        b->setEnabled(enabled);
}

void MainWindow::showReaderResult(const ReaderButtonResult &r)
{
    using Caption = ReaderButtonResult::Caption;
    using Status = ReaderButtonResult::Status;
    // Unchanged leaves the start/stop caption as it is; otherwise it reads Stop or Start.
    if (r.caption != Caption::Unchanged)
        m_startStopButton->setText(r.caption == Caption::Stop ? QStringLiteral("停止读卡") : QStringLiteral("开始读卡"));
    switch (r.status) {
    case Status::Unchanged: break;
    case Status::Connected: setStatus(QStringLiteral("连接Zelvan验证机具正确！请放卡")); break;
    case Status::Stopped: setStatus(QStringLiteral("请连接Zelvan二代身份证验证机具后点击“开始读卡”！")); break;
    case Status::LibraryError: setStatus(r.libraryError); break;
    }
    setCommandButtonsEnabled(r.buttonsEnabled);
    // An optional message box comes after the status and buttons are updated.
    if (r.message)
        showMessageBox(r.message->text, r.message->caption, r.message->flags);
}

void MainWindow::startupReaderSearch()
{
    const QString libraryError = reader().libraryError();
    // With the library unusable, no search is started and the command buttons stay disabled.
    if (!libraryError.isEmpty()) {
        setCommandButtonsEnabled(false);
        showMessageBox(QStringLiteral("读卡器接口库不可用，无法读卡；数据查询仍可使用。\n%1").arg(libraryError),
                       kWarning, MsgBox::IconWarning);
        return;
    }
    cycle().startupSearch();
}

void MainWindow::toggleReading()
{
    cycle().toggleReading();
}

void MainWindow::showStatus(ReadingCycle::Status status)
{
    setStatus(statusText(status));
    // Painted at once rather than at the next event-loop pass.
    if (status == ReadingCycle::Status::ReadingNewAddress)
        m_statusLine->repaint();
}

void MainWindow::showCardCaptions(CardKind kind)
{
    const bool foreigner = kind == CardKind::Foreigner;
    const bool permit = kind == CardKind::Permit;
    // Foreigner, permit and resident cards share one card face. Only these captions change, with
    // foreigner wording taking precedence.
    const std::pair<QLabel *, QString> captions[] = {
        {m_nameCaption, foreigner ? QStringLiteral("中文姓名") : QStringLiteral("姓  名")},
        {m_nationCaption, foreigner ? QStringLiteral("国  籍") : permit ? QStringLiteral("签发次数") : QStringLiteral("民  族")},
        {m_addressCaption, foreigner ? QStringLiteral("英文姓名") : QStringLiteral("住  址")},
        {m_idNumberCaption, foreigner ? QStringLiteral("证件号码") : QStringLiteral("公民身份号码")},
        {m_issuerCaption, foreigner ? QStringLiteral("受理机关") : QStringLiteral("签发机关")},
        {m_regionCaption, foreigner ? QStringLiteral("证件类别：") : QStringLiteral("初次编号户口所在地行政区：")},
    };
    for (const auto &[label, text] : captions) {
        // adjustSize runs only for a changed caption, so repeated cards of one kind cause no
        // relayout.
        if (label->text() != text) {
            label->setText(text);
            label->adjustSize();
        }
    }
    // The pass number row exists only for residence permits.
    m_passNumberCaption->setVisible(permit);
    m_passNumberField->setVisible(permit);
    showCardTitle(m_cardTitle, kind);
}

void MainWindow::showCard(const ShownCard &card)
{
    // Each kind on the same card face: a foreigner's card has its English name where the
    // address goes, a residence permit the times issued where the nationality goes.
    showCardCaptions(card.kind);
    m_nameField->setText(card.name);
    m_sexField->setText(card.sex);
    // The nation field shows the issue count for a permit, and the address field shows the English
    // name for a foreigner.
    m_nationField->setText(card.kind == CardKind::Permit ? card.issueCount : card.nation);
    m_birthField->setText(card.birthDate);
    m_addressField->setPlainText(card.kind == CardKind::Foreigner ? card.englishName : card.address);
    m_passNumberField->setText(card.passNumber);
    m_idNumberField->setText(card.idNumber);
    m_issuerField->setText(card.issuer);
    m_validFromField->setText(card.validFrom);
    m_validToField->setText(card.validTo);
    m_newAddressField->setPlainText(card.newAddress);
    m_cardIinField->setText(card.cardIin);
    m_cardSnField->setText(card.cardSn);
    m_cardDnField->setText(card.cardDn);
}

void MainWindow::showPhoto(const QImage &photo)
{
    // The picture is set before the transparent colour is taken from the same image.
    m_photoView->setPicture(photo);
    // The corner colour is the photo's background; its near shades go with it, since
    // the card's photo codec is lossy.
    m_photoView->setTransparentColor(photo.pixelColor(2, 2), 40);
}

void MainWindow::onReaderLost(bool closed)
{
    // Only a closed connection relabels the start/stop button; otherwise the caption is kept.
    if (closed)
        m_startStopButton->setText(QStringLiteral("建立连接"));
}

void MainWindow::showRecordLimit(int maxRecord)
{
    // The wording comes from CardStore for the given record limit.
    setStatus(CardStore::recordWarningStatus(maxRecord));
}
