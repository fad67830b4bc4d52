#include "FileDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QTreeView>

#include "QtText.h"

namespace {

class TRussianItemKinds : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return ToQ("Диск");
        if (info.isDir())
            return ToQ("Папка");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? ToQ("Файл") : ToQ("Файл ") + suffix;
    }
};

// The dialog does not own its icon provider: this child of the dialog does, and goes after the
// dialog's list model, which was made before it.
class TItemKindsOwner : public QObject {
public:
    explicit TItemKindsOwner(QObject* dialog) : QObject(dialog) {}
    TRussianItemKinds kinds;
};

} // namespace

void NameItemKindsInRussian(QFileDialog& dialog)
{
    auto* owner = new TItemKindsOwner(&dialog);
    dialog.setIconProvider(&owner->kinds);
}

void ShowColumnsWhole(QFileDialog& dialog)
{
    auto* list = dialog.findChild<QTreeView*>("treeView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (list == nullptr || model == nullptr)
        return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, list, [list] {
        for (int column = 1; column < list->model()->columnCount(); ++column)
            list->resizeColumnToContents(column);
    });
}

void MakeFolderBrowser(QFileDialog& browser)
{
    browser.setFileMode(QFileDialog::Directory);
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    NameItemKindsInRussian(browser);
    ShowColumnsWhole(browser);
    // The options only disable the new-folder button and keep the name field: they are hidden.
    for (const char* name : {"newFolderButton", "fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo"})
        if (auto* w = browser.findChild<QWidget*>(name))
            w->hide();
    // The folder field keeps the width the hidden fields leave.
    if (auto* grid = qobject_cast<QGridLayout*>(browser.layout()))
        grid->setColumnStretch(1, 1);
}

void CloseCompletionWithDialog(QFileDialog& dialog)
{
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
        for (QCompleter* completer : dialog.findChildren<QCompleter*>())
            if (QAbstractItemView* list = completer->popup(); list->isVisible())
                list->hide();
    });
}
