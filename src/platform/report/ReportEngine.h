#pragma once

#include "PreparedReport.h"
#include "ReportData.h"
#include "ReportTemplate.h"

#include <QObject>

#include <memory>

// The report engine: loads a template, lets its owner set named objects at the start of
// every preparation (beginDocument), and prepares the report over its rows. Preparation
// lays out nothing yet; pages are laid out as they are looked at or printed.
class ReportEngine : public QObject {
    Q_OBJECT
public:
    explicit ReportEngine(QObject *parent = nullptr);

    // Forgets the template and the prepared report.
    void clear();
    // Loads a template file. False when it cannot be read; then nothing is loaded. What the
    // template gets wrong is in messages(), and the rest of it is loaded.
    bool loadFromFile(const QString &path);
    bool isLoaded() const { return m_loaded; }
    QString templatePath() const { return m_path; }

    void setData(std::shared_ptr<ReportData> data) { m_data = std::move(data); }
    std::shared_ptr<ReportData> data() const { return m_data; }

    // An object of the loaded template by name (on any band), or nullptr.
    ReportObject *findObject(const QString &name);

    // Emits beginDocument(), then prepares the report. False when no template is loaded.
    bool prepare();
    PreparedReport prepared() const { return m_prepared; }

    // Problems of the template's loading and of the latest preparation, each naming the
    // template and where or which object.
    QStringList messages() const;

signals:
    void beginDocument();

private:
    ReportTemplate m_template;
    bool m_loaded = false;
    QString m_path;
    QStringList m_loadMessages;
    std::shared_ptr<ReportData> m_data;
    PreparedReport m_prepared;
};
