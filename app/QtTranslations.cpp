/*
 * Loads qtbase_ru into a translator parented to the application, which then owns it for the rest
 * of its life.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include "Debugsave.h"
#include "QtText.h"

QTranslator* LoadQtTranslations(QCoreApplication& app)
{
    return LoadQtTranslationsFrom(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QTranslator* LoadQtTranslationsFrom(QCoreApplication& app, const QString& folder)
{
    auto* translator = new QTranslator(&app);
    // A translator that fails to load or install is deleted at once, so on failure nothing stays
    // installed or owned by app.
    if (!translator->load(QStringLiteral("qtbase_ru"), folder) || !QCoreApplication::installTranslator(translator)) {
        DebugSave('E', "ERROR : переводы Qt [qtbase_ru] не загружены из [%s]", FromQ(folder).c_str());
        delete translator;
        return nullptr;
    }
    return translator;
}
