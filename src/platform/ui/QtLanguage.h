#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons, file and print dialogs, context menus) in Chinese, and
// Chinese dates and numbers, whatever the machine's locale: the station speaks Chinese
// throughout. Without Qt's translation the program still runs, with Qt's English texts, and
// the log says why. Returns whether the translation was loaded.
bool loadQtLanguage(QCoreApplication &app);
