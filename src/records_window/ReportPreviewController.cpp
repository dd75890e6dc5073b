#include "ReportPreviewController.h"

#include "CardDatabase.h"
#include "CardPictures.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "ReportPreviewData.h"
#include "Settings.h"
#include "VerificationTimesModel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFontDatabase>
#include <QMenu>

namespace {

// The memos that show the card's own characters, in the rare-character font when installed.
const char *const kRareFontMemos[] = {"Memo4", "Memo8", "Memo12", "Memo16", "IssueAddr",
                                      "Memo34", "Memo37", "Memo36", "Memo46"};

// The stored photo as a picture: JPEG (JFIF) or bitmap; anything else gives none.
QImage photoPicture(const QByteArray &bytes)
{
    QImage img;
    if (bytes.size() >= 10 && bytes.mid(6, 4) == "JFIF")
        img = QImage::fromData(bytes, "JPEG");
    else if (bytes.startsWith("BM"))
        img = QImage::fromData(bytes, "BMP");
    return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32);
}

} // namespace

ReportPreviewController::ReportPreviewController(RecordsWindow *window)
    : QObject(window), m_window(window), m_preview(new ReportPreview(window->previewToolBar()))
{
    setObjectName(QStringLiteral("reportController"));
    window->setPreview(m_preview);
    m_frontTemplate = CardPictures::frontTemplate();
    m_backTemplate = CardPictures::backTemplate();

    auto *group = new QActionGroup(this);
    const QList<QPair<Template, QString>> items{{Template::List, QStringLiteral("标准报表")},
                                                {Template::Card, QStringLiteral("证件格式")},
                                                {Template::CardPicture, QStringLiteral("证件图片")}};
    for (const auto &[t, caption] : items) {
        QAction *a = m_preview->zoomMenu()->addAction(caption);
        a->setObjectName(QStringLiteral("template") + menuValue(t));
        a->setCheckable(true);
        group->addAction(a);
        const Template which = t;
        connect(a, &QAction::triggered, this, [this, which] { chooseTemplate(which); });
        m_templateActions[int(t)] = a;
    }
    selectTemplate(Template::List);

    m_timer.setSingleShot(true);
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &ReportPreviewController::rebuildOnTimer);

    m_engine.setData(std::make_shared<ReportPreviewData>(window->model(), [window] { return window->currentRow(); }));
    connect(&m_engine, &ReportEngine::beginDocument, this, &ReportPreviewController::beginDocument);

    connect(window, &RecordsWindow::reportRebuildDue, this, &ReportPreviewController::scheduleRebuild);
    connect(window, &RecordsWindow::reportRequested, this, &ReportPreviewController::rebuildNow);
    connect(window, &RecordsWindow::reportCleared, this, &ReportPreviewController::clearReport);
    connect(m_preview, &ReportPreview::previewActionChanged, window, &RecordsWindow::setPreviewAction);
}

QString ReportPreviewController::fileName(Template t)
{
    switch (t) {
    case Template::List:
        return QStringLiteral("UFRtest.frf");
    case Template::Card:
        return QStringLiteral("UFRpic.frf");
    case Template::CardPicture:
        return QStringLiteral("UFRcardpic.frf");
    }
    return {};
}

QString ReportPreviewController::menuValue(Template t)
{
    switch (t) {
    case Template::List:
        return QStringLiteral("N5");
    case Template::Card:
        return QStringLiteral("N11");
    case Template::CardPicture:
        return QStringLiteral("N6");
    }
    return {};
}

void ReportPreviewController::setAppDir(const QString &dir)
{
    m_appDir = dir;
    const Settings settings(dir);
    m_rareFont = settings.rareFont();
    const QString stored = settings.reportMenu();
    if (stored == menuValue(Template::List))
        selectTemplate(Template::List);
    else if (stored == menuValue(Template::CardPicture))
        selectTemplate(Template::CardPicture);
    else
        selectTemplate(Template::Card);
}

QString ReportPreviewController::templatePath() const
{
    return QDir(m_appDir).filePath(fileName(m_template));
}

QAction *ReportPreviewController::templateAction(Template t) const
{
    return m_templateActions[int(t)];
}

void ReportPreviewController::selectTemplate(Template t)
{
    m_template = t;
    m_templateActions[int(t)]->setChecked(true);
}

void ReportPreviewController::chooseTemplate(Template t)
{
    selectTemplate(t);
    try {
        Settings(m_appDir).setReportMenu(menuValue(t));
    } catch (...) {
        // the choice holds for this run even when the settings file cannot be written
    }
    rebuildNow();
}

void ReportPreviewController::scheduleRebuild()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void ReportPreviewController::rebuildNow()
{
    m_engine.loadFromFile(templatePath());
    prepareAndShow();
}

void ReportPreviewController::rebuildOnTimer()
{
    m_timer.stop();
    clearReport();
    if (m_engine.loadFromFile(templatePath()))
        prepareAndShow();
}

void ReportPreviewController::prepareAndShow()
{
    if (m_engine.prepare())
        m_preview->setReport(m_engine.prepared());
}

void ReportPreviewController::clearReport()
{
    m_engine.clear();
    m_preview->clear();
}

void ReportPreviewController::beginDocument()
{
    m_front = QImage();
    m_back = QImage();
    const int row = m_window->currentRow();
    if (!m_window->isActiveWindow() || m_window->photoExportBusy() || row < 0 || row >= m_window->model()->rowCount())
        return;

    if (!m_rareFont.isEmpty() && QFontDatabase::families().contains(m_rareFont)) {
        for (const char *name : kRareFontMemos)
            if (ReportObject *o = m_engine.findObject(QLatin1String(name)))
                o->fontFamily = m_rareFont;
    }
    if (ReportObject *o = m_engine.findObject(QStringLiteral("IssueAddr")))
        o->lines.append(m_window->regionReportText());
    if (ReportObject *o = m_engine.findObject(QStringLiteral("CardTime"))) {
        // the time the operator selected in the list of times, else the newest
        int timeRow = 0;
        if (auto *grid = m_window->findChild<QAbstractItemView *>(QStringLiteral("timeGrid")))
            timeRow = std::max(0, grid->currentIndex().row());
        o->lines.append(m_window->timesModel()->times().value(timeRow).time);
    }

    const Holder h = m_window->currentHolder();
    const QStringList fields = cardFields(h.name, h.sex, h.folk, h.birthDay, h.address, h.idNumber, h.issueOrgan,
                                          h.availabilityBegin, h.availabilityEnd);
    const QImage photo = photoPicture(readHolderPhoto(m_window->database(), h.idNumber));
    const CardImages composed = composeCardImages(m_frontTemplate, m_backTemplate, photo, fields);
    m_front = composed.front;
    m_back = composed.back;
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture0")))
        o->picture = photo;
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture1")))
        o->picture = m_front;
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture2")))
        o->picture = m_back;
}
