// How the output of a program becomes lines of text.

#include "lines.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Feeds bytes to TStringList::LoadFromStream and checks the lines and the joined text that result.
// Each LinesCase row passes through a TStringStream, and LinesOf and Text are both compared with
// it. UTF-8 and UTF-16 input is recognised by its byte order mark, which is dropped, and the lines
// come out as UTF-8. Separate tests cover short reads, a list that already holds lines, and
// indexes out of range.
struct LinesCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
};

std::ostream& operator<<(std::ostream& Out, const LinesCase& Case)
{
    return Out << Case.Name;
}

class StringListLines : public testing::TestWithParam<LinesCase>
{
};

TEST_P(StringListLines, LoadFromStreamSplitsAndTextJoinsWithLineFeeds)
{
    const LinesCase& Case = GetParam();
    TStringStream Stream(Case.Bytes);
    TStringList List;
    List.LoadFromStream(Stream);

    EXPECT_EQ(Case.Lines, LinesOf(List));

    std::string Expected;
    // Text ends every line with a line feed, the last one too: "a\nb\rc\r\nd" comes back as
    // "a\nb\nc\nd\n".
    for (const std::string& Line : Case.Lines)
        Expected += Line + "\n";
    EXPECT_EQ(Expected, List.Text());
}

const std::string Utf8Bom = "\xEF\xBB\xBF";
const std::string Utf16LeBom = "\xFF\xFE";
const std::string Utf16BeBom = "\xFE\xFF";

// UTF-16 rows pass a length because a plain literal would stop at its first NUL. An octal escape
// takes at most three digits, so "4\0002\0" is 4, NUL, 2, NUL. In Utf16LeBeyondAscii the units
// D83D and DE00 pair up to U+1F600, four bytes in UTF-8. A lone surrogate or a left-over byte
// becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringListLines,
    testing::Values(
        LinesCase{"Empty", "", {}}, LinesCase{"LoneLineFeed", "\n", {""}},
        LinesCase{"LoneCarriageReturn", "\r", {""}}, LinesCase{"LoneCrLf", "\r\n", {""}},
        LinesCase{"OneLine", "4242\n", {"4242"}}, LinesCase{"LastLineWithoutEnd", "4242", {"4242"}},
        LinesCase{"SeveralNumbersOnOneLine", "4242 4243 77\n", {"4242 4243 77"}},
        LinesCase{"MixedLineEnds", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        LinesCase{"LfThenCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
        LinesCase{"CrCrLfIsTwoEnds", "a\r\r\nb", {"a", "", "b"}},
        LinesCase{"EmptyLinesKept", "\n\nx\n\n", {"", "", "x", ""}},
        LinesCase{"BlanksKept", "  x \t\n", {"  x \t"}},
        LinesCase{"Utf8TextKept",
                  "gr\xC3\xBC\xC3\x9F"
                  "e\n",
                  {"gr\xC3\xBC\xC3\x9F"
                   "e"}},
        LinesCase{"Utf8BomAlone", Utf8Bom, {}},
        LinesCase{"Utf8BomThenLineFeed", Utf8Bom + "\n", {""}},
        LinesCase{"Utf8BomThenText", Utf8Bom + "4242\n", {"4242"}},
        LinesCase{"Utf8BomOnlyAtStartIsDropped", "x" + Utf8Bom, {"x" + Utf8Bom}},
        LinesCase{"Utf16LeBomAlone", Utf16LeBom, {}}, LinesCase{"Utf16BeBomAlone", Utf16BeBom, {}},
        LinesCase{"Utf16LeText", Utf16LeBom + std::string("4\0002\0\n\0x\0", 8), {"42", "x"}},
        LinesCase{"Utf16BeText", Utf16BeBom + std::string("\0004\0002\0\r\0\n", 8), {"42"}},
        LinesCase{"Utf16LeBeyondAscii",
                  Utf16LeBom + std::string("\xFC\0\xAC\x20=\xD8\0\xDE", 8),
                  {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"}},
        LinesCase{"Utf16LoneSurrogateAndOddByteReplaced",
                  Utf16LeBom + std::string("\0\xD8x\0y", 5),
                  {"\xEF\xBF\xBDx\xEF\xBF\xBD"}}),
    [](const testing::TestParamInfo<LinesCase>& Info) { return std::string(Info.param.Name); });

// A stream that hands out its bytes a few at a time, as a pipe does.
class TrickleStream : public TStream
{
public:
    explicit TrickleStream(std::string Data) : FData(std::move(Data)) {}
    std::size_t Read(void* Buffer, std::size_t Count) override
    {
        // FPosition never passes the size, so the subtraction cannot wrap. Once all is read it
        // gives 0, and that return value marks the end of the stream.
        const std::size_t N = std::min({Count, FData.size() - FPosition, std::size_t{3}});
        FData.copy(static_cast<char*>(Buffer), N, FPosition);
        FPosition += N;
        return N;
    }

private:
    std::string FData;
    std::size_t FPosition = 0;
};

TEST(StringList, ReadsTheStreamToItsEndAcrossShortReads)
{
    // In threes, the reads after the mark are "1\r\n", "22\r", "\n33" and "3". The second CR LF is
    // cut in two and must still count as one line end.
    TrickleStream Stream(std::string("\xEF\xBB\xBF") + "1\r\n22\r\n333");
    TStringList List;
    List.LoadFromStream(Stream);
    EXPECT_EQ("1\n22\n333\n", List.Text());
}

TEST(StringList, LoadFromStreamReplacesEarlierLines)
{
    TStringList List;
    List.Add("old");
    TStringStream Stream("new\n");
    List.LoadFromStream(Stream);
    ASSERT_EQ(1, List.Count());
    EXPECT_EQ("new", List.Strings(0));
}

TEST(StringList, IndexOutsideTheListRaisesAClearError)
{
    TStringList List;
    List.Add("only");
    try {
        List.Strings(1);
        FAIL() << "no exception";
    } catch (const Exception& E) {
        EXPECT_STREQ("List index (1) out of bounds", E.what());
    }
    EXPECT_THROW(List.Strings(-1), Exception);
}

} // namespace
