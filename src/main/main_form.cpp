#include "main/main_form.h"

#include "about/about_form.h"
#include "main/daemon_control.h"
#include "main/status_notifications.h"
#include "platform/application.h"

#include <QScopeGuard>

TFormMain* FormMain = nullptr;

namespace
{

constexpr char RunningText[] = "Game Mode Daemon Running";
constexpr char NotRunningText[] = "Game Mode Daemon Not Running";

// The status pictures of ImageListModes.
constexpr int RunningPicture = 0;
constexpr int NotRunningPicture = 1;

// The lines of the About dialog's list: one sentence, broken at the line ends.
constexpr char AboutLine1[] = "Taverlin, a small game mode applet for Debian";
constexpr char AboutLine2[] = "Linux, is a GPL-3.0 C++ project built on Qt 5,";
constexpr char AboutLine3[] = "written from scratch, in the week of the 22nd";
constexpr char AboutLine4[] = "– 28th December 2026.";

} // namespace

TFormMain::TFormMain(TComponent* AOwner) : TForm(AOwner) {}

void TFormMain::FormCreate(TObject* /*Sender*/)
{
    Application->SetShowMainForm(false);
    // A probe that cannot be run is reported in the standard error dialog. When the user goes
    // on from there, the tray still comes up, in the not-running state and without a
    // notification, so that the applet can be reached and ended.
    const bool Probed = RunReportingExceptions(GetGameModeDaemonStatus);
    if (Probed && DaemonStatus) {
        ImageListModes->GetIcon(RunningPicture, TrayIcon1->Icon());
        TrayIcon1->SetHint(RunningText);
        PopupGameModedDaemonOn();
        MenuItem1->SetEnabled(false);
        MenuItem2->SetEnabled(true);
    } else {
        ImageListModes->GetIcon(NotRunningPicture, TrayIcon1->Icon());
        TrayIcon1->SetHint(NotRunningText);
        if (Probed)
            PopupGameModedDaemonOff();
        MenuItem1->SetEnabled(true);
        MenuItem2->SetEnabled(false);
    }
    TrayIcon1->SetShowIcon(true);
    TrayIcon1->Show();
}

void TFormMain::TrayIcon1Click(TObject* /*Sender*/)
{
    PopupMenu1->PopUp();
}

void TFormMain::MenuItem1Click(TObject* /*Sender*/)
{
    GameModeOn();
    ImageListModes->GetIcon(RunningPicture, TrayIcon1->Icon());
    TrayIcon1->SetHint(RunningText);
    MenuItem1->SetEnabled(false);
    MenuItem2->SetEnabled(true);
    PopupGameModedDaemonOn();
}

void TFormMain::MenuItem2Click(TObject* /*Sender*/)
{
    GameModeOff();
    ImageListModes->GetIcon(NotRunningPicture, TrayIcon1->Icon());
    TrayIcon1->SetHint(NotRunningText);
    MenuItem1->SetEnabled(true);
    MenuItem2->SetEnabled(false);
    PopupGameModedDaemonOff();
}

void TFormMain::MenuItem3Click(TObject* /*Sender*/)
{
    TrayIcon1->Hide();
    // Frees the entry whose choice is being delivered, too: Halt does not return into the menu.
    PopupMenu1->Free();
    TrayIcon1->Free();
    Halt(0);
}

void TFormMain::MenuItem5Click(TObject* /*Sender*/)
{
    FormAbout = TForm::Create<TFormAbout>(this);
    const auto Finally = qScopeGuard([] { FormAbout = nullptr; });
    FormAbout->Label1->SetCaption("Project");
    FormAbout->Label2->SetCaption("Developer");
    FormAbout->Label3->SetCaption("Licence");
    FormAbout->ListBox1->Items()->Clear();
    FormAbout->ListBox1->Items()->Add(AboutLine1);
    FormAbout->ListBox1->Items()->Add(AboutLine2);
    FormAbout->ListBox1->Items()->Add(AboutLine3);
    FormAbout->ListBox1->Items()->Add(AboutLine4);
    FormAbout->ShowModal();
}
