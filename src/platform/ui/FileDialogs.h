#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// Qt's own file dialog for every file the operator picks: a native one follows the desktop's
// language, not the station's. Its list also tells folders, sizes and dates in Chinese, which
// Qt's translation leaves in English.
void prepareFileDialog(QFileDialog &dialog);

// An existing file chosen in such a dialog; empty when the operator cancels.
QString chooseFileToOpen(QWidget *parent, const QString &caption, const QString &filter);
