// Reading a card and the reading cycle of the main window.
#include "MainWindow.h"

#include "BmpToJpeg.h"
#include "CardDatabase.h"
#include "CardStore.h"
#include "Cp936.h"
#include "FillTarget.h"
#include "IdNumberCheck.h"
#include "ImageBox.h"
#include "MessageBox.h"
#include "PhotoDecoder.h"
#include "ReaderConnection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

const QString kWarning = QStringLiteral("警告信息");

// Replaces `to` with a copy of `from`.
bool replaceCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

QString decoderMessage(int code)
{
    switch (code) {
    case 0: return QStringLiteral("调用sdtapi.dll错误");
    case -1: return QStringLiteral("相片解码错误");
    case -2: return QStringLiteral("wlt文件后缀错误");
    case -3: return QStringLiteral("wlt文件打开错误");
    case -4: return QStringLiteral("wlt文件格式错误");
    case -6: return QStringLiteral("设备连接错误");
    default: return {};
    }
}

void setField(QWidget *field, const QString &text)
{
    if (auto *e = qobject_cast<QLineEdit *>(field))
        e->setText(text);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(field))
        m->setPlainText(text);
}

} // namespace

void MainWindow::connectReading()
{
    connect(Timer1, &QTimer::timeout, this, &MainWindow::Timer1Timer);
    connect(SpeedButton1, &QToolButton::clicked, this, &MainWindow::SpeedButton1Click);
    // The hidden self-test of the ID number check.
    connect(Button1, &QPushButton::clicked, this, [this] { setStatus(IDNumberSelfTest(now().date())); });
}

void MainWindow::applyReaderResult(const ReaderButtonResult &r)
{
    if (r.stopTimer)
        Timer1->stop();
    if (!r.caption.isEmpty())
        SpeedButton1->setText(r.caption);
    if (!r.status.isEmpty())
        setStatus(r.status);
    for (QToolButton *b : {SpeedButton10, SpeedButton3, SpeedButton7})
        b->setEnabled(r.buttonsEnabled);
    if (r.message)
        ShowMessageBox(r.message->text, r.message->caption, r.message->flags);
    if (r.promptForCard)
        cycle.PromptForCard = true;
    if (r.startTimer) {
        cycle.CycleBusy = false;
        Timer1->start();
    }
}

void MainWindow::startupReaderSearch()
{
    const QString libraryError = reader_->libraryError();
    if (!libraryError.isEmpty()) {
        for (QToolButton *b : {SpeedButton10, SpeedButton3, SpeedButton7})
            b->setEnabled(false);
        ShowMessageBox(QStringLiteral("读卡器接口库不可用，无法读卡；数据查询仍可使用。\n%1").arg(libraryError),
                       kWarning, MsgBox::IconWarning);
        return;
    }
    applyReaderResult(reader_->startupSearch());
}

void MainWindow::SpeedButton1Click()
{
    applyReaderResult(reader_->toggle());
}

