// What the program's file dialogs (Qt's own, the same on every desktop) show and leave behind.
#pragma once

class QFileDialog;

// A folder browser: file-system folders only, without a button for a new folder and without an
// edit field; the user picks a folder from the list.
void MakeFolderBrowser(QFileDialog& browser);
// The completion list of the dialog's name field closes with the dialog: a path typed whole and
// taken with Enter would otherwise leave the list over the main window until the next click.
void CloseCompletionWithDialog(QFileDialog& dialog);
