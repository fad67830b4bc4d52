// The GUI tests need one application object for the whole process; without a display they run on
// Qt's offscreen platform, on a laptop-sized screen (1366 x 768) that the main window does not fit
// as it was drawn. Qt's own texts are Russian, as in the program.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "QtTranslations.h"

namespace {

// The offscreen platform with one screen of the given size, described in a file inside folder.
std::string OffscreenPlatform(const QTemporaryDir& folder, int width, int height)
{
    const std::string config = folder.filePath(QStringLiteral("screens.json")).toStdString();
    std::ofstream(config) << "{ \"screens\": [ { \"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height << ", \"logicalDpi\": 96, \"dpr\": 1 } ] }\n";
    return "offscreen:configfile=" + config;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir folder;
    std::string platform;
    std::vector<char*> args(argv, argv + argc);
    if (std::strcmp(std::getenv("QT_QPA_PLATFORM"), "offscreen") == 0 && folder.isValid()) {
        platform = OffscreenPlatform(folder, 1366, 768);
        args.insert(args.begin() + 1, {const_cast<char*>("-platform"), platform.data()});
    }
    int qtArgc = int(args.size());
    args.push_back(nullptr);
    QApplication app(qtArgc, args.data());
    QApplication::setQuitOnLastWindowClosed(false);
    LoadQtTranslations(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
