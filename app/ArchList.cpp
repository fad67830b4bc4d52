#include "ArchList.h"

#include <QTreeWidget>

#include "Unit_main.h"

void ConnectListViewHandlers(TForm1* /*form*/) {}

void TForm1::RefreshArchList() {}

void TForm1::ListView1SelectItem(QTreeWidget* /*sender*/, QTreeWidgetItem* /*item*/, bool /*selected*/) {}

void TForm1::Button7Click() {}
