#include "ReportEngine.h"

ReportEngine::ReportEngine(QObject *parent) : QObject(parent) {}

void ReportEngine::clear()
{
    m_template = ReportTemplate();
    m_loaded = false;
    m_path.clear();
    m_loadMessages.clear();
    m_prepared = PreparedReport();
}

bool ReportEngine::loadFromFile(const QString &path)
{
    ReportTemplate t;
    QStringList messages;
    if (!loadReportTemplate(path, &t, &messages)) {
        m_loadMessages = messages;
        return false;
    }
    m_template = t;
    m_loaded = true;
    m_path = path;
    m_loadMessages = messages;
    return true;
}

ReportObject *ReportEngine::findObject(const QString &name)
{
    return m_loaded ? m_template.findObject(name) : nullptr;
}

bool ReportEngine::prepare()
{
    if (!m_loaded)
        return false;
    emit beginDocument();
    m_prepared = PreparedReport(m_template, m_data);
    return true;
}

QStringList ReportEngine::messages() const
{
    return m_loadMessages + m_prepared.messages();
}
