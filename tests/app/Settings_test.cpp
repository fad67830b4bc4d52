// The settings summary of the main window and the settings dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QFileDialog>
#include <QLabel>
#include <QTimeEdit>
#include <QtTest/QTest>

#include "AppFixture.h"
#include "C_reg.h"
#include "Paths.h"
#include "QtText.h"
#include "SettingsSummary.h"
#include "Unit_arch.h"
#include "ui_Unit_arch.h"

namespace {

using apptest::AppTest;

// Runs the summary code against the main form's labels.
class SettingsSummaryTest : public AppTest {};

// Stored numbers count from 0 and the labels count from 1: day 4 shows 5 and day 30 shows 31,
// month 1 shows Февраль, and weekday 6 shows Вс. Out-of-range values (weekday 7, month 12) leave
// the text after the colon empty. Lines the period does not use show only their caption. An
// unknown period keeps the previous case's line, so the order of the cases matters.
TEST_F(SettingsSummaryTest, LabelsFollowThePeriodAndItsValues)
{
    struct Case {
        int period, week, day, month;
        const char *label1, *label3, *label4, *label5;
    };
    const Case cases[] = {
        {0, 6, 30, 1, "Период: Раз в сутки", "День недели:", "Число:", "Месяц:"},
        {1, 6, 30, 1, "Период: Раз в неделю", "День недели: Вс.", "Число:", "Месяц:"},
        {1, 7, 0, 0, "Период: Раз в неделю", "День недели: ", "Число:", "Месяц:"},
        {2, 0, 4, 0, "Период: Раз в месяц", "День недели:", "Число: 5", "Месяц:"},
        {3, 0, 30, 1, "Период: Раз в год", "День недели:", "Число: 31", "Месяц: Февраль"},
        {3, 0, 0, 12, "Период: Раз в год", "День недели:", "Число: 1", "Месяц: "},
        // An unknown period leaves the period line as it was.
        {7, 0, 0, 0, "Период: Раз в год", "День недели:", "Число:", "Месяц:"},
    };
    Form();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label1);
        {
            // The values are written under the registry object's own lock, which is released
            // before RefreshSettings reads them.
            std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
            QReg->AutoArchPeriod = c.period;
            QReg->AutoArchWeek = c.week;
            QReg->AutoArchDay = c.day;
            QReg->AutoArchMonth = c.month;
        }
        RefreshSettings(&Form());
        EXPECT_EQ(Text("Label1"), c.label1);
        EXPECT_EQ(Text("Label3"), c.label3);
        EXPECT_EQ(Text("Label4"), c.label4);
        EXPECT_EQ(Text("Label5"), c.label5);
    }
}

TEST_F(SettingsSummaryTest, FlagsTimeAndPath)
{
    // The settings are stored before Form() creates the window, so the summary is drawn from them
    // at creation. ArchUnread is left unset, which gives the negative unread line.
    SetSetting("AutoArch", "1");
    SetSetting("ArchErr", "1");
    SetSetting("Sync", "1");
    SetSetting("AutoArchTime", "07:05:00");
    SetSetting("AutoArchPath", "/архивы/");
    Form();
    EXPECT_EQ(Text("Label8"), "Автоматическая архивация включена");
    EXPECT_EQ(Text("Label2"), "Время: 07:05:00");
    EXPECT_EQ(Text("Label6"), "Ошибочные архивировать");
    EXPECT_EQ(Text("Label37"), "Непрочитанные не архивировать");
    EXPECT_EQ(Text("Label38"), "Синхронизировать:Да");
    EXPECT_EQ(Text("Label7"), "Путь: /архивы/");
}

