#pragma once

#include "CardInfo.h"
#include "ReportEngine.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QTimer>

class QAction;
class RecordsWindow;
class ReportPreview;

// The records window's reports: which of the three templates is in use (kept in the settings
// file as "repot"/"menu"), the rebuild 200 ms after the window shows or a row is clicked,
// "报表", and at the start of every build the values a template cannot take from the list:
// the rare-character font, the region line, the verification time, the photo and the two card
// pictures. The card reports show the other kinds of card under their own captions and title,
// with pictures of their own kind.
class ReportPreviewController : public QObject {
    Q_OBJECT
public:
    enum class Template { List, Card, CardPicture };

    // Puts a preview on `window`'s preview side and its buttons on the preview toolbar.
    explicit ReportPreviewController(RecordsWindow *window);

    // The folder of the templates and the settings file; reads the template choice and the
    // rare-character font from the settings.
    void setAppDir(const QString &dir);

    ReportPreview *preview() const { return m_preview; }
    ReportEngine *engine() { return &m_engine; }
    Template currentTemplate() const { return m_template; }
    QString templatePath() const;
    QAction *templateAction(Template t) const;
    bool rebuildPending() const { return m_timer.isActive(); }
    // Milliseconds until the pending rebuild; -1 when none is pending.
    int rebuildDueInMs() const { return m_timer.remainingTime(); }
    // Card pictures composed at the latest build (null when the build composed none).
    QImage composedFront() const { return m_front; }
    QImage composedBack() const { return m_back; }
    // The card templates of a kind, drawn when first needed.
    QImage frontTemplate(CardKind kind);
    QImage backTemplate(CardKind kind);

    static QString fileName(Template t);
    static QString menuValue(Template t);

public slots:
    // Starts the rebuild timer unless it runs: clicks within its 200 ms share one build.
    void scheduleRebuild();
    // "报表": the template in use loaded again, prepared and shown; a template that cannot be
    // read leaves the one loaded before, which is built again.
    void rebuildNow();
    // A template item of the zoom menu: stored in the settings, then "报表".
    void chooseTemplate(Template t);
    // The window closed: no report until the next build.
    void clearReport();

private:
    void rebuildOnTimer();
    void selectTemplate(Template t);
    void beginDocument();
    void prepareAndShow();
    bool loadTemplate();
    // The card reports' captions, title and region caption for the current holder's kind.
    void showKindCaptions(CardKind kind);

    RecordsWindow *m_window;
    ReportPreview *m_preview;
    ReportEngine m_engine;
    QTimer m_timer;
    QString m_appDir;
    QString m_rareFont;
    Template m_template = Template::List;
    QAction *m_templateActions[3] = {};
    QHash<int, QImage> m_frontTemplates; // by CardKind
    QHash<int, QImage> m_backTemplates;
    // The loaded template's own texts of the memos a kind's captions replace, by memo name.
    QHash<QString, QStringList> m_templateTexts;
    QImage m_front;
    QImage m_back;
};
