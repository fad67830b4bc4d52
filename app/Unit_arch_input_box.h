// The dialog "Новый архив" that asks for the name of a manual archive. The name takes only
// letters of the chosen alphabet, digits, '_', '.', and blanks that do not lead.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class Tfrm_arch_input_box;
}

class Tfrm_arch_input_box : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_arch_input_box(QWidget* owner = nullptr);
    ~Tfrm_arch_input_box() override;

    void Button1Click();
    void Edit1Change();

    // The text as the filter leaves it (program text).
    static std::string FilterName(const std::string& text, bool latinOnly);

    std::unique_ptr<Ui::Tfrm_arch_input_box> ui;
    bool LatinOnly = false;
};

// Asks for a name; true when one was accepted (then in value), false with value emptied.
bool ArchNameInputBox(const std::string& caption, const std::string& prompt, std::string& value, bool latinOnly);
