/*
 * Fills the main window's settings labels from the shared settings object, and opens the settings
 * dialog before refreshing them. RefreshSettings holds the settings lock for the whole refresh, so
 * every label comes from one state of the settings. It first resets each period-dependent label to
 * its bare caption, and then WritePeriod fills only the labels the stored period uses, so the
 * others keep just their caption. Any exception is caught and logged with code 300.
 */
#include "SettingsSummary.h"

#include <string>

#include "C_reg.h"
#include "Debugsave.h"
#include "QtText.h"
#include "Unit_arch.h"
#include "Unit_main.h"
#include "ui_Unit_main.h"

namespace {

const char* const kWeekdayShort[] = {"Пн.", "Вт.", "Ср.", "Чт.", "Пт.", "Сб.", "Вс."};
const char* const kMonthNames[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                   "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

// The entry of a table for a value, or "" when the value lies outside it.
template <size_t N> std::string Entry(const char* const (&table)[N], int value)
{
    // The bounds check keeps an out-of-range stored index from reading past the table; the caption
    // then ends with nothing after it.
    return value >= 0 && size_t(value) < N ? table[value] : "";
}

void SetText(QLabel* label, const std::string& text)
{
    label->setText(ToQ(text));
}

void WritePeriod(Ui::TForm1& ui, const TQReg& reg)
{
    // The stored day is zero-based, so index 0 shows as "Число: 1"; adding 1LL works in long long,
    // so the largest int does not overflow.
    const std::string day = "Число: " + std::to_string(reg.AutoArchDay + 1LL);
    switch (reg.AutoArchPeriod) {
    case 0:
        SetText(ui.Label1, "Период: Раз в сутки");
        break;
    case 1:
        SetText(ui.Label1, "Период: Раз в неделю");
        SetText(ui.Label3, "День недели: " + Entry(kWeekdayShort, reg.AutoArchWeek));
        break;
    case 2:
        SetText(ui.Label1, "Период: Раз в месяц");
        SetText(ui.Label4, day);
        break;
    case 3:
        SetText(ui.Label1, "Период: Раз в год");
        SetText(ui.Label4, day);
        SetText(ui.Label5, "Месяц: " + Entry(kMonthNames, reg.AutoArchMonth));
        break;
    default:
        break; // the period line keeps what it showed
    }
}

} // namespace

void RefreshSettings(TForm1* form)
{
    try {
        Ui::TForm1& ui = *form->ui;
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        const TQReg& reg = *QReg;
        SetText(ui.Label2, "Время:");
        SetText(ui.Label3, "День недели:");
        SetText(ui.Label4, "Число:");
        SetText(ui.Label5, "Месяц:");
        SetText(ui.Label6, "Ошибочные:");
        WritePeriod(ui, reg);
        SetText(ui.Label2, "Время: " + reg.AutoArchTime);
        SetText(ui.Label6, reg.ArchErr ? "Ошибочные архивировать" : "Ошибочные не архивировать");
        SetText(ui.Label37, reg.ArchUnread ? "Непрочитанные архивировать" : "Непрочитанные не архивировать");
        SetText(ui.Label38, reg.Sync ? "Синхронизировать:Да" : "Синхронизировать:Нет");
        SetText(ui.Label8, reg.AutoArch ? "Автоматическая архивация включена" : "Автоматическая архивация отключена");
        SetText(ui.Label7, "Путь: " + reg.AutoArchPath);
    } catch (...) {
        DebugSave('E', "ERROR #300 RefreshSettings");
    }
}

void ShowProps(TForm1* form)
{
    try {
        {
            Tfrm_arch dialog(form);
            dialog.exec();
        }
        RefreshSettings(form);
    } catch (...) {
        DebugSave('E', "ERROR #300 ShowProps");
    }
}
