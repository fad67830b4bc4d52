// Lays out the demo: a client directory with a working database (folders and messages in Russian),
// attachment folders and old client logs, and the settings of a daily run at the given time into
// the given archive folder.
//
//   demo_layout CLIENT_DIR ARCHIVE_DIR HH:MM:SS
#include <cstdio>
#include <optional>
#include <string>

#include "ClientFixture.h"
#include "Paths.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "Utf8conv.h"

namespace {

void AddMessages(ClientFixture& fx)
{
    const int project = fx.AddFolder(4, "Проект \"Север\"", 1, 1);
    const int reports = fx.AddFolder(4, "Отчёты", 1, 1);
    const char* subjects[] = {"Счёт на оплату", "Акт сверки", "Письмо о поставке", "Договор № 17",
                              "Уведомление",    "Запрос цен", "Ответ на запрос",   "Протокол совещания"};
    for (int i = 1; i <= 24; ++i) {
        FixtureMessage m;
        m.folderId = i % 3 == 0 ? project : i % 5 == 0 ? reports : (i % 4 == 0 ? 6 : 4);
        m.referens = "DEMO-" + std::to_string(1000 + i);
        m.comment = i % 4 == 0 ? std::optional<std::string>("#confirmation#")
                               : std::optional<std::string>(std::string(subjects[i % 8]) + " (" + std::to_string(i) + ")");
        m.read = i == 5 ? 0 : 1;
        m.dateCreate = 1760000000 + i * 86400;
        m.recipients = {"ivanov@example", "Петров"};
        m.confirmations = {{"CN=Петров, O=Контора, C=RU", "1760000500"}};
        m.attachments = {{"письмо.txt", "Текст письма " + std::to_string(i) + "\n"},
                         {"скан.bin", std::string(64 * 1024, char('A' + i % 26))}};
        fx.AddMessage(m);
    }
    FixtureMessage draft;
    draft.folderId = 5;
    draft.referens = "DEMO-DRAFT";
    draft.comment = "Черновик";
    fx.AddMessage(draft);
}

bool SetDailyRun(const std::string& archiveDir, const std::string& time)
{
    plat::HKEY key = nullptr;
    if (plat::RegCreateKey("Software\\Quillmark\\Quor\\5.0\\", &key) != plat::ERROR_SUCCESS)
        return false;
    bool ok = true;
    const std::pair<const char*, std::string> values[] = {
        {"AutoArch", "1"}, {"AutoArchPeriod", "0"}, {"AutoArchTime", time}, {"Sync", "0"},
        {"AutoArchPath", plat::WithTrailingDelim(archiveDir)}};
    for (const auto& [name, value] : values)
        ok = plat::RegSetTextValue(key, name, value) == plat::ERROR_SUCCESS && ok;
    plat::RegCloseKey(key);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: demo_layout CLIENT_DIR ARCHIVE_DIR HH:MM:SS\n");
        return 64;
    }
    const std::string clientDir = plat::WithTrailingDelim(Utf8ToCyrillicString(argv[1]));
    // The database library is loaded from beside this tool; its log (the table probes of the new
    // database) goes beside the demo it lays out, never into the folder of the built programs.
    plat::ModuleInstance self{plat::GetModuleFileName(plat::ThisModule())};
    plat::SetModuleFileNameForTests(plat::FolderOf(clientDir.substr(0, clientDir.size() - 1)) + "demo_layout");
    {
        ClientFixture fx(clientDir, &self);
        fx.Begin();
        AddMessages(fx);
        fx.Commit();
        fx.AddLogFile("20250101/Quor 5/Quor 5.txt", "старый протокол\n");
        fx.AddLogFile("20250102/Quor 5/Quor 5.txt", "ещё один\n");
    }
    if (!SetDailyRun(Utf8ToCyrillicString(argv[2]), argv[3])) {
        std::fprintf(stderr, "demo_layout: the settings could not be written\n");
        return 1;
    }
    return 0;
}
