// Target capture and filling from the main window.
#include "MainWindow.h"

#include "Capture.h"
#include "FillTarget.h"
#include "IniFile.h"
#include "MarkerDrag.h"
#include "MessageBox.h"

#include <QLabel>
#include <QToolButton>

namespace {

const QString kSetTargets = QStringLiteral("设置目标");
const QString kSaveTargets = QStringLiteral("保存设置");

} // namespace

void MainWindow::connectFill()
{
    connect(SpeedButton3, &QToolButton::clicked, this, &MainWindow::SpeedButton3Click);
    connect(SpeedButton7, &QToolButton::clicked, this, &MainWindow::SpeedButton7Click);
    auto *drag = new MarkerDrag(this);
    for (QLabel *marker : S)
        drag->watch(marker);
    connect(drag, &MarkerDrag::released, this, &MainWindow::S1MouseUp);
}

void MainWindow::SpeedButton3Click()
{
    if (SpeedButton3->text() == kSetTargets) {
        // Memory wins over hand edits of the file; the load then normalises memory.
        try {
            SaveFillProfile(appDir_, FillProfile);
            LoadFillProfile(appDir_, FillProfile);
        } catch (const IniWriteError &e) {
            reportError(e.message());
            return;
        }
        for (int i = 0; i < 10; ++i)
            S[i]->show();
        if (MngInfoMode) {
            for (int i = 10; i < 13; ++i)
                S[i]->show();
        }
        for (QLabel *marker : S)
            marker->raise();
        SpeedButton3->setText(kSaveTargets);
        TargetCapture capture(*desktop_, [this](QPoint pos) { return ownWindowAt(this, pos); });
        if (const auto message = capture.beginCapture())
            message->show(this);
        return;
    }

    for (QLabel *marker : S)
        marker->hide();
    try {
        SaveFillProfile(appDir_, FillProfile);
    } catch (const IniWriteError &e) {
        reportError(e.message());
        return; // the button keeps "保存设置"
    }
    SpeedButton3->setText(kSetTargets);
}

void MainWindow::S1MouseUp(const QString &markerName, QPoint screenPos)
{
    TargetCapture capture(*desktop_, [this](QPoint pos) { return ownWindowAt(this, pos); });
    const CaptureResult result = capture.releaseMarker(markerName, screenPos, FillProfile);
    if (result.message)
        result.message->show(this);
}

void MainWindow::SpeedButton7Click()
{
    if (const auto message = filler_->SpeedButton7Click(FillProfile, currentFillTexts()))
        message->show(this);
}