int MainWindow::ReadCard()
{
    QElapsedTimer started;
    started.start();
    ReaderState &rs = reader_->state();
    std::array<unsigned char, ReaderConnection::kCommandBufferSize> buffer{};

    // 2: find
    const int found = reader_->ReaderCommand(ReaderConnection::FindCard, buffer.data());
    if (found != 1) {
        if (found == -10) {
            ++rs.FindFailCount;
            if ((rs.ReaderPort > 1000 && rs.FindFailCount >= 15)
                || (rs.ReaderPort <= 16 && rs.FindFailCount >= 3)) {
                Timer1->stop();
                return -10;
            }
        }
        return -1;
    }

    try {
        // 3
        rs.FindFailCount = 0;
        for (int s = CardInfo::CardIIN; s <= CardInfo::CardDN; ++s)
            strInfo[s].clear();
        setStatus(QStringLiteral("正在读卡..."));
        Image1->clearPicture();
        Image1->setFillWhenEmpty(Qt::white);
        cycle.PhotoFromThisRead = false;
        clearCardFields();

        // 4
        buffer.fill(0);
        if (reader_->ReaderCommand(ReaderConnection::SelectCard, buffer.data()) != 1)
            return -2;

        // 5
        if (MngInfoMode) {
            buffer.fill(0);
            if (reader_->ReaderCommand(ReaderConnection::ReadManageInfo, buffer.data()) == 1) {
                strInfo[CardInfo::CardIIN] = CardDecoding::hexText(buffer.data() + 10, 4);
                strInfo[CardInfo::CardSN] = CardDecoding::hexText(buffer.data() + 14, 8);
                strInfo[CardInfo::CardDN] = CardDecoding::hexText(buffer.data() + 22, 16);
                esCardGL->setText(strInfo[CardInfo::CardIIN]);
                esCardSN->setText(strInfo[CardInfo::CardSN]);
                esCardDN->setText(strInfo[CardInfo::CardDN]);
            }
        }

        // 6
        buffer.fill(0);
        const int read = reader_->ReaderCommand(ReaderConnection::ReadBaseMessage, buffer.data());
        const qint64 ms = started.elapsed();
        Label12->setText(QStringLiteral("%1:%2").arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms % 1000, 3, 10, QLatin1Char('0')));
        if (read != 1)
            return -3;

        // 7
        QApplication::beep();

        // A text part of another length counts as an empty message.
        const bool wellFormed = rs.BaseTextLength == CardDecoding::TextBytes;
        const int textLength = wellFormed ? CardDecoding::TextBytes : 0;
        const int photoLength = wellFormed ? int(std::min<quint32>(rs.BasePhotoLength, CardDecoding::PhotoBytes)) : 0;

        // 8
        const QDir dir(appDir_);
        const QString wltPath = dir.filePath(PhotoFileBase + QStringLiteral(".wlt"));
        {
            QSaveFile wlt(wltPath);
            const bool ok = wlt.open(QIODevice::WriteOnly)
                && wlt.write(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), photoLength) == photoLength
                && wlt.commit();
            if (!ok)
                ShowMessageBox(QStringLiteral("Wlt文件创建错误，请检查是否被占用！"), kWarning, MsgBox::IconWarning);
        }

        // 9, 10
        cycle.CardDataError = CardDecoding::decodeBaseText(buffer.data() + 14, textLength, strInfo);
        // 11
        strInfo[CardInfo::Birth] = CardDecoding::rewriteDate(strInfo[CardInfo::Birth]);
        strInfo[CardInfo::ValidFrom] = CardDecoding::rewriteDate(strInfo[CardInfo::ValidFrom]);

        // 12: the raw card file; a number that cannot name a file writes none.
        if (SaveRawData) {
            const QString name = CardDecoding::rawFileName(strInfo[CardInfo::IdNumber]);
            if (!name.isEmpty() && dir.mkpath(QStringLiteral("Data"))) {
                QSaveFile raw(dir.filePath(QStringLiteral("Data/") + name));
                if (raw.open(QIODevice::WriteOnly)) {
                    raw.write(reinterpret_cast<const char *>(rs.BaseTextBuffer.data()), CardDecoding::TextBytes);
                    raw.write(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), CardDecoding::PhotoBytes);
                    raw.commit();
                }
            }
        }

        // 13
        if (strInfo[CardInfo::ValidTo] != QStringLiteral("长期"))
            strInfo[CardInfo::ValidTo] = CardDecoding::rewriteDate(strInfo[CardInfo::ValidTo]);

        // 14
        esName->setText(strInfo[CardInfo::Name]);
        esSex->setText(CardDecoding::sexText(strInfo[CardInfo::Sex]));
        bool badNation = false;
        esFolk->setText(NationNames.lookup(strInfo[CardInfo::Nation], &badNation));
        cycle.CardDataError = cycle.CardDataError || badNation;
        if (cycle.CardDataError)
            ShowMessageBox(QStringLiteral("卡数据有错，部分数据为空，请检查！"), kWarning, MsgBox::IconError);
        esBirth->setText(CardDecoding::windowBirthDate(strInfo[CardInfo::Birth]));
        esAddr->setPlainText(strInfo[CardInfo::Address]);
        esID->setText(strInfo[CardInfo::IdNumber]);
        esIssue->setText(strInfo[CardInfo::Issuer]);
        esBegin->setText(strInfo[CardInfo::ValidFrom]);
        esEnd->setText(strInfo[CardInfo::ValidTo]);
        esCardGL->setText(strInfo[CardInfo::CardIIN]);
        esCardSN->setText(strInfo[CardInfo::CardSN]);
        esCardDN->setText(strInfo[CardInfo::CardDN]);

        // 15
        if (database_) {
            const IDNumberCheckView view =
                ShowIDNumberCheck(strInfo[CardInfo::IdNumber], database_->regions(), now().date());
            if (view.show) {
                Label25->setText(view.text);
                Label25->repaint();
            }
        }

        // 16
        if (auto message = filler_->fillAfterRead(FillProfile, cycle.CardDataError, currentFillTexts()))
            ShowMessageBox(message->text, message->caption, message->flags);

        // 17
        const QString bmpPath = dir.filePath(PhotoFileBase + QStringLiteral(".bmp"));
        QFile::remove(bmpPath);
        replaceCopy(wltPath, dir.filePath(QStringLiteral("a.wlt")));
        const int decoded = photoDecoder_->GetBmp(wltPath, rs.ReaderPort > 1000 ? 2 : 1);
        rs.LastReaderResult = decoded;

        if (decoded != 1) {
            // 19
            const QString message = decoderMessage(decoded);
            if (!message.isEmpty())
                ShowMessageBox(message, kWarning, MsgBox::IconWarning);
            return 1;
        }

        // 18
        BmpToJpeg(bmpPath, dir.filePath(PhotoFileBase + QStringLiteral(".jpg")));
        cycle.PhotoFromThisRead = true;
        replaceCopy(bmpPath, dir.filePath(QStringLiteral("b.bmp")));
        const QImage photo(bmpPath);
        if (photo.isNull())
            throw std::runtime_error("photo bitmap cannot be loaded");
        Image1->setPicture(photo);
        // The corner colour is the photo's background; its near shades go with it, since
        // the card's photo codec is lossy.
        Image1->setTransparentColor(photo.pixelColor(2, 2), 40);
        QFile::remove(bmpPath);
        if (FillProfile.bAutoHide) {
            trayNotify(0x0201);
            cycle.AutoHideArmed = true;
            cycle.ShownAt = now();
        }
        cycle.AutoClearArmed = true;
        cycle.ReadAt = now();
    } catch (const std::exception &e) {
        // Whatever went wrong after the card was found: what is shown stays.
        qWarning("zvid: read ended early: %s", e.what());
    }
    return 1;
}

