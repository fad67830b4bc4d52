/*
 * Implements the archiving settings dialog. It loads the check boxes, schedule lists, time and
 * folder from the shared settings under their lock, and enables only the schedule controls that
 * the chosen period uses. On save it writes every control back, stores the settings and recomputes
 * the next run before closing. FormCreate runs once from the constructor, while FormShow runs on
 * each show the program asks for and reloads the ticks and schedule. The folder button stores its
 * choice at once, apart from Save, and folder names that do not fit program text are refused in
 * both places.
 */
#include "Unit_arch.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QShowEvent>
#include <cstdio>
#include <exception>

#include "C_reg.h"
#include "Debugsave.h"
#include "FileDialogs.h"
#include "FormLook.h"
#include "Paths.h"
#include "QtText.h"
#include "ui_Unit_arch.h"

namespace {

constexpr const char* kDefaultTime = "18:00:00";

// A time of day "h:m" or "h:m:s" within its ranges; the time the dialog was drawn with otherwise.
QTime StoredTime(const std::string& text)
{
    // h and m start at -1 so that unread parts give an invalid QTime, while s defaults to 0 for
    // the "h:m" form. %c catches any trailing text: n is then 4 and the text is refused. For
    // example, "7:5" gives 07:05:00 and "25:00" falls back to 18:00:00.
    int h = -1, m = -1, s = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
    const QTime time(h, m, s);
    if ((n == 2 || n == 3) && time.isValid())
        return time;
    return QTime::fromString(QString::fromLatin1(kDefaultTime), QStringLiteral("HH:mm:ss"));
}

// The settings keep a folder as program text: a name with a character the code page lacks would be
// stored with '?' in its place, and later runs would write into a folder that does not exist.
bool FolderFitsSettings(QWidget* parent, const QString& folder)
{
    if (FitsProgramText(folder))
        return true;
    const std::string shown = FromQ(folder);
    DebugSave('E', "ERROR : папка [%s] не принята: в её имени есть знаки вне кодовой страницы", shown.c_str());
    ShowProgramMessage(parent, "В имени папки есть знаки, которые программа не может сохранить в настройках "
                               "(они показаны знаком \"?\"):\n" +
                                   shown + "\nВыберите другую папку.");
    return false;
}

// Selects the stored item; a value the list does not hold leaves the list as it is.
void Select(QComboBox* box, int index)
{
    if (index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

} // namespace

Tfrm_arch::Tfrm_arch(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::Tfrm_arch>())
{
    ui->setupUi(this);
    setFont(FormFont("MS Sans Serif"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(483, 294);
    ui->SpeedButton2->setIcon(FolderGlyph());
    // clicked and activated fire only on user action, not on setChecked or setCurrentIndex, so
    // loading values never runs these handlers; the loaders call CheckBox1Click and
    // ComboBox1Change themselves.
    connect(ui->CheckBox1, &QCheckBox::clicked, this, &Tfrm_arch::CheckBox1Click);
    connect(ui->ComboBox1, &QComboBox::activated, this, &Tfrm_arch::ComboBox1Change);
    connect(ui->SpeedButton2, &QToolButton::clicked, this, &Tfrm_arch::SpeedButton2Click);
    connect(ui->Button8, &QPushButton::clicked, this, &Tfrm_arch::Button8Click);
    FormCreate();
}

Tfrm_arch::~Tfrm_arch() = default;

void Tfrm_arch::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore; only shows the program
    // asks for reload the settings, so edits in progress are not overwritten.
    if (!event->spontaneous())
        FormShow();
}

void Tfrm_arch::TickFromSettings()
{
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    ui->CheckBox1->setChecked(QReg->AutoArch);
    ui->CheckBox2->setChecked(QReg->ArchErr);
    ui->CheckBox3->setChecked(QReg->ArchUnread);
    ui->CheckBox4->setChecked(QReg->Sync);
}

// The stored schedule is shown also while automatic archiving is off, so that "Сохранить" keeps
// it instead of writing the values the dialog was drawn with.
void Tfrm_arch::ScheduleFromSettings()
{
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    Select(ui->ComboBox1, QReg->AutoArchPeriod);
    Select(ui->ComboBox2, QReg->AutoArchWeek);
    Select(ui->ComboBox3, QReg->AutoArchDay);
    Select(ui->ComboBox4, QReg->AutoArchMonth);
    ui->DateTimePicker1->setTime(StoredTime(QReg->AutoArchTime));
}

void Tfrm_arch::FormCreate()
{
    TickFromSettings();
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        ui->Edit1->setText(ToQ(QReg->AutoArchPath));
    }
    // ComboBox1Change runs before CheckBox1Click, so that when automatic archiving is off
    // CheckBox1Click disables again everything the first call enabled.
    ComboBox1Change();
    CheckBox1Click();
}

void Tfrm_arch::FormShow()
{
    TickFromSettings();
    ScheduleFromSettings();
    // CheckBox1Click runs last, after the stored period is selected, so the enabled controls match
    // that period.
    CheckBox1Click();
}

void Tfrm_arch::CheckBox1Click()
{
    const bool on = ui->CheckBox1->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6,
                                                      ui->ComboBox1, ui->ComboBox2, ui->ComboBox3, ui->ComboBox4,
                                                      ui->DateTimePicker1})
        w->setEnabled(on);
    // When the box is ticked, the period decides which of the controls just enabled stay enabled.
    if (on)
        ComboBox1Change();
}

