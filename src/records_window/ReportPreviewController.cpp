/*
 * Connects the records window to a report engine and the embedded preview. The constructor puts
 * the preview on the window, adds the three template items to the zoom menu, and wires the
 * window's signals and the list model's resets to rebuilds. A rebuild loads the chosen template
 * file from the application folder, prepares it and hands the prepared report to the preview; a
 * timed rebuild clears the preview first and prepares nothing when the template cannot be loaded.
 * At the start of every preparation the engine's beginDocument signal fills named template objects
 * with the current holder's font, captions, region line, verification time, photo and composed
 * card pictures.
 */
#include "ReportPreviewController.h"

#include "CardDatabase.h"
#include "CardPictures.h"
#include "IdNumberCheck.h"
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

#include <optional>

namespace {

// The memos that show the card's own characters, in the rare-character font when installed.
const char *const kRareFontMemos[] = {"Memo4", "Memo8", "Memo12", "Memo16", "IssueAddr",
                                      "Memo34", "Memo37", "Memo36", "Memo46"};

// The stored photo as a picture: JPEG (JFIF) or bitmap; anything else gives none.
QImage photoPicture(const QByteArray &bytes)
{
    QImage img;
    // "JFIF" at byte offset 6 is the identifier in a JPEG's APP0 segment; the size check makes
    // sure bytes 6 to 9 exist before they are compared.
    if (bytes.size() >= 10 && bytes.mid(6, 4) == "JFIF")
        img = QImage::fromData(bytes, "JPEG");
    else if (bytes.startsWith("BM"))
        img = QImage::fromData(bytes, "BMP");
    // A failed or skipped decode gives a null image, returned as such; a decoded one is converted
    // so that callers always get 32-bit RGB, whatever the source format.
    return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32);
}

} // namespace

ReportPreviewController::ReportPreviewController(RecordsWindow *window)
    : QObject(window), m_window(window), m_preview(new ReportPreview(window->previewToolBar()))
{
    setObjectName(QStringLiteral("reportController"));
    window->setPreview(m_preview);
    // The resident card's templates are drawn up front, so frontTemplate and backTemplate only
    // draw the other kinds lazily.
    m_frontTemplates.insert(int(CardKind::Resident), CardPictures::frontTemplate());
    m_backTemplates.insert(int(CardKind::Resident), CardPictures::backTemplate());

    // A QActionGroup is exclusive by default, so checking one template item unchecks the other
    // two.
    auto *group = new QActionGroup(this);
    const QList<QPair<Template, QString>> items{{Template::List, QStringLiteral("标准报表")},
                                                {Template::Card, QStringLiteral("证件格式")},
                                                {Template::CardPicture, QStringLiteral("证件图片")}};
    for (const auto &[t, caption] : items) {
        QAction *a = m_preview->zoomMenu()->addAction(caption);
        // The object name carries the stored menu value, e.g. Template::Card becomes
        // "templateCardN11"-style "template" + "N11".
        a->setObjectName(QStringLiteral("template") + menuValue(t));
        a->setCheckable(true);
        group->addAction(a);
        // A structured binding cannot be captured by a lambda before C++20, so the template is
        // copied into a plain variable first.
        const Template which = t;
        connect(a, &QAction::triggered, this, [this, which] { chooseTemplate(which); });
        // Indexed by the enum's value (List 0, Card 1, CardPicture 2), which matches the array's
        // three slots.
        m_templateActions[int(t)] = a;
    }
    // selectTemplate, not chooseTemplate: List is checked without writing the settings or
    // building; setAppDir later replaces it with the stored choice.
    selectTemplate(Template::List);

    // Single-shot, 200 ms: scheduleRebuild starts it only when idle, so requests at 0, 80 and 150
    // ms give one build at 200 ms.
    m_timer.setSingleShot(true);
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &ReportPreviewController::rebuildOnTimer);

    // The current row is asked through the lambda at each call, so the data follows the window's
    // selection without being told of changes.
    m_engine.setData(std::make_shared<ReportPreviewData>(window->model(), [window] { return window->currentRow(); }));
    // Every preparation emits beginDocument, where the per-holder values are filled in before
    // pages are laid out.
    connect(&m_engine, &ReportEngine::beginDocument, this, &ReportPreviewController::beginDocument);

    connect(window, &RecordsWindow::reportRebuildDue, this, &ReportPreviewController::scheduleRebuild);
    connect(window, &RecordsWindow::reportRequested, this, &ReportPreviewController::rebuildNow);
    connect(window, &RecordsWindow::reportCleared, this, &ReportPreviewController::clearReport);
    // Any change of the list (a sort, a search, a read stored, a backup viewed, clearing) is a
    // new report; the one shown stays whole until then, since it keeps its own rows.
    connect(window->model(), &QAbstractItemModel::modelReset, this, [this] {
        // A reset while the window is hidden schedules nothing; the next show or click brings the
        // rebuild.
        if (m_window->isVisible())
            scheduleRebuild();
    });
    // The preview's dialog state is passed on to the window as it changes.
    connect(m_preview, &ReportPreview::previewActionChanged, window, &RecordsWindow::setPreviewAction);
}

