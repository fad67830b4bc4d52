// The demo's helper until the window is built: lays out a demo client directory, and runs one
// archiving run from the program folder it is installed in, printing the window's texts.
//
//   quor_demo layout CLIENT_DIR        a client directory with messages, attachments and logs
//   quor_demo archive NAME ARCHIVE_DIR one run (the program folder is this program's folder)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "C_reg.h"
#include "ClientFixture.h"
#include "CreateNewArch.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "Utf8conv.h"
#include "WindowUpdate.h"

namespace {

// Prints every window text as the window would show it, in UTF-8.
class PrintingWindow : public IWindowUpdateReceiver {
public:
    void OnCopyData(uintptr_t, const char* data, uint32_t size) override
    {
        std::string text(data, size);
        const std::string tag = "message:\n";
        if (text.rfind(tag, 0) != 0)
            return;
        size_t third = text.find('\n', text.find('\n', tag.size()) + 1);
        std::printf("%s\n", CyrillicToUtf8String(text.substr(third + 1)).c_str());
        std::fflush(stdout);
    }
};

std::string FromArg(const char* arg)
{
    return Utf8ToCyrillicString(arg);
}

int Layout(const std::string& clientDir)
{
    plat::ModuleInstance self{plat::GetModuleFileName(plat::ThisModule())};
    ClientFixture fx(plat::WithTrailingDelim(clientDir), &self);
    fx.Begin();
    int project = fx.AddFolder(4, "Проект \"Север\"", 1, 1);
    for (int i = 1; i <= 12; ++i) {
        FixtureMessage m;
        m.folderId = i % 3 == 0 ? project : (i % 4 == 0 ? 6 : 4);
        m.referens = "DEMO-" + std::to_string(1000 + i);
        m.comment = i % 4 == 0 ? std::optional<std::string>("#confirmation#") : std::optional<std::string>("Письмо №" + std::to_string(i));
        m.read = i == 5 ? 0 : 1;
        m.dateCreate = 1760000000 + i * 86400;
        m.recipients = {"ivanov@example", "Петров"};
        m.confirmations = {{"CN=Петров, O=Контора, C=RU", "1760000500"}};
        m.attachments = {{"письмо.txt", "Текст письма " + std::to_string(i) + "\n"}, {"scan.bin", std::string(4096, 'S')}};
        fx.AddMessage(m);
    }
    FixtureMessage draft;
    draft.folderId = 5;
    draft.referens = "DEMO-DRAFT";
    fx.AddMessage(draft);
    fx.Commit();
    fx.AddLogFile("20250101/Quor 5/Quor 5.txt", "старый протокол\n");
    fx.AddLogFile("20250102/Quor 5/Quor 5.txt", "ещё один\n");
    return 0;
}

int Archive(const std::string& name, const std::string& archiveDir)
{
    std::filesystem::current_path(plat::ToSystemPath(plat::FolderOf(plat::GetModuleFileName(plat::ThisModule()))));
    PrintingWindow window;
    SetWindowUpdateReceiver(&window);
    TQReg settings;
    QReg = &settings;
    settings.AutoArchPath = plat::WithTrailingDelim(archiveDir);
    CreateNewArch(name);
    QReg = nullptr;
    SetWindowUpdateReceiver(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "layout") == 0)
        return Layout(FromArg(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "archive") == 0)
        return Archive(FromArg(argv[2]), FromArg(argv[3]));
    std::fprintf(stderr, "usage: quor_demo layout CLIENT_DIR | quor_demo archive NAME ARCHIVE_DIR\n");
    return 64;
}
