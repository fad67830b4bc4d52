// The archive lists of the page "Список архивов": all archives recorded in "archs.ini" and the
// archives connected to the client (its arch_tbl), with the details of the selected one.
#pragma once

#include <cstdint>

class TForm1;

// One archive as the lists show it; each belongs to its list item.
struct TArchListEntry {
    char Name[256] = {};      // display name: Arch of the section, or archname of the arch_tbl row
    char FilePath[256] = {};  // the archive data file, or the relative database path of a row
    char StartText[128] = {};
    char EndText[128] = {};
    int32_t MessageCount = 0; // -1: no count
    int64_t FileSize = 0;     // bytes; 0 when missing or unreadable
    uint8_t FileExists = 0;
    uint8_t Connected = 0;
    int32_t Section = 0;      // its "archs.ini" section; 0 for a row that no section records
};

// Binds the list views' drawing, deletion and selection to the window's handlers.
void ConnectListViewHandlers(TForm1* form);
