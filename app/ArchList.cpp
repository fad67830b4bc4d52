/*
 * Builds the form's two archive lists and shows the selected archive's details. ListView1 is
 * filled from the sections of "archs.ini" in the program folder, and ListView2 from the rows of
 * arch_tbl in the client's working database. Each item owns a TArchListEntry; a row is merged with
 * the section of the same name, and the item delegate draws connected entries in bold.
 * RefreshArchList clears and rebuilds both lists, repeating while another refresh is asked for
 * during one, then hands over client answers deferred meanwhile. TArchActionGuard lets one action
 * run at a time, disabling the buttons and lists and restoring them when it ends.
 */
#include "ArchList.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ArchTable.h"
#include "ArchsIni.h"
#include "Debugsave.h"
#include "Files.h"
#include "IniFile.h"
#include "Paths.h"
#include "QtText.h"
#include "SystemInfo.h"
#include "Unit_main.h"
#include "WindowUpdate.h"
#include "ui_Unit_main.h"

namespace {

constexpr const char* kUndetermined = "Не определено";
// Button2 is enabled only while ListView2 holds fewer than this many items.
constexpr int kMaxConnected = 5;

// The size of a file that exists; -1 with err set when it cannot be read.
int64_t MeasureFile(const std::string& path, int& err)
{
    // A directory is refused before any open, with EISDIR as its err.
    if (plat::DirectoryExists(path)) {
        err = EISDIR;
        return -1;
    }
    // Cleared so that err reflects this open, not an earlier call.
    errno = 0;
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) {
        err = errno;
        return -1;
    }
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        size = ftello(f);
    // err takes errno from the seek or tell. size stays -1 when the seek fails.
    err = errno;
    std::fclose(f);
    return size;
}

// What a file check looks at and how its lines name it.
struct DataFileCheck {
    std::string path;        // where the file is looked for
    std::string shown;       // the path as the lines show it
    std::string archive;     // the archive's name in the line of a missing file
    std::string openSubject; // what the line of an unreadable file names
    const char* source;      // "Arch." ("archs.ini") or "Quor." (arch_tbl)
};

// FileExists and FileSize are reset first, so a missing file leaves 0 and 0; an empty path counts
// as missing. An existing file whose size cannot be read keeps FileExists 1 and FileSize 0, and
// only the debug log tells.
void CheckDataFile(TArchListEntry& e, const DataFileCheck& c)
{
    e.FileExists = 0;
    e.FileSize = 0;
    if (c.path.empty() || !plat::FileExists(c.path)) {
        WriteLog(Form1, kColorBlack, kStylePlain, "Файл архива [%s] для архива [%s] не обнаружен.", c.shown.c_str(),
                 c.archive.c_str());
        DebugSave('E', "%s Файл архива [%s] для архива [%s] не обнаружен.", c.source, c.shown.c_str(),
                  c.archive.c_str());
        return;
    }
    e.FileExists = 1;
    int err = 0;
    const int64_t size = MeasureFile(c.path, err);
    if (size < 0)
        DebugSave('E', "RefreshArchList Невозможно прочитать архив [%d][%s]", err, c.openSubject.c_str());
    else
        e.FileSize = size;
}