// The template file for each choice, joined to the application folder by templatePath; a value
// outside the enum gives an empty name.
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

// The value kept in the settings for each choice, also used as the suffix of the menu item's
// object name.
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
    // The rare-character font is read here once, so each build's beginDocument uses it without
    // reading the settings again.
    const Settings settings(dir);
    m_rareFont = settings.rareFont();
    const QString stored = settings.reportMenu();
    // Only List's and CardPicture's stored values are matched; any other stored value selects
    // Card.
    if (stored == menuValue(Template::List))
        selectTemplate(Template::List);
    else if (stored == menuValue(Template::CardPicture))
        selectTemplate(Template::CardPicture);
    else
        selectTemplate(Template::Card);
}

QString ReportPreviewController::templatePath() const
{
    // Uses the template selected at the time of the call, so a choice made in the menu applies to
    // the next load.
    return QDir(m_appDir).filePath(fileName(m_template));
}

QAction *ReportPreviewController::templateAction(Template t) const
{
    // No range check: only the three enum values index the array.
    return m_templateActions[int(t)];
}

void ReportPreviewController::selectTemplate(Template t)
{
    m_template = t;
    // QAction::setChecked emits toggled, not triggered, so selecting here never calls
    // chooseTemplate or starts a build.
    m_templateActions[int(t)]->setChecked(true);
}

void ReportPreviewController::chooseTemplate(Template t)
{
    selectTemplate(t);
    try {
        // The choice is written before the build, so it is stored even if preparing fails.
        Settings(m_appDir).setReportMenu(menuValue(t));
    } catch (...) {
        // the choice holds for this run even when the settings file cannot be written
    }
    rebuildNow();
}

void ReportPreviewController::scheduleRebuild()
{
    // Not restarting a running timer keeps the first request's deadline; restarting would push the
    // build back with every click.
    if (!m_timer.isActive())
        m_timer.start();
}

bool ReportPreviewController::loadTemplate()
{
    if (!m_engine.loadFromFile(templatePath()))
        return false;
    // The saved memo texts belong to the template now in the engine, so they are dropped only
    // after a new one is loaded; on failure the old template and its saved texts stay together.
    m_templateTexts.clear();
    return true;
}

void ReportPreviewController::rebuildNow()
{
    // The load's result is not checked: a template that cannot be read leaves the previous one,
    // which is prepared again.
    loadTemplate();
    prepareAndShow();
}

void ReportPreviewController::rebuildOnTimer()
{
    m_timer.stop();
    // Clearing before loading means a template that fails to load leaves an empty preview rather
    // than the old report.
    clearReport();
    if (loadTemplate())
        prepareAndShow();
}

QImage ReportPreviewController::frontTemplate(CardKind kind)
{
    auto it = m_frontTemplates.find(int(kind));
    if (it == m_frontTemplates.end())
        it = m_frontTemplates.insert(int(kind), CardPictures::frontTemplate(kind));
    return *it;
}

QImage ReportPreviewController::backTemplate(CardKind kind)
{
    auto it = m_backTemplates.find(int(kind));
    if (it == m_backTemplates.end())
        it = m_backTemplates.insert(int(kind), CardPictures::backTemplate(kind));
    return *it;
}

