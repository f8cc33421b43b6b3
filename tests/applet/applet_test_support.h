#pragma once

// What the applet's tests share: fake pidof, gamemoded and pkill first on the search path, the
// notifications the mock server received, a recorder of the menu entries' changes and a main
// form built as start-up builds it.

#include "main/main_form.h"
#include "notification_capture.h"
#include "qt_support.h"
#include "test_support.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// The fake programs. They live in a private folder that the test program puts first on PATH
// before anything runs; each appends its command line to a log. pidof prints a process id while
// the fake daemon "runs" (a flag file), gamemoded sets the flag, pkill clears it.
namespace FakePrograms
{
void Install();
void SetDaemonRunning(bool Running);
// Every command line logged so far, oldest first, and a fresh start of the log.
std::vector<std::string> Calls();
void ClearCalls();
// Removes the fakes and shared files at the end of the test program that made them.
void Uninstall();
// Waits (up to a few seconds) until Line is in the log: "gamemoded&" starts the fake in the
// background, so it may log after the shell has returned.
bool WaitForCall(const std::string& Line);
} // namespace FakePrograms

// The Notify calls received by the mock notification server so far.
std::vector<NotifyCall> Notifications();

// The picture the tray icon holds, and the status picture file it should be.
QImage TrayPicture(TFormMain* Form);
QImage StatusPicture(const QString& Name); // "running-64", "stopped-64"

// What the applet looked like when a menu entry was enabled or disabled: the toolkit tells the
// menu of every change of an entry, and the recorder takes a snapshot when the entry's enabled
// state differs from the one it saw last (or it sees the entry for the first time).
struct EntrySnapshot {
    QString Entry;             // the entry's component name
    bool Enabled;              // its state after the change
    std::size_t Notifications; // Notify calls received by then
    std::size_t ProgramCalls;  // fake program calls logged by then
    bool DaemonStatus;         // the believed state by then
    QString Hint;              // the tray icon's tooltip by then
    bool TrayVisible;          // whether the tray icon was in the tray by then
    QImage Picture;            // the tray icon's picture by then
};

class EntryRecorder : public QObject
{
public:
    EntryRecorder();
    ~EntryRecorder() override;
    std::vector<EntrySnapshot> Snapshots;

protected:
    std::map<QString, bool> LastSeen;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// Builds a main form the way start-up does (the global FormMain refers to it while FormCreate
// runs), with the fake daemon running or not; frees it again at the end of the test.
class MainFormFixture
{
public:
    explicit MainFormFixture(bool DaemonRuns);
    ~MainFormFixture();
    TFormMain* operator->() const { return FormMain; }
    TFormMain* Form() const { return FormMain; }
};

// A file that a test and the child process of its death test both reach, in the test program's
// folder, which the child inherits through the environment. Only the parent empties the file
// (gtest's own flag tells the child apart).
std::string SharedFile(const std::string& Name);
using testsupport::AppendLine;
using testsupport::ReadFile;
using testsupport::WhenModal;

// Readable values in test failures.
void PrintTo(const QString& Text, std::ostream* Out);
void PrintTo(const QStringList& List, std::ostream* Out);
void PrintTo(const QImage& Image, std::ostream* Out);
