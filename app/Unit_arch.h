// The settings dialog "Работа с архивами": automatic archiving with its schedule, the folders to
// archive, synchronisation with the client, and the folder of the archive data files.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Tfrm_arch;
}

class Tfrm_arch : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_arch(QWidget* owner);
    ~Tfrm_arch() override;

    void FormCreate();
    void FormShow();
    void CheckBox1Click();
    void ComboBox1Change();
    void SpeedButton2Click();
    void Button8Click();

    std::unique_ptr<Ui::Tfrm_arch> ui;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TickFromSettings();
    void ScheduleFromSettings();
    // A failure inside a handler is shown to the user; the dialog stays as it is.
    void ShowFailure(const char* what);
};