class SettingsDialogTest : public AppTest {
protected:
    // Opens the dialog as the settings button does and lets check act on it while it is shown.
    void WithDialog(const std::function<void(Tfrm_arch&)>& check)
    {
        Form();
        // The check is copied into the handler. A dialog still open after the check is rejected,
        // so the modal loop ends and the click below returns.
        apptest::OnNextModal([check](QWidget* w) {
            auto* dialog = qobject_cast<Tfrm_arch*>(w);
            ASSERT_NE(dialog, nullptr);
            check(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        QTest::mouseClick(Control<QPushButton>("BitBtn2"), Qt::LeftButton);
    }
};

// With the tick off the stored schedule still fills the boxes, index for index as stored. All the
// schedule controls are disabled, no combo box takes typed text, and Save writes the same values
// back.
TEST_F(SettingsDialogTest, TheStoredScheduleIsShownAndKeptWithAutomaticArchivingOff)
{
    SetSetting("AutoArch", "0");
    SetSetting("AutoArchPeriod", "1");
    SetSetting("AutoArchWeek", "1");
    SetSetting("AutoArchDay", "9");
    SetSetting("AutoArchMonth", "2");
    SetSetting("AutoArchTime", "07:05:00");
    WithDialog([](Tfrm_arch& d) {
        EXPECT_EQ(d.ui->ComboBox1->currentIndex(), 1);
        EXPECT_EQ(d.ui->ComboBox2->currentIndex(), 1);
        EXPECT_EQ(d.ui->ComboBox3->currentIndex(), 9);
        EXPECT_EQ(d.ui->ComboBox4->currentIndex(), 2);
        EXPECT_EQ(d.ui->DateTimePicker1->time(), QTime(7, 5, 0));
        for (QWidget* w : std::initializer_list<QWidget*>{d.ui->ComboBox1, d.ui->ComboBox2, d.ui->ComboBox3,
                                                          d.ui->ComboBox4, d.ui->DateTimePicker1, d.ui->Label2})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        for (QComboBox* box : {d.ui->ComboBox1, d.ui->ComboBox2, d.ui->ComboBox3, d.ui->ComboBox4})
            EXPECT_FALSE(box->isEditable());
        QTest::mouseClick(d.ui->Button8, Qt::LeftButton);
    });
    EXPECT_EQ(Setting("AutoArchPeriod"), "1");
    EXPECT_EQ(Setting("AutoArchWeek"), "1");
    EXPECT_EQ(Setting("AutoArchDay"), "9");
    EXPECT_EQ(Setting("AutoArchMonth"), "2");
    EXPECT_EQ(Setting("AutoArchTime"), "07:05:00");
}

TEST_F(SettingsDialogTest, EnablingFollowsTheTickAndThePeriod)
{
    SetSetting("AutoArch", "0");
    WithDialog([](Tfrm_arch& d) {
        // One character per control, in this order: period, time, weekday with its label, day with
        // its label, month with its label.
        auto enabled = [&d] {
            std::string s;
            for (QWidget* w : std::initializer_list<QWidget*>{d.ui->ComboBox1, d.ui->DateTimePicker1, d.ui->ComboBox2,
                                                              d.ui->Label4, d.ui->ComboBox3, d.ui->Label5,
                                                              d.ui->ComboBox4, d.ui->Label6})
                s += w->isEnabled() ? '1' : '0';
            return s;
        };
        EXPECT_EQ(enabled(), "00000000");
        QTest::mouseClick(d.ui->CheckBox1, Qt::LeftButton);
        EXPECT_EQ(enabled(), "11001100"); // monthly: the day with its label
        const std::pair<int, const char*> periods[] = {
            {0, "11000000"}, {1, "11110000"}, {2, "11001100"}, {3, "11001111"}};
        for (const auto& [index, expected] : periods) {
            d.ui->ComboBox1->setCurrentIndex(index);
            // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so
            // the signal is emitted by hand for the dialog to react.
            emit d.ui->ComboBox1->activated(index);
            EXPECT_EQ(enabled(), expected) << index;
        }
        QTest::mouseClick(d.ui->CheckBox1, Qt::LeftButton);
        EXPECT_EQ(enabled(), "00000000");
    });
}

TEST_F(SettingsDialogTest, SaveWritesEverySettingAndTheSummary)
{
    WithDialog([](Tfrm_arch& d) {
        d.ui->CheckBox1->setChecked(true);
        d.ui->CheckBox3->setChecked(true);
        d.ui->ComboBox1->setCurrentIndex(0);
        d.ui->DateTimePicker1->setTime(QTime(7, 5, 0));
        d.ui->Edit1->setText(ToQ("/home/u/Архив"));
        QTest::mouseClick(d.ui->Button8, Qt::LeftButton);
        // A successful Save closes the dialog itself, so WithDialog has nothing to reject.
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(Setting("AutoArch"), "1");
    EXPECT_EQ(Setting("ArchUnread"), "1");
    EXPECT_EQ(Setting("AutoArchPeriod"), "0");
    EXPECT_EQ(Setting("AutoArchTime"), "07:05:00");
    EXPECT_EQ(Setting("AutoArchDelta"), "20000000000");
    EXPECT_EQ(Setting("AutoArchPath"), "/home/u/Архив");
    // Saving also computes the next run for the new daily schedule and stores it as a 14-character
    // text.
    EXPECT_EQ(QReg->AutoArchNextTime.size(), 14u); // computed for the new daily schedule
    EXPECT_EQ(Text("Label1"), "Период: Раз в сутки");
    EXPECT_EQ(Text("Label8"), "Автоматическая архивация включена");
}

TEST_F(SettingsDialogTest, ATimeThatIsNoTimeOfDayShowsSixPm)
{
    SetSetting("AutoArch", "1");
    SetSetting("AutoArchTime", "25:99");
    // An hour of 25 and a minute of 99 are not a time of day, so the picker falls back to
    // 18:00:00.
    WithDialog([](Tfrm_arch& d) { EXPECT_EQ(d.ui->DateTimePicker1->time(), QTime(18, 0, 0)); });
}

TEST_F(SettingsDialogTest, AChosenFolderIsKeptEvenWithoutSave)
{
    // root_ is the test's own folder, and the chosen folder is created inside it before the
    // browser opens.
    const std::string folder = root_.path() + "выбор";
    testutil::MakeDirs(plat::ToSystemPath(folder));
    WithDialog([&folder](Tfrm_arch& d) {
        apptest::OnNextModal([&folder](QWidget* w) {
            auto* browser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(browser, nullptr);
            EXPECT_EQ(apptest::P(browser->windowTitle()), "Выберите папку");
            browser->selectFile(ToQ(folder));
            static_cast<QDialog*>(browser)->accept();
        });
        QTest::mouseClick(d.ui->SpeedButton2, Qt::LeftButton);
        // The path field shows the chosen folder with a trailing '/'. LSPath below is stored
        // without it and is written at once, even though the settings dialog is then rejected.
        EXPECT_EQ(apptest::P(d.ui->Edit1->text()), folder + "/");
    });
    EXPECT_EQ(Setting("LSPath"), folder);
}

// The folder browser lists folders only, in Russian, without a button for a new folder and without
// an edit field: the user picks a folder from the list.
TEST_F(SettingsDialogTest, TheFolderBrowserOffersFoldersOnly)
{
    WithDialog([](Tfrm_arch& d) {
        apptest::OnNextModal([](QWidget* w) {
            auto* browser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(browser, nullptr);
            EXPECT_EQ(browser->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(browser->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_TRUE(browser->testOption(QFileDialog::ReadOnly));
            for (const char* name : {"newFolderButton", "fileNameEdit", "fileNameLabel", "fileTypeCombo"}) {
                auto* control = browser->findChild<QWidget*>(name);
                ASSERT_NE(control, nullptr) << name;
                EXPECT_FALSE(control->isVisible()) << name;
            }
            EXPECT_EQ(apptest::P(browser->findChild<QLabel*>("lookInLabel")->text()), "Перейти к:");
            // The folder field keeps the room the hidden fields leave.
            EXPECT_GT(browser->findChild<QWidget*>("lookInCombo")->width(), browser->width() / 2);
            static_cast<QDialog*>(browser)->reject();
        });
        QTest::mouseClick(d.ui->SpeedButton2, Qt::LeftButton);
    });
}

// A folder whose name the code page cannot hold would be stored with '?' in its place: it is
// refused with the reason, and the stored folders stay as they were.
TEST_F(SettingsDialogTest, AFolderTheCodePageCannotHoldIsRefused)
{
    // The path is built as UTF-16 so the two characters outside the code page reach the browser
    // intact. In the refusal text each of them appears as '?'.
    const QString folder = QString::fromStdString(root_.path()) + QString::fromUtf16(u"档案 ") + ToQ("архив");
    testutil::MakeDirs(folder.toStdString());
    SetSetting("LSPath", "/прежняя");
    SetSetting("AutoArchPath", "/прежний/");
    const std::string refusal = "В имени папки есть знаки, которые программа не может сохранить в настройках "
                                "(они показаны знаком \"?\"):\n" +
                                root_.path() + "?? архив\nВыберите другую папку.";
    // One text variable catches both refusals and is cleared between them.
    WithDialog([&](Tfrm_arch& d) {
        std::string text;
        apptest::OnNextModal([&](QWidget* w) {
            auto* browser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(browser, nullptr);
            browser->selectFile(folder);
            apptest::AcceptNextMessageBox(&text);
            static_cast<QDialog*>(browser)->accept();
        });
        QTest::mouseClick(d.ui->SpeedButton2, Qt::LeftButton);
        EXPECT_EQ(text, refusal);
        // After the refusal the path field still shows the stored AutoArchPath.
        EXPECT_EQ(apptest::P(d.ui->Edit1->text()), "/прежний/");

        // Typed or pasted into the path field, it is refused at "Сохранить", and the dialog stays.
        text.clear();
        d.ui->Edit1->setText(folder);
        d.ui->CheckBox3->setChecked(true);
        apptest::AcceptNextMessageBox(&text);
        QTest::mouseClick(d.ui->Button8, Qt::LeftButton);
        EXPECT_EQ(text, refusal);
        EXPECT_TRUE(d.isVisible());
    });
    EXPECT_EQ(Setting("LSPath"), "/прежняя");
    EXPECT_EQ(Setting("AutoArchPath"), "/прежний/");
    // ArchUnread stays "0" although CheckBox3 was ticked, which shows that a refused Save writes
    // no setting at all.
    EXPECT_EQ(Setting("ArchUnread"), "0");
    EXPECT_TRUE(Logged("ERROR : папка [" + root_.path() + "?? архив] не принята: в её имени есть знаки вне кодовой страницы"));
}

} // namespace
