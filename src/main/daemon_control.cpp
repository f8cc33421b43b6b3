/*
 * Keeps one belief, DaemonStatus, which the probe sets from what pidof prints and which the two
 * commands first consult, then overwrite without asking the system again.
 */
#include "main/daemon_control.h"

#include "platform/process.h"
#include "platform/shell.h"
#include "platform/stringlist.h"

#include <memory>

bool DaemonStatus = false;
std::string ProbeShell = "/bin/sh";

void GetGameModeDaemonStatus()
{
    DaemonStatus = false;
    auto AProcess = std::make_unique<TProcess>();
    AProcess->SetExecutable(ProbeShell);
    AProcess->Parameters().Add("-c");
    AProcess->Parameters().Add("pidof gamemoded");
    // The two options are added to those already set, not put in their place.
    AProcess->SetOptions(AProcess->Options() +
                         TProcessOptions{TProcessOption::poWaitOnExit, TProcessOption::poUsePipes});
    AProcess->Execute();
    auto AStringList = std::make_unique<TStringList>();
    AStringList->LoadFromStream(AProcess->Output());
    const std::string PidStr = AStringList->Text();
    // pidof prints nothing when it finds no process, so "1234" and a newline means running, and
    // empty text means not running.
    if (PidStr.length() > 0)
        DaemonStatus = true;
    // AStringList, then AProcess, are released here, and on every way out above.
}

void GameModeOn()
{
    if (DaemonStatus)
        return;
    fpSystem("gamemoded&");
    DaemonStatus = true;
}

void GameModeOff()
{
    if (!DaemonStatus)
        return;
    fpSystem("pkill gamemoded");
    DaemonStatus = false;
}
