// Qt's own dialogs as the program shows them: in Russian, and leaving nothing behind on the screen.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest/QTest>
#include <memory>

#include "AppFixture.h"
#include "QtText.h"
#include "QtTranslations.h"

namespace {

using apptest::AppTest;
using apptest::P;

class DialogsTest : public AppTest {
protected:
    // "Загрузить файл архива" with check run on its dialog while it is shown; check ends it.
    void WithOpenDialog(const std::function<void(QFileDialog&)>& check)
    {
        apptest::OnNextModal([check](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            check(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        Form().Button4Click();
    }
};

std::vector<std::string> ButtonTexts(QWidget& w)
{
    std::vector<std::string> texts;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        texts.push_back(P(b->text()));
    return texts;
}

TEST_F(DialogsTest, QtsOwnTextsReadRussian)
{
    const std::string folder = root_.path() + "archives";
    ASSERT_TRUE(testutil::WriteFile(folder + "/a.dat", "x"));
    ASSERT_TRUE(testutil::WriteFile(folder + "/readme", "x"));
    WithOpenDialog([&folder](QFileDialog& d) {
        EXPECT_EQ(P(d.findChild<QLabel*>("lookInLabel")->text()), "Перейти к:");
        EXPECT_EQ(P(d.findChild<QLabel*>("fileNameLabel")->text()), "&Имя файла:");
        EXPECT_EQ(P(d.findChild<QLabel*>("fileTypeLabel")->text()), "Типы файлов:");
        EXPECT_EQ(ButtonTexts(d), (std::vector<std::string>{"&Открыть", "Отмена"}));
        // The kinds of the listed items, which Qt's translations leave English.
        const QString base = QString::fromStdString(folder);
        EXPECT_EQ(P(d.iconProvider()->type(QFileInfo(base))), "Папка");
        EXPECT_EQ(P(d.iconProvider()->type(QFileInfo(base + "/a.dat"))), "Файл dat");
        EXPECT_EQ(P(d.iconProvider()->type(QFileInfo(base + "/readme"))), "Файл");
        EXPECT_EQ(P(d.iconProvider()->type(QFileInfo(QStringLiteral("/")))), "Диск");
    });
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    std::vector<std::string> items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            items.push_back(P(a->text().section(QLatin1Char('\t'), 0, 0)));
    EXPECT_EQ(items, (std::vector<std::string>{"&Отменить действие", "&Повторить действие", "&Вырезать",
                                               "&Копировать", "В&ставить", "Удалить", "Выделить всё"}));
}

TEST_F(DialogsTest, MissingTranslationsAreLogged)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(LoadQtTranslationsFrom(*qApp, empty.path()), nullptr);
    EXPECT_TRUE(Logged("ERROR : переводы Qt [qtbase_ru] не загружены из [" + P(empty.path()) + "]"));
}

// Sizes and dates in the list are not cut.
TEST_F(DialogsTest, TheListsColumnsShowTheirTextsWhole)
{
    const std::string folder = root_.path() + "archives/";
    ASSERT_TRUE(testutil::WriteFile(folder + "quor_arch_20261217_01_01.dat", std::string(83000, 'x')));
    WithOpenDialog([&folder](QFileDialog& d) {
        d.setDirectory(QString::fromStdString(folder));
        auto* list = d.findChild<QTreeView*>("treeView");
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(apptest::WaitUntil([list] {
            if (list->model()->rowCount(list->rootIndex()) == 0)
                return false;
            for (int column = 1; column < 4; ++column)
                if (list->columnWidth(column) < static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column))
                    return false;
            return true;
        }));
    });
}

// A path typed into the name field while the completion list shows, and the dialog ends (a whole
// path taken with Enter ends it so; Qt itself closes the list on none of the ways).
TEST_F(DialogsTest, TheCompletionListClosesWithTheOpenFileDialog)
{
    const std::string folder = root_.path() + "archives/";
    for (const char* name : {"arch-1.dat", "arch-2.dat"})
        ASSERT_TRUE(testutil::WriteFile(folder + name, "x"));
    QAbstractItemView* list = nullptr;
    WithOpenDialog([&](QFileDialog& d) {
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setFocus();
        list = name->completer()->popup();
        QTest::keyClicks(name, QString::fromStdString(folder) + QStringLiteral("ar"));
        ASSERT_TRUE(apptest::WaitUntil([list] { return list->isVisible(); }));
        d.reject();
    });
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());
}

} // namespace
