#include "FileDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>

void MakeFolderBrowser(QFileDialog& browser)
{
    browser.setFileMode(QFileDialog::Directory);
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    // The options only disable the new-folder button and keep the name field: both are hidden.
    for (const char* name : {"newFolderButton", "fileNameLabel", "fileNameEdit"})
        if (auto* w = browser.findChild<QWidget*>(name))
            w->hide();
}

void CloseCompletionWithDialog(QFileDialog& dialog)
{
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
        for (QCompleter* completer : dialog.findChildren<QCompleter*>())
            if (QAbstractItemView* list = completer->popup(); list->isVisible())
                list->hide();
    });
}
