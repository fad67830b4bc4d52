// What the program's file dialogs (Qt's own, the same on every desktop) show and leave behind.
#pragma once

class QFileDialog;

// Russian names for the kinds of items in the dialog's list ("Папка", "Файл dat"): Qt's own
// translations lack them.
void NameItemKindsInRussian(QFileDialog& dialog);
// The size, kind and date columns of the dialog's list as wide as their texts, once a folder is
// listed: their first widths cut dates and sizes.
void ShowColumnsWhole(QFileDialog& dialog);
// A folder browser: file-system folders only, without a button for a new folder, without an edit
// field and without a list of file types; the user picks a folder from the list.
void MakeFolderBrowser(QFileDialog& browser);
// The completion list of the dialog's name field closes with the dialog: a path typed whole and
// taken with Enter would otherwise leave the list over the main window until the next click.
void CloseCompletionWithDialog(QFileDialog& dialog);