void Tfrm_arch::ComboBox1Change()
{
    ui->DateTimePicker1->setEnabled(true);
    // All period-dependent controls are disabled first, and then the case enables those its period
    // uses: the weekday for 1, the day for 2, and the day and month for 3. Period 0, or any other
    // index, uses only the time.
    for (QWidget* w : std::initializer_list<QWidget*>{ui->ComboBox4, ui->Label6, ui->ComboBox3, ui->Label5,
                                                      ui->ComboBox2, ui->Label4})
        w->setEnabled(false);
    switch (ui->ComboBox1->currentIndex()) {
    case 1:
        ui->ComboBox2->setEnabled(true);
        ui->Label4->setEnabled(true);
        break;
    case 2:
        ui->ComboBox3->setEnabled(true);
        ui->Label5->setEnabled(true);
        break;
    case 3:
        ui->ComboBox4->setEnabled(true);
        ui->Label6->setEnabled(true);
        ui->ComboBox3->setEnabled(true);
        ui->Label5->setEnabled(true);
        break;
    default:
        break;
    }
}

void Tfrm_arch::SpeedButton2Click()
{
    std::string start;
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        start = QReg->LSPath;
    }
    QFileDialog browser(this, ToQ("Выберите папку"), ToQ(start));
    browser.setObjectName("FolderBrowser");
    MakeFolderBrowser(browser);
    // A cancelled browser or an empty selection leaves the folder, the settings and Edit1
    // unchanged.
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty())
        return;
    const QString chosen = browser.selectedFiles().first();
    if (!FolderFitsSettings(this, chosen))
        return;
    const std::string folder = FromQ(chosen);
    try {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        QReg->LSPath = folder;
        QReg->SaveToRegistry(); // the choice survives a dialog closed without "Сохранить"
    } catch (const std::exception& e) {
        ShowFailure(e.what());
    }
    // Edit1, not LSPath, is what Save writes to AutoArchPath; it shows the chosen folder with a
    // trailing delimiter.
    ui->Edit1->setText(ToQ(plat::WithTrailingDelim(folder)));
}

void Tfrm_arch::Button8Click()
{
    // The folder is checked before anything is written, so a refused name changes no setting.
    if (!FolderFitsSettings(this, ui->Edit1->text()))
        return;
    try {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        QReg->AutoArch = ui->CheckBox1->isChecked();
        QReg->ArchErr = ui->CheckBox2->isChecked();
        QReg->ArchUnread = ui->CheckBox3->isChecked();
        QReg->Sync = ui->CheckBox4->isChecked();
        // Combo indices are stored zero-based as they stand; the summary adds one to the day for
        // display.
        QReg->AutoArchPeriod = ui->ComboBox1->currentIndex();
        QReg->AutoArchWeek = ui->ComboBox2->currentIndex();
        QReg->AutoArchDay = ui->ComboBox3->currentIndex();
        QReg->AutoArchMonth = ui->ComboBox4->currentIndex();
        // The time is written as HH:mm:ss, a form that StoredTime reads back.
        QReg->AutoArchTime = FromQ(ui->DateTimePicker1->time().toString(QStringLiteral("HH:mm:ss")));
        QReg->AutoArchDelta = "20000000000";
        QReg->AutoArchPath = FromQ(ui->Edit1->text());
        QReg->SaveToRegistry();
        // The next run time is recomputed only after the new values are stored.
        QReg->CalcNextArchTime();
    } catch (const std::exception& e) {
        ShowFailure(e.what());
        // On failure the dialog stays open and keeps what the user entered.
        return;
    }
    accept();
}

void Tfrm_arch::ShowFailure(const char* what)
{
    QMessageBox::critical(this, windowTitle(), ToQ(what));
}
