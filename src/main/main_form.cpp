#include "main/main_form.h"

#include "about/about_form.h"
#include "main/daemon_control.h"
#include "main/status_notifications.h"
#include "main/status_texts.h"
#include "platform/application.h"

#include <QScopeGuard>

TFormMain* FormMain = nullptr;

namespace
{

// The two tray states: the status picture of ImageListModes, the tooltip, which of "Game Mode On"
// and "Game Mode Off" can be chosen, and the notification that announces the state.
struct TTrayState {
    int Picture;
    const char* Hint;
    bool GameModeOnEnabled;
    bool GameModeOffEnabled;
    void (*Announce)();
};
const TTrayState Running{0, GameModeDaemonRunning, false, true, PopupGameModedDaemonOn};
const TTrayState NotRunning{1, GameModeDaemonNotRunning, true, false, PopupGameModedDaemonOff};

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
    const TTrayState& State = Probed && DaemonStatus ? Running : NotRunning;
    ImageListModes->GetIcon(State.Picture, TrayIcon1->Icon());
    TrayIcon1->SetHint(State.Hint);
    if (Probed)
        State.Announce();
    MenuItem1->SetEnabled(State.GameModeOnEnabled);
    MenuItem2->SetEnabled(State.GameModeOffEnabled);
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
    ImageListModes->GetIcon(Running.Picture, TrayIcon1->Icon());
    TrayIcon1->SetHint(Running.Hint);
    MenuItem1->SetEnabled(Running.GameModeOnEnabled);
    MenuItem2->SetEnabled(Running.GameModeOffEnabled);
    Running.Announce();
}

void TFormMain::MenuItem2Click(TObject* /*Sender*/)
{
    GameModeOff();
    ImageListModes->GetIcon(NotRunning.Picture, TrayIcon1->Icon());
    TrayIcon1->SetHint(NotRunning.Hint);
    MenuItem1->SetEnabled(NotRunning.GameModeOnEnabled);
    MenuItem2->SetEnabled(NotRunning.GameModeOffEnabled);
    NotRunning.Announce();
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