// The items of "archs.ini", in file order.
void ListSections(Ui::TForm1& ui)
{
    // The same sections are read in every run; a section's number comes from its name, and its
    // keys fill the entry.
    plat::IniFile ini(ArchsIniPath(plat::ProgramFolder()));
    const std::vector<std::string> sections = ini.ReadSections();
    const int n = static_cast<int>(sections.size());
    for (int i = 0; i < n; ++i) {
        const std::string& section = sections[size_t(i)];
        DebugSave('I', "ARCH %i from %i", i, n);
        const std::string start = ini.ReadString(section, kKeyDTStart, kUndetermined);
        const std::string end = ini.ReadString(section, kKeyDTEnd, kUndetermined);
        const int count = ini.ReadInteger(section, kKeyMesCount, 0);
        const std::string file = ini.ReadString(section, kKeyArchName, kUndetermined);
        const std::string name = ini.ReadString(section, kKeyArch, "");

        // Allocated before the checks; a skipped section frees it with the unique_ptr.
        auto e = std::make_unique<TArchListEntry>();
        int number = 0;
        // Such a section was not written for an archive; the sections after it still are.
        if (!plat::ParseWholeNumber(section, number)) {
            DebugSave('E', "ARCH раздел [%s] пропущен: его имя не является целым числом", section.c_str());
            continue;
        }
        // A section name too long for SectionName skips the section, and FitField has already
        // reported it in red.
        if (!FitField(e->SectionName, sizeof e->SectionName, section))
            continue;
        e->Section = number;
        CheckDataFile(*e, {file, file, name, file, "Arch."});
        // Results are not checked here: a value too long leaves its field empty. The caption still
        // uses the whole name, or the file when the name is empty.
        FitField(e->Name, sizeof e->Name, name);
        FitField(e->FilePath, sizeof e->FilePath, file);
        FitField(e->StartText, sizeof e->StartText, start);
        FitField(e->EndText, sizeof e->EndText, end);
        e->MessageCount = count;
        e->Connected = 0;
        // The item is added to the view, which owns it; the item owns the entry.
        new TArchListItem(ui.ListView1, ToQ(name.empty() ? file : name), std::move(e));
    }
}

// One row of arch_tbl: merged with the archive of the same name in "archs.ini", if any.
void AddConnected(Ui::TForm1& ui, const std::string& clientDir, const std::string& name, const std::string& treename,
                  int use)
{
    auto e = std::make_unique<TArchListEntry>();
    FitField(e->Name, sizeof e->Name, name);
    FitField(e->FilePath, sizeof e->FilePath, treename);
    std::snprintf(e->StartText, sizeof e->StartText, "%s", kUndetermined);
    std::snprintf(e->EndText, sizeof e->EndText, "%s", kUndetermined);
    // -1 makes the message-count label show "Не определено" unless a section supplies a count.
    e->MessageCount = -1;
    bool recorded = false;
    // A matching section replaces every field, including FilePath and Section, with that section's
    // values, and the ListView1 item is marked connected too. With duplicate names, each match is
    // copied in turn.
    for (int i = 0; i < ui.ListView1->topLevelItemCount(); ++i) {
        TArchListEntry* known = EntryOf(ui.ListView1->topLevelItem(i));
        if (known && std::strcmp(known->Name, e->Name) == 0) {
            *e = *known; // the last match wins
            known->Connected = use != 0;
            recorded = true;
        }
    }
    // A path of the row is relative to the client directory, whatever the current folder is.
    const std::string shown = e->FilePath;
    // A merged entry's path is the section's data file and is used as it stands. An unmerged one
    // is the row's treename, joined to the client directory by ClientPath.
    const std::string path = recorded || shown.empty() ? shown : ClientPath(clientDir, shown);
    CheckDataFile(*e, {path, shown, e->Name, e->Name, "Quor."});
    // Set after the copy, which carried the section's earlier flag of 0; use values other than 0
    // store 1.
    e->Connected = use != 0;
    new TArchListItem(ui.ListView2, ToQ(name), std::move(e));
}

// The items of the client's arch_tbl. A missing working database is not created here.
void ListConnected(Ui::TForm1& ui)
{
    // Without a working database, ListView2 stays empty and only the debug log tells.
    const std::string clientDir = ClientDirectory();
    const std::string dbPath = WorkingDatabasePath(clientDir);
    if (!plat::RegularFileExists(dbPath)) {
        DebugSave('E', "List: рабочая база данных Quor не найдена [%s]", dbPath.c_str());
        return;
    }
    Tsqlite work(plat::ThisModule(), dbPath.c_str());
    TSqlStatement st(work);
    work.First(st.Cell(), "select archname, treename, use from arch_tbl");
    while (st.Step() == SQLITE_ROW)
        AddConnected(ui, clientDir, st.Text(0), st.Text(1), st.Int(2));
}

