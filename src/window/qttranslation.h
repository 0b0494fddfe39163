#pragma once

class QCoreApplication;

// Installs Qt's own Japanese translation (qtbase_ja) into `app`, whatever the
// locale, since the whole interface is Japanese: file dialogs, the fields'
// context menus and message-box buttons then read in Japanese too. False when
// the translation is not installed; the texts then stay Qt's English.
bool InstallQtJapanese(QCoreApplication &app);