FillTexts MainWindow::currentFillTexts() const
{
    ShownFields shown;
    shown.esName = esName->text();
    shown.esSex = esSex->text();
    shown.esFolk = esFolk->text();
    shown.esBirth = esBirth->text();
    shown.esAddr = esAddr->toPlainText();
    shown.esID = esID->text();
    shown.esIssue = esIssue->text();
    shown.esBegin = esBegin->text();
    shown.esEnd = esEnd->text();
    shown.esNewAddr = esNewAddr->toPlainText();
    shown.esCardGL = esCardGL->text();
    shown.esCardSN = esCardSN->text();
    shown.esCardDN = esCardDN->text();
    return FillTextsOf(shown, strInfo);
}

void MainWindow::Timer1Timer()
{
    const QDateTime current = now();
    // 1: auto-hide
    if (FillProfile.bAutoHide && cycle.AutoHideArmed
        && cycle.ShownAt.msecsTo(current) / 1000.0 > cycle.HideSeconds) {
        cycle.AutoHideArmed = false;
        minimiseCommand(); // into the tray; minimised where the desktop has none
        cycle.HideSeconds = FillProfile.nAutoHideTime;
    }
    // 2: auto-clear; not before the card's post-read steps, which check and store what the
    // fields show (a delay of 0 would otherwise store an empty card).
    if (FillProfile.bAutoClear && cycle.AutoClearArmed && cycle.CycleState != 1
        && cycle.ReadAt.msecsTo(current) / 1000.0 > cycle.ClearSeconds) {
        cycle.AutoClearArmed = false;
        Image1->clearPicture();
        Image1->setFillWhenEmpty(Qt::white);
        clearCardFields();
        cycle.ClearSeconds = FillProfile.nAutoClearTime;
    }
    // 3
    if (cycle.CycleBusy)
        return;
    cycle.CycleBusy = true;
    Timer1->stop();
    Timer1->setInterval(CycleInterval::AfterPostRead);

    if (cycle.CycleState == 1) {
        // 5: newest address
        if (FillProfile.bReadNewAddr) {
            setStatus(QStringLiteral("正在读最新地址..."));
            txtCard->repaint();
            std::array<unsigned char, ReaderConnection::kCommandBufferSize> buffer{};
            const int r = reader_->ReaderCommand(ReaderConnection::ReadNewAddress, buffer.data());
            if (r == 1) {
                setStatus(QStringLiteral("无最新地址！"));
            } else if (r < 1) {
                cycle.PromptForCard = true;
                setStatus(QStringLiteral("读最新地址失败！"));
            } else {
                // A short answer is taken as it came, zero-filled, never as an earlier card's.
                cycle.NewAddressRaw.fill(0);
                std::memcpy(cycle.NewAddressRaw.data(), buffer.data(),
                            std::min<size_t>(size_t(r), cycle.NewAddressRaw.size()));
                strInfo[CardInfo::NewAddress] = CardDecoding::newAddressText(cycle.NewAddressRaw.data());
                esNewAddr->setPlainText(strInfo[CardInfo::NewAddress]);
                if (auto message = filler_->fillNewAddress(FillProfile, esNewAddr->toPlainText()))
                    ShowMessageBox(message->text, message->caption, message->flags);
                setStatus(QStringLiteral("读最新地址成功！"));
            }
        }
        // 6: validity; a date that does not parse skips the check.
        if (!cycle.CardDataError) {
            bool parsed = false;
            if (CardDecoding::isExpired(current.date(), esBegin->text(), esEnd->text(), &parsed) && parsed) {
                QApplication::beep();
                setStatus(QStringLiteral("身份证已过期！"));
            }
        }
        // 7: storing
        if (FillProfile.AutoPushDatabase && !cycle.CardDataError)
            storeCard();
        // 8
        Timer1->setInterval(CycleInterval::AfterPostRead);
        cycle.CycleState = 2;
    } else {
        // 9
        const int result = ReadCard();
        Timer1->setInterval(CycleInterval::Polling);
        switch (result) {
        case 1:
            Timer1->setInterval(CycleInterval::AfterRead);
            setStatus(QStringLiteral("读卡成功！请放下一张！"));
            cycle.PromptForCard = false;
            cycle.CycleState = 1;
            break;
        case -1:
            if (cycle.PromptForCard)
                setStatus(QStringLiteral("请放卡！"));
            break;
        case -2:
            setStatus(QStringLiteral("选卡失败，请重新放卡！"));
            cycle.PromptForCard = true;
            break;
        case -3:
            setStatus(QStringLiteral("读固定信息失败，请重新放卡！"));
            cycle.PromptForCard = true;
            break;
        case -10: {
            // 10: reader lost
            if (cycle.Exiting)
                close();
            setStatus(QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！"));
            QApplication::beep();
            QThread::msleep(200);
            QApplication::beep();
            QThread::msleep(200);
            QApplication::beep();
            Timer1->stop();
            QThread::msleep(200);
            if (reader_->closeAfterLoss())
                SpeedButton1->setText(QStringLiteral("建立连接"));
            return; // stays busy and stopped until reading is started again
        }
        default:
            break;
        }
    }
    // 11
    cycle.CycleBusy = false;
    Timer1->start();
}

void MainWindow::storeCard()
{
    if (!cardStore_)
        return;
    StoreInput in;
    in.idNumber = esID->text();
    in.name = esName->text();
    in.sex = esSex->text();
    in.folk = esFolk->text();
    in.birthDay = strInfo[CardInfo::Birth];
    in.address = esAddr->toPlainText();
    in.newAddress = esNewAddr->toPlainText();
    in.issueOrgan = esIssue->text();
    in.availabilityBegin = esBegin->text();
    in.availabilityEnd = esEnd->text();
    in.photoPath = QDir(appDir_).filePath(PhotoFileBase + QStringLiteral(".jpg"));
    in.photoFromThisRead = cycle.PhotoFromThisRead;
    in.readTime = now();
    in.maxRecord = FillProfile.MaxRecord;
    in.storingOn = true;
    in.cardDataError = false;
    const StoreResult result = cardStore_->store(in);
    cycle.PhotoFromThisRead = false;
    if (result.showRecordWarning) {
        ShowMessageBox(CardStore::recordWarningText(in.maxRecord), CardStore::recordWarningCaption(),
                       MsgBox::IconWarning);
        setStatus(CardStore::recordWarningStatus(in.maxRecord));
    }
    emit recordsChanged(in.idNumber);
}