// Exceptions end the rebuild early and are only logged, so the lists may be partly filled.
void RebuildLists(TForm1* form)
{
    Ui::TForm1& ui = *form->ui;
    try {
        // The details of a selected archive go with its item.
        ui.ListView1->clearSelection();
        ui.ListView2->clearSelection();
        ui.ListView1->clear();
        ui.ListView2->clear();
        // TArchActionGuard compares this count to tell that the lists were rebuilt during its
        // action.
        ++form->ArchLists.rebuilds;
        WriteLog(form, kColorBlack, kStylePlain, "Обновление списка архивов");
        ListSections(ui);
        // Keeps the window painting between the two lists. A refresh asked for here only sets
        // refreshAgain.
        QCoreApplication::processEvents();
        ListConnected(ui);
        // No item is selected after a rebuild; a new selection enables these again through
        // ListView1SelectItem.
        ui.Button3->setEnabled(false);
        ui.Button2->setEnabled(false);
        ui.ListView1->viewport()->update();
    } catch (const std::exception& x) {
        DebugSave('E', "ERROR : List %s", x.what());
    } catch (...) {
        DebugSave('E', "List 300");
    }
}

// 1572864 bytes gives "1.50 Мб.". Two fixed decimals of any int64_t value fit the 64 characters.
std::string Megabytes(int64_t bytes)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                   std::chars_format::fixed, 2);
    return std::string(text, end.ptr) + " Мб.";
}

// Whether arch_tbl lists the archive as connected now (the lists may be older). A table that
// cannot be read counts as connected, so nothing is removed on a guess.
bool ConnectedNow(const std::string& name)
{
    // With no working database nothing lists the archive, so it counts as not connected.
    const std::string dbPath = WorkingDatabasePath(ClientDirectory());
    if (!plat::RegularFileExists(dbPath))
        return false;
    Tsqlite work(plat::ThisModule(), dbPath.c_str());
    return FindConnectedRow(work, name) != TLookup::Missing;
}

// Routes every painted cell of either list to ListView1CustomDrawItem. The item is found by its
// row among the top-level items, as both lists are flat.
class TArchItemDelegate : public QStyledItemDelegate {
public:
    TArchItemDelegate(TForm1* form, QTreeWidget* view) : QStyledItemDelegate(view), form_(form), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        form_->ListView1CustomDrawItem(view_, view_->topLevelItem(index.row()), *option);
    }

private:
    TForm1* form_;
    QTreeWidget* view_;
};

} // namespace

// kType marks the items whose entry EntryOf may return.
TArchListItem::TArchListItem(QTreeWidget* view, const QString& caption, std::unique_ptr<TArchListEntry> entry)
    : QTreeWidgetItem(view, QStringList{caption}, kType), entry_(std::move(entry))
{
}

TArchListItem::~TArchListItem()
{
    // The entry is freed whenever the item goes, whether through clear or delete.
    TForm1::ListView1Deletion(treeWidget(), this);
}

// nullptr for a null item or one of another type.
TArchListEntry* EntryOf(QTreeWidgetItem* item)
{
    if (item == nullptr || item->type() != TArchListItem::kType)
        return nullptr;
    return static_cast<TArchListItem*>(item)->Entry();
}

