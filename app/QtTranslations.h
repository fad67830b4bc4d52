// Qt's own texts (the file dialogs, the context menus of the edit fields, the buttons of message
// boxes) in Russian, as the program's own texts are.
#pragma once

class QCoreApplication;
class QString;
class QTranslator;

// Installs Qt's Russian translations from the system's Qt translations folder. Returns the
// installed translator (owned by app), or nullptr when they cannot be loaded: that is logged, and
// Qt's texts stay English.
QTranslator* LoadQtTranslations(QCoreApplication& app);
// The same from another folder.
QTranslator* LoadQtTranslationsFrom(QCoreApplication& app, const QString& folder);
