// Target capture and filling from the main window.
#include "MainWindow.h"

#include "Capture.h"
#include "FillTarget.h"
#include "IniFile.h"
#include "MarkerDrag.h"
#include "MessageBox.h"
#include "OwnWindows.h"
#include "Station.h"

#include <QLabel>
#include <QToolButton>

namespace {

const QString kSetTargets = QStringLiteral("设置目标");
const QString kSaveTargets = QStringLiteral("保存设置");

} // namespace

void MainWindow::connectTargets()
{
    connect(m_targetsButton, &QToolButton::clicked, this, &MainWindow::toggleTargetCapture);
    connect(m_fillButton, &QToolButton::clicked, this, &MainWindow::fillTargets);
    auto *drag = new MarkerDrag(this);
    for (int i = 0; i < int(m_fillMarkers.size()); ++i)
        drag->watch(m_fillMarkers[i], i + 1);
    drag->watch(m_englishNameMarker, FillComponent::EnglishNameMarker);
    connect(drag, &MarkerDrag::released, this, &MainWindow::onMarkerReleased);
}

void MainWindow::showFillMessage(const FillMessage &message)
{
    showMessageBox(message.text, message.caption, message.flags);
}

void MainWindow::toggleTargetCapture()
{
    if (m_targetsButton->text() == kSetTargets) {
        // Memory wins over hand edits of the file; the load then normalises memory.
        try {
            SaveFillProfile(appDir(), fillProfile());
            LoadFillProfile(appDir(), fillProfile());
        } catch (const IniWriteError &e) {
            reportError(e.message());
            return;
        }
        for (int i = 0; i < 10; ++i)
            m_fillMarkers[i]->show();
        m_englishNameMarker->show();
        if (cycle().managementMode()) {
            for (int i = 10; i < 13; ++i)
                m_fillMarkers[i]->show();
        }
        for (QLabel *marker : m_fillMarkers)
            marker->raise();
        m_targetsButton->setText(kSaveTargets);
        TargetCapture capture(desktop(), [this](QPoint pos) { return ownWindowAt(this, pos); });
        if (const auto message = capture.beginCapture())
            showFillMessage(*message);
        return;
    }

    for (QLabel *marker : m_fillMarkers)
        marker->hide();
    m_englishNameMarker->hide();
    try {
        SaveFillProfile(appDir(), fillProfile());
    } catch (const IniWriteError &e) {
        reportError(e.message());
        return; // the button keeps "保存设置"
    }
    m_targetsButton->setText(kSetTargets);
}

void MainWindow::onMarkerReleased(int marker, QPoint screenPos)
{
    TargetCapture capture(desktop(), [this](QPoint pos) { return ownWindowAt(this, pos); });
    const CaptureResult result = capture.releaseMarker(marker, screenPos, fillProfile());
    if (result.message)
        showFillMessage(*result.message);
}

void MainWindow::fillTargets()
{
    cycle().fillNow();
}