QTreeWidgetItem* SelectedItem(QTreeWidget* view)
{
    const QList<QTreeWidgetItem*> items = view->selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

// The field is emptied first, so a refused text leaves "" rather than an older value. The text
// must be shorter than size to leave room for the terminating zero: with size 10, 9 characters fit
// and 10 are refused.
bool FitField(char* field, size_t size, const std::string& text)
{
    field[0] = '\0';
    if (text.size() >= size) {
        DebugSave('E', "Слишком длинное значение [%zu] не используется: %s", text.size(), text.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Слишком длинное значение не используется: %s", text.c_str());
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// When an action already runs, started_ stays false; the destructor then does nothing and the
// caller returns.
TArchActionGuard::TArchActionGuard(TForm1* form) : form_(form)
{
    TArchListState& state = form->ArchLists;
    if (state.actionRunning)
        return;
    started_ = true;
    state.actionRunning = true;
    Ui::TForm1& ui = *form->ui;
    // The states are saved before everything is disabled, so the destructor can put back what the
    // selection had set.
    state.button2Enabled = ui.Button2->isEnabled();
    state.button3Enabled = ui.Button3->isEnabled();
    state.button7Enabled = ui.Button7->isEnabled();
    rebuilds_ = state.rebuilds;
    for (QWidget* w : std::initializer_list<QWidget*>{ui.Button2, ui.Button3, ui.Button4, ui.Button7, ui.ListView1,
                                                      ui.ListView2})
        w->setEnabled(false);
}

TArchActionGuard::~TArchActionGuard()
{
    if (!started_)
        return;
    TArchListState& state = form_->ArchLists;
    state.actionRunning = false;
    Ui::TForm1& ui = *form_->ui;
    // A run that began meanwhile keeps them disabled.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.Button4, ui.ListView1, ui.ListView2})
        w->setEnabled(state.guiEnabled);
    ui.Button7->setEnabled(state.button7Enabled);
    // The selection the buttons were set by is still there unless the lists were rebuilt (which
    // leaves both disabled) or a run disabled them meanwhile.
    if (state.rebuilds == rebuilds_ && state.guiEnabled) {
        ui.Button2->setEnabled(state.button2Enabled);
        ui.Button3->setEnabled(state.button3Enabled);
    }
}

void ConnectListViewHandlers(TForm1* form)
{
    for (QTreeWidget* view : {form->ui->ListView1, form->ui->ListView2}) {
        // The form's column width is set only as the default for new sections, after the
        // column was made.
        view->header()->resizeSection(0, view->header()->defaultSectionSize());
        view->setItemDelegate(new TArchItemDelegate(form, view));
        // A deselected item may be on its way out; the handler does not look at it.
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, form,
                         [form, view](const QItemSelection& selected, const QItemSelection& deselected) {
                             // Clearing the labels first lets a selection in the same change fill
                             // them again afterwards.
                             if (!deselected.isEmpty())
                                 form->ListView1SelectItem(view, nullptr, false);
                             for (const QModelIndex& index : selected.indexes())
                                 if (QTreeWidgetItem* item = view->topLevelItem(index.row()))
                                     form->ListView1SelectItem(view, item, true);
                         });
    }
}

void TForm1::RefreshArchList()
{
    // A refresh asked for while one runs (by a run's end, the client or a handler) follows it.
    if (ArchLists.refreshing) {
        // The running refresh sees this flag and rebuilds once more before it ends.
        ArchLists.refreshAgain = true;
        return;
    }
    ArchLists.refreshing = true;
    do {
        ArchLists.refreshAgain = false;
        RebuildLists(this);
    } while (ArchLists.refreshAgain);
    ArchLists.refreshing = false;
    // Each answer is taken off the queue before it is handled, so an answer that defers again or
    // asks for a refresh leaves the queue consistent.
    while (!ArchLists.deferredAnswers.empty()) {
        const auto [text, command] = ArchLists.deferredAnswers.front();
        ArchLists.deferredAnswers.pop_front();
        ClientAnswer(text.c_str(), command);
    }
}

void TForm1::ListView1CustomDrawItem(QTreeWidget* /*sender*/, QTreeWidgetItem* item, QStyleOptionViewItem& option)
{
    try {
        const TArchListEntry* e = EntryOf(item);
        option.palette.setColor(QPalette::Active, QPalette::Text, Qt::black);
        option.palette.setColor(QPalette::Inactive, QPalette::Text, Qt::black);
        // Only Connected == 1 is bold; the font metrics follow the changed font.
        option.font.setBold(e != nullptr && e->Connected == 1);
        option.fontMetrics = QFontMetrics(option.font);
    } catch (...) {
        DebugSave('E', "ERROR #300 ListView1CustomDrawItem");
    }
}

void TForm1::ListView1Deletion(QTreeWidget* /*sender*/, QTreeWidgetItem* item)
{
    try {
        // Only items of kType own an entry to free.
        if (item != nullptr && item->type() == TArchListItem::kType)
            static_cast<TArchListItem*>(item)->FreeEntry();
    } catch (...) {
        DebugSave('E', "ERROR #300 ListView1Deletion");
    }
}

void TForm1::ListView1SelectItem(QTreeWidget* sender, QTreeWidgetItem* item, bool selected)
{
    try {
        if (!selected) {
            for (QLabel* label : {ui->Label21, ui->Label19, ui->Label11, ui->Label13, ui->Label23, ui->Label15,
                                  ui->Label17})
                label->clear();
            return;
        }
        const TArchListEntry* e = EntryOf(item);
        if (e == nullptr)
            return;
        if (sender == ui->ListView2)
            ui->Button3->setEnabled(ui->ListView2->topLevelItemCount() > 0);
        else if (sender == ui->ListView1)
            ui->Button2->setEnabled(ui->ListView1->topLevelItemCount() > 0 &&
                                    ui->ListView2->topLevelItemCount() < kMaxConnected);
        // A connected entry disables Button2 even if it was just enabled above. A disconnected one
        // enables Button7 whichever list was clicked, which is why Button7Click checks again.
        if (e->Connected == 1) {
            ui->Label21->setText(ToQ("Да"));
            ui->Button2->setEnabled(false);
            ui->Button7->setEnabled(false);
        } else {
            ui->Label21->setText(ToQ("Нет"));
            ui->Button7->setEnabled(true);
        }
        ui->Label19->setText(ToQ(e->Name[0] ? e->Name : kUndetermined));
        ui->Label11->setText(ToQ(e->FilePath));
        ui->Label13->setText(ToQ(e->StartText));
        ui->Label23->setText(ToQ(e->EndText));
        // When the size is unknown, the path label is replaced as well.
        if (e->FileExists == 1) {
            ui->Label15->setText(ToQ(Megabytes(e->FileSize)));
        } else {
            ui->Label15->setText(ToQ("Невозможно определить"));
            ui->Label11->setText(ToQ("Невозможно определить"));
        }
        ui->Label17->setText(ToQ(e->MessageCount >= 0 ? std::to_string(e->MessageCount) : kUndetermined));
    } catch (...) {
        DebugSave('E', "ERROR #300 ListView1SelectItem");
    }
}

void TForm1::Button7Click()
{
    TArchActionGuard action(this);
    if (!action.Started())
        return;
    try {
        QTreeWidgetItem* item = SelectedItem(ui->ListView1);
        const TArchListEntry* e = EntryOf(item);
        // Only a ListView1 selection with a section name has a section to remove.
        if (e == nullptr || e->SectionName[0] == '\0')
            return;
        // The button may still be enabled by a selection in the other list.
        if (e->Connected == 1 || ConnectedNow(e->Name)) {
            DebugSave('E', "Подключенный архив [%s] не убирается из списка.", e->Name);
            WriteLog(this, kColorRed, kStyleBold, "Подключенный архив [%s] не убирается из списка.", e->Name);
            return;
        }
        int err = 0;
        // On failure the item stays and the throw ends the click in the catch below, after the red
        // line.
        if (!RemoveArchSection(ArchsIniPath(plat::ProgramFolder()), e->SectionName, &err)) {
            WriteLog(this, kColorRed, kStyleBold, "Архив [%s] не убран из списка: %s", e->Name,
                     ArchsIniFaultText(err).c_str());
            throw std::runtime_error("archs.ini не записан [" + std::to_string(err) + "]");
        }
        // Deleting the item frees its entry; e is not used afterwards. The list is then rebuilt
        // from the file.
        delete item;
        ui->ListView1->clearSelection();
        RefreshArchList();
    } catch (const std::exception& x) {
        DebugSave('E', "ERROR : Remove arch %s", x.what());
    } catch (...) {
        DebugSave('E', "Remove arch 300");
    }
}