void ReportPreviewController::showKindCaptions(CardKind kind)
{
    // A resident card is neither, and every memo below then gets its template text back.
    const bool foreigner = kind == CardKind::Foreigner;
    const bool permit = kind == CardKind::Permit;
    // Each memo gets the kind's text, or back the template's own for a resident card, so a
    // template kept from an earlier build never shows another holder's captions.
    auto set = [this](const QString &name, std::optional<QStringList> lines) {
        ReportObject *o = m_engine.findObject(name);
        if (!o)
            return;
        // The first time a memo is touched after a load, its template lines are saved; a later
        // std::nullopt restores them. E.g. a foreigner's build sets NameCaption to "中文姓名", and the
        // next resident's build gets the saved caption back.
        if (!m_templateTexts.contains(name))
            m_templateTexts.insert(name, o->lines);
        o->lines = lines ? *lines : m_templateTexts.value(name);
    };
    using Lines = std::optional<QStringList>;
    // True gives a one-line replacement; false gives std::nullopt, meaning the template's own
    // text.
    auto when = [](bool cond, const QString &text) { return cond ? Lines(QStringList{text}) : Lines(); };
    set(QStringLiteral("NameCaption"), when(foreigner, QStringLiteral("中文姓名")));
    set(QStringLiteral("FolkCaption"), foreigner ? when(true, QStringLiteral("国籍"))
                                               : when(permit, QStringLiteral("签发次数")));
    set(QStringLiteral("Memo34"), when(permit, QStringLiteral("[IssueCount]")));
    set(QStringLiteral("AddressCaption"), when(foreigner, QStringLiteral("英文姓名")));
    set(QStringLiteral("Memo36"), when(foreigner, QStringLiteral("[EnglishName]")));
    // A foreigner's card has no newest address.
    set(QStringLiteral("NewAddressCaption"), when(foreigner, QString()));
    set(QStringLiteral("Memo46"), when(foreigner, QString()));
    set(QStringLiteral("IdNumberCaption"), when(foreigner, QStringLiteral("证件号码")));
    set(QStringLiteral("IssuerCaption"), when(foreigner, QStringLiteral("受理机关")));
    set(QStringLiteral("PassNumberCaption"), when(permit, QStringLiteral("通行证号码")));
    set(QStringLiteral("PassNumberValue"), when(permit, QStringLiteral("[PassNumber]")));
    // The region line names the kind of a foreigner's card instead.
    if (ReportObject *o = m_engine.findObject(QStringLiteral("IssueAddr"))) {
        set(QStringLiteral("IssueAddr"), Lines());
        if (foreigner)
            o->lines.replaceInStrings(RegionStatusCaption(), RecordsWindow::cardKindStatusCaption());
    }
    // The card reports are titled by the holder's kind of card; the list is not one holder's.
    if (m_template != Template::List) {
        set(QStringLiteral("ReportTitle"), Lines());
        // The resident card's name in the title becomes the kind's name: a foreigner's card uses
        // the "I" type, any other non-resident kind the "J" type.
        if (kind != CardKind::Resident)
            if (ReportObject *o = m_engine.findObject(QStringLiteral("ReportTitle")))
                o->lines.replaceInStrings(QStringLiteral("居民身份证"),
                                          HolderListModel::cardKindName(foreigner ? QStringLiteral("I") : QStringLiteral("J")));
    }
}

void ReportPreviewController::prepareAndShow()
{
    // When preparing fails the preview keeps whatever it showed; after a timed rebuild that is
    // nothing, since the preview was cleared.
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
    // Reset first, so composedFront and composedBack are null whenever this build returns before
    // composing.
    m_front = QImage();
    m_back = QImage();
    const int row = m_window->currentRow();
    // When the window is not active, a photo export runs or no valid row is current, nothing of a
    // holder is filled in and the card pictures stay null.
    if (!m_window->isActiveWindow() || m_window->photoExportBusy() || row < 0 || row >= m_window->model()->rowCount())
        return;

    // The rare-character font is applied only when named and installed; otherwise the memos keep
    // the template's font.
    if (!m_rareFont.isEmpty() && QFontDatabase::families().contains(m_rareFont)) {
        for (const char *name : kRareFontMemos)
            if (ReportObject *o = m_engine.findObject(QLatin1String(name)))
                o->fontFamily = m_rareFont;
    }
    const Holder h = m_window->currentHolder();
    const CardKind kind = cardKindOf(h.cardType);
    // Must run before the region line is appended, since it restores IssueAddr to the template's
    // text.
    showKindCaptions(kind);
    if (ReportObject *o = m_engine.findObject(QStringLiteral("IssueAddr")))
        o->lines.append(m_window->regionReportText());
    if (ReportObject *o = m_engine.findObject(QStringLiteral("CardTime"))) {
        // the time the operator selected in the list of times, else the newest
        int timeRow = 0;
        // A grid with no current index gives row -1, which std::max turns into 0, the first entry
        // of the times.
        if (auto *grid = m_window->findChild<QAbstractItemView *>(QStringLiteral("timeGrid")))
            timeRow = std::max(0, grid->currentIndex().row());
        // QList::value returns a default entry when the row is out of range, so a holder with no
        // times gets an empty time.
        o->lines.append(m_window->timesModel()->times().value(timeRow).time);
    }

    const CardRecord record{kind, h.name, h.sex, h.folk, h.birthDay, h.address, h.idNumber, h.issueOrgan,
                            h.availabilityBegin, h.availabilityEnd, h.englishName, h.countryCode, h.passNumber,
                            h.issueCount};
    // The stored photo is read by ID number; an unrecognised format gives a null photo, which is
    // still passed on.
    const QImage photo = photoPicture(readHolderPhoto(m_window->database(), h.idNumber));
    // The kind's own templates are used, so each card kind is composed on its own background;
    // installed families let the composer pick fonts.
    const CardImages composed = composeCardImages(frontTemplate(kind), backTemplate(kind), photo, record,
                                                  QFontDatabase::families());
    m_front = composed.front;
    m_back = composed.back;
    // Picture0 takes the photo, Picture1 and Picture2 the composed front and back; each is set
    // only when the template has that object.
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture0")))
        o->picture = photo;
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture1")))
        o->picture = m_front;
    if (ReportObject *o = m_engine.findObject(QStringLiteral("Picture2")))
        o->picture = m_back;
}
