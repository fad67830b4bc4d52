/*
 * Asks for a manual archive name in a modal, always-on-top dialog. On each change, the edit field
 * is filtered to the allowed alphabet and stripped of leading blanks. ArchNameInputBox sets the
 * alphabet choice, caption, prompt and starting text, and centres the box on the main window when
 * one exists. It returns the edited text only when the dialog is accepted, and Button1 refuses an
 * empty field.
 */
#include "Unit_arch_input_box.h"

#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "FormLook.h"
#include "QtText.h"
#include "Unit_main.h"
#include "ui_Unit_arch_input_box.h"

namespace {

const char* const kLatinAlphabet = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890_. ";
const char* const kFullAlphabet = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz"
                                  "АаБбВвГгДдЕеЁёЖжЗзИиЙйКкЛлМмНнОоПпРрСсТтУуФфХхЦцЧчШшЬьЩщЪъЫыЭэЮюЯя"
                                  "1234567890_. ";

} // namespace

Tfrm_arch_input_box::Tfrm_arch_input_box(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::Tfrm_arch_input_box>())
{
    ui->setupUi(this);
    setFont(FormFont("MS Sans Serif"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(284, 99);
    connect(ui->Edit1, &QLineEdit::textChanged, this, &Tfrm_arch_input_box::Edit1Change);
    connect(ui->Button1, &QPushButton::clicked, this, &Tfrm_arch_input_box::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

Tfrm_arch_input_box::~Tfrm_arch_input_box() = default;

std::string Tfrm_arch_input_box::FilterName(const std::string& text, bool latinOnly)
{
    const char* alphabet = latinOnly ? kLatinAlphabet : kFullAlphabet;
    std::string out;
    // The '\0' test is needed because strchr finds the alphabet's own terminator and would accept
    // a null character.
    for (char c : text)
        if (c != '\0' && std::strchr(alphabet, c))
            out.push_back(c);
    // Only leading blanks are removed: for example, "  a b " becomes "a b ".
    const size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

void Tfrm_arch_input_box::Edit1Change()
{
    const QString filtered = ToQ(FilterName(FromQ(ui->Edit1->text()), LatinOnly));
    // Setting the text fires textChanged again; this equality test ends that second pass, and the
    // cursor is moved to the end.
    if (filtered == ui->Edit1->text())
        return;
    ui->Edit1->setText(filtered);
    ui->Edit1->setCursorPosition(int(filtered.size()));
}

void Tfrm_arch_input_box::Button1Click()
{
    if (ui->Edit1->text().isEmpty()) {
        ShowProgramMessage(this, "Введите данные !");
        return;
    }
    accept();
}

bool ArchNameInputBox(const std::string& caption, const std::string& prompt, std::string& value, bool latinOnly)
{
    Tfrm_arch_input_box box;
    // LatinOnly is set before the text, so the textChanged that setText fires filters the starting
    // value with the chosen alphabet.
    box.LatinOnly = latinOnly;
    box.setWindowTitle(ToQ(caption));
    box.ui->Label1->setText(ToQ(prompt));
    box.ui->Edit1->setText(ToQ(value));
    if (Form1 != nullptr)
        box.move(Form1->geometry().center() - box.rect().center());
    const bool accepted = box.exec() == QDialog::Accepted;
    value = accepted ? FromQ(box.ui->Edit1->text()) : std::string();
    return accepted;
}
