/*
 * Turns a byte stream into lines and lines back into text. Loading gathers the whole stream first,
 * picks a decoding by the leading bytes and then splits the result, so a mark or a line end that
 * spans two reads needs no special care. The old lines are dropped only after reading and
 * decoding, so an exception before that leaves the list as it was.
 */
#include "platform/stringlist.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace
{

// compare stops at the end of Bytes, so input shorter than the prefix is simply unequal.
bool StartsWith(const std::string& Bytes, const char* Prefix, std::size_t Length)
{
    return Bytes.compare(0, Length, Prefix, Length) == 0;
}

void AppendUtf8(std::string& Out, char32_t Code)
{
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// UTF-16 bytes (after the byte-order mark) as UTF-8. What is not valid UTF-16 (a lone surrogate,
// an odd last byte) becomes U+FFFD, so no input is lost silently or breaks the text.
std::string Utf16ToUtf8(const std::string& Bytes, std::size_t Start, bool BigEndian)
{
    constexpr char32_t Replacement = 0xFFFD;
    std::string Out;
    auto Unit = [&](std::size_t I) -> char32_t {
        const auto B0 = static_cast<unsigned char>(Bytes[I]);
        const auto B1 = static_cast<unsigned char>(Bytes[I + 1]);
        return BigEndian ? (B0 << 8) | B1 : (B1 << 8) | B0;
    };
    std::size_t I = Start;
    while (I + 1 < Bytes.size()) {
        const char32_t U = Unit(I);
        I += 2;
        if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Bytes.size()) {
            const char32_t Low = Unit(I);
            if (Low >= 0xDC00 && Low <= 0xDFFF) {
                I += 2;
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
                AppendUtf8(Out, 0x10000 + ((U - 0xD800) << 10) + (Low - 0xDC00));
                continue;
            }
        }
        AppendUtf8(Out, (U >= 0xD800 && U <= 0xDFFF) ? Replacement : U);
    }
    if (I < Bytes.size())
        AppendUtf8(Out, Replacement);
    return Out;
}

std::string ReadToEnd(TStream& Stream)
{
    std::string Bytes;
    char Buffer[65536];
    while (const std::size_t N = Stream.Read(Buffer, sizeof Buffer))
        Bytes.append(Buffer, N);
    return Bytes;
}

} // namespace

const std::string& TStringList::Strings(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw Exception("List index (" + std::to_string(Index) + ") out of bounds");
    return FLines[static_cast<std::size_t>(Index)];
}

void TStringList::LoadFromStream(TStream& Stream)
{
    const std::string Bytes = ReadToEnd(Stream);
    std::string Text;
    if (StartsWith(Bytes, "\xEF\xBB\xBF", 3))
        Text = Bytes.substr(3);
    else if (StartsWith(Bytes, "\xFF\xFE", 2))
        Text = Utf16ToUtf8(Bytes, 2, false);
    else if (StartsWith(Bytes, "\xFE\xFF", 2))
        Text = Utf16ToUtf8(Bytes, 2, true);
    else
        Text = Bytes;

    FLines.clear();
    std::size_t LineStart = 0;
    std::size_t I = 0;
    while (I < Text.size()) {
        const char C = Text[I];
        if (C != '\n' && C != '\r') {
            ++I;
            continue;
        }
        FLines.push_back(Text.substr(LineStart, I - LineStart));
        // A CR LF pair is skipped as one end, so "a\r\nb" gives two lines and no empty one between
        // them.
        I += (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ? 2 : 1;
        LineStart = I;
    }
    // After a final line end LineStart equals the size, so no extra empty line is added.
    if (LineStart < Text.size())
        FLines.push_back(Text.substr(LineStart));
}

std::string TStringList::Text() const
{
    std::string Result;
    for (const std::string& Line : FLines) {
        Result += Line;
        Result += '\n';
    }
    return Result;
}
