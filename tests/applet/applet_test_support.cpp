/*
 * Fakes the programs the applet runs with small shell scripts and gathers what the applet did, so
 * that tests can check it. Install makes a folder for the process, and the scripts and the test
 * code then meet in two files there: a log of calls and a flag whose existence means the daemon
 * runs. Install has to come first, because the paths of both files are built from the folder it
 * sets. EntryRecorder and MainFormFixture build on this, reading or resetting the log around the
 * main form's life.
 */
#include "applet_test_support.h"

#include "main/daemon_control.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char* const FolderVariable = "TAVERLIN_APPLET_TEST_FOLDER";
// True only in the process that made the folder. A death test's child finds the variable already
// set, so its Uninstall would leave the parent's folder alone.
bool OwnsTestFolder = false;

// The folder of the test program and of the death tests' children it starts, which inherit it
// through the environment.
std::string TestFolder()
{
    if (std::getenv(FolderVariable) == nullptr) {
        // mkdtemp replaces the six X's in place, so Template holds the real path afterwards.
        std::string Template = (std::filesystem::temp_directory_path() / "taverlin-applet-XXXXXX");
        if (::mkdtemp(Template.data()) == nullptr)
            throw std::runtime_error("cannot create the tests' folder");
        ::setenv(FolderVariable, Template.c_str(), 1);
        OwnsTestFolder = true;
    }
    return std::getenv(FolderVariable);
}

std::string& FakeDir()
{
    static std::string Dir;
    return Dir;
}

std::string LogPath()
{
    return FakeDir() + "/calls.log";
}

std::string FlagPath()
{
    return FakeDir() + "/daemon-running";
}

void WriteFake(const std::string& Name, const std::string& Body)
{
    testsupport::WriteScript(FakeDir() + "/" + Name, Body);
}

} // namespace

namespace FakePrograms
{

void Install()
{
    // Each process has fakes of its own, so that a death test's child logs apart.
    std::string Template = TestFolder() + "/fakes-XXXXXX";
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create the folder of the fake programs");
    // Set before LogPath and FlagPath are called: with an empty FakeDir they would give
    // "/calls.log" and "/daemon-running".
    FakeDir() = Template;
    const std::string Log = LogPath();
    const std::string Flag = FlagPath();
    // Each logs its name and arguments, one line a call.
    const std::string Logs = "echo \"${0##*/}${1:+ $*}\" >>'" + Log + "'\n";
    // "pidof gamemoded" logs just that, without the script's folder, and prints 4242 if the flag
    // exists. It exits with 0 either way, so only the output tells the two states apart.
    WriteFake("pidof", Logs + "[ -e '" + Flag + "' ] && echo 4242\nexit 0");
    WriteFake("gamemoded", Logs + ": >'" + Flag + "'");
    WriteFake("pkill", Logs + "rm -f '" + Flag + "'");
    testsupport::PutFirstOnPath(FakeDir());
    // The toolkit wants a runtime folder of its own.
    const std::string Runtime = FakeDir() + "/runtime";
    ::mkdir(Runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
}

void SetDaemonRunning(bool Running)
{
    // Opening the stream is enough to create the empty flag file. Removing a flag that is not
    // there is no error.
    if (Running)
        std::ofstream(FlagPath(), std::ios::trunc);
    else
        std::filesystem::remove(FlagPath());
}

std::vector<std::string> Calls()
{
    return testsupport::ReadLines(LogPath());
}

void ClearCalls()
{
    std::filesystem::remove(LogPath());
}

bool WaitForCall(const std::string& Line)
{
    return testsupport::WaitUntil([&] {
        const std::vector<std::string> Made = Calls();
        // Compares whole lines, so waiting for "gamemoded" is not satisfied by "pkill gamemoded".
        return std::find(Made.begin(), Made.end(), Line) != Made.end();
    });
}

} // namespace FakePrograms

std::vector<NotifyCall> Notifications()
{
    return ReadNotifyCalls(NotificationCapturePath());
}

QImage TrayPicture(TFormMain* Form)
{
    // QImage's comparison needs equal formats, hence the same conversion here and in
    // StatusPicture.
    return Form->TrayIcon1->Icon()->Picture().toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
}

QImage StatusPicture(const QString& Name)
{
    return QImage(":/pictures/status/" + Name + ".png")
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

EntryRecorder::EntryRecorder()
{
    // A filter on the application sees the events of forms made later too, so a recorder made
    // before the form catches start-up's changes.
    qApp->installEventFilter(this);
}

EntryRecorder::~EntryRecorder()
{
    qApp->removeEventFilter(this);
}

bool EntryRecorder::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::ActionChanged)
        return QObject::eventFilter(Watched, Event);
    auto* Item = qobject_cast<TMenuItem*>(static_cast<QActionEvent*>(Event)->action()->parent());
    auto* Form = Item != nullptr ? qobject_cast<TFormMain*>(Item->Owner()) : nullptr;
    // While the description is being read, entries can change before the tray icon exists; there
    // is nothing to picture yet.
    if (Form == nullptr || Form->TrayIcon1 == nullptr)
        return false;
    const bool Enabled = Item->Action()->isEnabled();
    const auto Last = LastSeen.find(Item->Name());
    // ActionChanged also comes for a new text, icon or visibility; without this check those would
    // add snapshots. Returning false lets the event go on to the menu.
    if (Last != LastSeen.end() && Last->second == Enabled)
        return false;
    LastSeen[Item->Name()] = Enabled;
    Snapshots.push_back({Item->Name(), Enabled, Notifications().size(),
                         FakePrograms::Calls().size(), DaemonStatus, Form->TrayIcon1->Hint(),
                         Form->TrayIcon1->Visible(), TrayPicture(Form)});
    return false;
}

MainFormFixture::MainFormFixture(bool DaemonRuns)
{
    // Flag and log are prepared before the form exists, since FormCreate already probes the
    // daemon.
    FakePrograms::SetDaemonRunning(DaemonRuns);
    FakePrograms::ClearCalls();
    FormMain = new TFormMain(Application);
    try {
        FormMain->InitFromDescription();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the form is freed here and the
        // global does not dangle into the next test.
        delete FormMain;
        FormMain = nullptr;
        throw;
    }
}

// The form is deleted as the class it was made as: GCC 12, seeing both ends here, warns that
// Free's "delete this" frees the object at the offset of its second base (it does not: the
// destructor is virtual).
MainFormFixture::~MainFormFixture()
{
    delete FormMain;
    FormMain = nullptr;
}

std::string SharedFile(const std::string& Name)
{
    const std::string Path = TestFolder() + "/" + Name;
    if (GTEST_FLAG_GET(internal_run_death_test).empty())
        std::filesystem::remove(Path);
    return Path;
}

void FakePrograms::Uninstall()
{
    if (OwnsTestFolder) {
        std::error_code Ignored;
        // Also takes the folders of the death tests' children, which lie inside this one. The
        // error code keeps a failed removal from throwing.
        std::filesystem::remove_all(TestFolder(), Ignored);
    }
}

void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

void PrintTo(const QStringList& List, std::ostream* Out)
{
    *Out << "{";
    for (int I = 0; I < List.size(); ++I)
        *Out << (I > 0 ? ", \"" : "\"") << List[I].toStdString() << '"';
    *Out << "}";
}

void PrintTo(const QImage& Image, std::ostream* Out)
{
    *Out << "QImage " << Image.width() << "x" << Image.height() << " format " << Image.format()
         << " key " << Image.cacheKey();
}
