#pragma once

#include "platform/tobject.h"

#include <string>
#include <vector>

class TStream;

// A list of lines of text. Lines are UTF-8 byte strings without their line ends.
class TStringList : public TObject
{
public:
    TStringList() = default;
    ~TStringList() override = default;

    int Count() const { return static_cast<int>(FLines.size()); }
    // The line at Index; raises Exception when there is none.
    const std::string& Strings(int Index) const;
    void Add(const std::string& S) { FLines.push_back(S); }
    void Clear() { FLines.clear(); }

    // Replaces the lines by those read from Stream, which is read to its end. A line ends at a
    // line feed, a carriage return, or a carriage return followed by a line feed; a last line
    // without an end counts too, and an empty stream gives no line. A UTF-8 or UTF-16 (little or
    // big endian) byte-order mark at the very start selects that encoding and is not text; UTF-16
    // is turned into UTF-8. Without one the bytes are taken as they are, the system's UTF-8.
    void LoadFromStream(TStream& Stream);

    // Every line followed by a line feed; empty for a list without lines.
    std::string Text() const;

private:
    std::vector<std::string> FLines;
};
