// libFuzzer target for the form-description reader: every input, read as the description of the
// main form, of the About form and of a bare form, must either build the form or raise
// EReadError with a message that starts with the source name. Anything else (a crash, another
// exception, a leak, a hang, a sanitizer report) is a finding; libFuzzer keeps the input.
//
// Build it in a clang tree of its own (tools/test-sanitized.sh does):
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DTAVERLIN_FUZZ=ON
//   cmake --build build-fuzz --target form_reader_fuzzer && ctest --test-dir build-fuzz -R fuzz

#include "about/about_form.h"
#include "main/main_form.h"
#include "platform/application.h"
#include "platform/form_reader.h"
#include "platform/forms.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace
{

const QString SourceName = QStringLiteral("fuzz-input");

[[noreturn]] void Finding(const char* Form, const char* What)
{
    std::fprintf(stderr, "form_reader_fuzzer: reading as %s: %s\n", Form, What);
    std::abort();
}

// Reads Text into a fresh, unowned form of class T and frees the form again.
template <class T> void ReadAs(const char* Form, const QByteArray& Text)
{
    T* Target = new T(nullptr);
    try {
        ReadFormDescription(Target, Text, SourceName);
    } catch (const EReadError& Error) {
        const std::string Message = Error.Message();
        if (Message.rfind(SourceName.toStdString(), 0) != 0 ||
            Message.size() <= static_cast<std::size_t>(SourceName.size()) + 2)
            Finding(Form,
                    ("an error message that does not name the source and the fault: " + Message)
                        .c_str());
    } catch (const Exception& Error) {
        Finding(Form, ("an Exception that is not EReadError: " + Error.Message()).c_str());
    } catch (const std::exception& Error) {
        Finding(Form,
                (std::string("an exception outside the platform's: ") + Error.what()).c_str());
    }
    Target->Free();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Forms need the toolkit, not a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CreatePlatform(*argc, *argv);
    // The toolkit's warnings about what an input asks for ("Broken filename passed to function"
    // for a picture path with a NUL in it) are no findings; they would only bury the report.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const QByteArray Text(reinterpret_cast<const char*>(Data), static_cast<int>(Size));
    ReadAs<TFormMain>("TFormMain", Text);
    ReadAs<TFormAbout>("TFormAbout", Text);
    ReadAs<TForm>("TForm", Text);
    return 0;
}
