#pragma once

// What the daemon tests read back as lines: a string list's, and those a finished process wrote
// on its standard output, as the applet reads them.

#include "platform/process.h"
#include "platform/stringlist.h"

#include <string>
#include <vector>

inline std::vector<std::string> LinesOf(const TStringList& List)
{
    std::vector<std::string> Lines;
    for (int I = 0; I < List.Count(); ++I)
        Lines.push_back(List.Strings(I));
    return Lines;
}

inline std::vector<std::string> OutputLines(TProcess& Process)
{
    TStringList List;
    List.LoadFromStream(Process.Output());
    return LinesOf(List);
}
