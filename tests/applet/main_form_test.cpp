// The main form: start-up in both daemon states, the tray menu's lines and commands, the tray
// icon's clicks, "About" and "Exit".
#include "applet_test_support.h"

#include "about/about_form.h"
#include "main/daemon_control.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtTest/QTest>

namespace
{

const char* const Running = "Game Mode Daemon Running";
const char* const NotRunning = "Game Mode Daemon Not Running";

// The tray state that start-up and the commands leave behind.
struct TrayState {
    const char* Picture; // status picture file
    const char* Hint;
    bool GameModeOnEnabled;
    bool GameModeOffEnabled;
};
const TrayState RunningState{"running-64", Running, false, true};
const TrayState NotRunningState{"stopped-64", NotRunning, true, false};

void ExpectTrayState(TFormMain* Form, const TrayState& State)
{
    EXPECT_EQ(TrayPicture(Form), StatusPicture(State.Picture)) << State.Picture;
    EXPECT_EQ(TrayPicture(Form).size(), QSize(64, 64));
    EXPECT_EQ(Form->TrayIcon1->Hint(), State.Hint);
    EXPECT_EQ(Form->TrayIcon1->Handle()->toolTip(), State.Hint);
    EXPECT_EQ(Form->MenuItem1->Enabled(), State.GameModeOnEnabled);
    EXPECT_EQ(Form->MenuItem1->Action()->isEnabled(), State.GameModeOnEnabled);
    EXPECT_EQ(Form->MenuItem2->Enabled(), State.GameModeOffEnabled);
    EXPECT_EQ(Form->MenuItem2->Action()->isEnabled(), State.GameModeOffEnabled);
    EXPECT_TRUE(Form->TrayIcon1->Visible());
    EXPECT_TRUE(Form->TrayIcon1->Handle()->isVisible());
    EXPECT_FALSE(Form->MenuItem5->Visible());
    EXPECT_FALSE(Form->MenuItem5->Enabled());
    EXPECT_TRUE(Form->MenuItem3->Enabled());
}

void ExpectStatusNotification(const NotifyCall& Call, const char* Summary)
{
    EXPECT_EQ(Call.summary, Summary);
    EXPECT_EQ(Call.body, "");
    EXPECT_EQ(Call.icon, "info");
    EXPECT_EQ(Call.expire_timeout, 3000);
}

// ---- start-up --------------------------------------------------------------------------------

struct StartUpCase {
    bool DaemonRuns;
    const char* Summary;
    TrayState State;
};

class StartUp : public ::testing::TestWithParam<StartUpCase>
{
};

TEST_P(StartUp, ProbesOnceNotifiesOnceThenSetsTheEntriesAndShowsTheIcon)
{
    const StartUpCase& Case = GetParam();
    const std::size_t Before = Notifications().size();
    EntryRecorder Recorder;
    MainFormFixture Form(Case.DaemonRuns);

    EXPECT_EQ(FakePrograms::Calls(), std::vector<std::string>{"pidof gamemoded"});
    EXPECT_EQ(DaemonStatus, Case.DaemonRuns);
    const std::vector<NotifyCall> Sent = Notifications();
    ASSERT_EQ(Sent.size(), Before + 1);
    ExpectStatusNotification(Sent.back(), Case.Summary);
    ExpectTrayState(Form.Form(), Case.State);
    EXPECT_FALSE(Application->ShowMainForm());
    EXPECT_FALSE(Form->Visible());

    // The entries were set after the probe, once the notification had been sent and the
    // picture and tooltip were in place, and before the icon went into the tray.
    std::size_t SetByFormCreate = 0;
    for (const EntrySnapshot& Change : Recorder.Snapshots) {
        if (Change.ProgramCalls == 0)
            continue; // read from the description, before FormCreate
        ++SetByFormCreate;
        EXPECT_EQ(Change.Notifications, Before + 1) << Change.Entry.toStdString();
        EXPECT_EQ(Change.Hint, Case.State.Hint);
        EXPECT_EQ(Change.Picture, StatusPicture(Case.State.Picture));
        EXPECT_FALSE(Change.TrayVisible);
    }
    EXPECT_GE(SetByFormCreate, 1u);
}

INSTANTIATE_TEST_SUITE_P(DaemonState, StartUp,
                         ::testing::Values(StartUpCase{true, Running, RunningState},
                                           StartUpCase{false, NotRunning, NotRunningState}),
                         [](const auto& Info) {
                             return std::string(Info.param.DaemonRuns ? "Running" : "NotRunning");
                         });

// ---- the menu --------------------------------------------------------------------------------

TEST(Menu, HasItsLinesInOrderWithAboutHidden)
{
    MainFormFixture Form(false);
    struct Line {
        TMenuItem* Item;
        const char* Name;
        const char* Caption;
        bool Visible;
        QSize Glyph; // empty: none
        bool HasHandler;
    };
    const std::vector<Line> Lines{
        {Form->MenuItem1, "MenuItem1", "Game Mode On", true, {32, 32}, true},
        {Form->MenuItem2, "MenuItem2", "Game Mode Off", true, {32, 32}, true},
        {Form->MenuItem4, "MenuItem4", "-", true, {}, false},
        {Form->MenuItem5, "MenuItem5", "About", false, {32, 32}, true},
        {Form->MenuItem3, "MenuItem3", "Exit", true, {30, 32}, true},
    };
    const QList<TMenuItem*>& Items = Form->PopupMenu1->Items();
    const QList<QAction*> Actions = Form->PopupMenu1->Menu()->actions();
    ASSERT_EQ(Items.size(), static_cast<int>(Lines.size()));
    ASSERT_EQ(Actions.size(), static_cast<int>(Lines.size()));
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const Line& L = Lines[I];
        SCOPED_TRACE(L.Name);
        EXPECT_EQ(Items[I], L.Item);
        EXPECT_EQ(Actions[I], L.Item->Action());
        EXPECT_EQ(L.Item->Name(), L.Name);
        EXPECT_EQ(L.Item->Caption(), L.Caption);
        EXPECT_EQ(L.Item->Visible(), L.Visible);
        EXPECT_EQ(L.Item->Action()->isVisible(), L.Visible);
        // The glyph beside the caption, at its own size.
        EXPECT_EQ(L.Item->Action()->icon().availableSizes(),
                  L.Glyph.isEmpty() ? QList<QSize>() : QList<QSize>{L.Glyph});
        EXPECT_EQ(static_cast<bool>(L.Item->OnClick), L.HasHandler);
    }
    EXPECT_TRUE(Form->MenuItem4->IsLine());
    EXPECT_TRUE(Form->MenuItem4->Action()->isSeparator());

    // What the user sees: four lines.
    QStringList Shown;
    for (QAction* Action : Actions)
        if (Action->isVisible())
            Shown << (Action->isSeparator() ? QStringLiteral("-") : Action->text());
    EXPECT_EQ(Shown, QStringList({"Game Mode On", "Game Mode Off", "-", "Exit"}));

    // The same menu is the tray icon's context menu.
    EXPECT_EQ(Form->TrayIcon1->PopUpMenu(), Form->PopupMenu1);
    EXPECT_EQ(Form->ImageListModes->Width(), 64);
    EXPECT_EQ(Form->ImageListModes->Height(), 64);
    EXPECT_EQ(Form->ImageListModes->Count(), 2);
}

// ---- "Game Mode On" and "Game Mode Off" ------------------------------------------------------

struct CommandCase {
    const char* Name;
    bool DaemonRuns;              // at start
    TMenuItem* TFormMain::*Entry; // the entry chosen
    const char* Program;          // the fake program's logged call
    const char* Summary;          // the notification sent
    TrayState After;
};

class Command : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(Command, RunsTheDaemonCommandSetsTheTrayAndEntriesThenNotifies)
{
    const CommandCase& Case = GetParam();
    MainFormFixture Form(Case.DaemonRuns);
    FakePrograms::ClearCalls();
    const std::size_t Before = Notifications().size();
    EntryRecorder Recorder;

    // Chosen as the toolkit delivers a choice.
    (Form.Form()->*Case.Entry)->Action()->trigger();

    ASSERT_TRUE(FakePrograms::WaitForCall(Case.Program));
    EXPECT_EQ(FakePrograms::Calls(), std::vector<std::string>{Case.Program});
    EXPECT_EQ(DaemonStatus, !Case.DaemonRuns);
    ExpectTrayState(Form.Form(), Case.After);
    const std::vector<NotifyCall> Sent = Notifications();
    ASSERT_EQ(Sent.size(), Before + 1);
    ExpectStatusNotification(Sent.back(), Case.Summary);

    // Both entries changed after the daemon command, picture and tooltip, and before the
    // notification.
    ASSERT_EQ(Recorder.Snapshots.size(), 2u);
    EXPECT_EQ(Recorder.Snapshots[0].Entry, "MenuItem1");
    EXPECT_EQ(Recorder.Snapshots[1].Entry, "MenuItem2");
    for (const EntrySnapshot& Change : Recorder.Snapshots) {
        SCOPED_TRACE(Change.Entry.toStdString());
        EXPECT_EQ(Change.DaemonStatus, !Case.DaemonRuns);
        EXPECT_EQ(Change.Hint, Case.After.Hint);
        EXPECT_EQ(Change.Picture, StatusPicture(Case.After.Picture));
        EXPECT_EQ(Change.Notifications, Before);
    }
}

TEST_P(Command, TheOtherCommandTurnsTheTrayBack)
{
    const CommandCase& Case = GetParam();
    MainFormFixture Form(Case.DaemonRuns);
    const TrayState Start = Case.DaemonRuns ? RunningState : NotRunningState;

    (Form.Form()->*Case.Entry)->Action()->trigger();
    ASSERT_TRUE(FakePrograms::WaitForCall(Case.Program));
    TMenuItem* Other = Case.DaemonRuns ? Form->MenuItem1 : Form->MenuItem2;
    FakePrograms::ClearCalls();
    Other->Action()->trigger();

    ASSERT_TRUE(FakePrograms::WaitForCall(Case.DaemonRuns ? "gamemoded" : "pkill gamemoded"));
    EXPECT_EQ(DaemonStatus, Case.DaemonRuns);
    ExpectTrayState(Form.Form(), Start);
}

INSTANTIATE_TEST_SUITE_P(Entries, Command,
                         ::testing::Values(CommandCase{"GameModeOn", false, &TFormMain::MenuItem1,
                                                       "gamemoded", Running, RunningState},
                                           CommandCase{"GameModeOff", true, &TFormMain::MenuItem2,
                                                       "pkill gamemoded", NotRunning,
                                                       NotRunningState}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- disabled entries ------------------------------------------------------------------------

struct DisabledCase {
    const char* Name;
    bool DaemonRuns;
    TMenuItem* TFormMain::*Entry;
};

class DisabledEntry : public ::testing::TestWithParam<DisabledCase>
{
};

TEST_P(DisabledEntry, RunsNothing)
{
    const DisabledCase& Case = GetParam();
    MainFormFixture Form(Case.DaemonRuns);
    const TrayState State = Case.DaemonRuns ? RunningState : NotRunningState;
    FakePrograms::ClearCalls();
    const std::size_t Before = Notifications().size();
    const int Components = Form->ComponentCount();
    TMenuItem* Entry = Form.Form()->*Case.Entry;
    ASSERT_FALSE(Entry->Enabled());

    Entry->Action()->trigger(); // as the toolkit would deliver it
    Entry->Click();             // and as a choice that was on its way when the entry got disabled

    EXPECT_TRUE(FakePrograms::Calls().empty());
    EXPECT_EQ(Notifications().size(), Before);
    EXPECT_EQ(DaemonStatus, Case.DaemonRuns);
    EXPECT_EQ(Form->ComponentCount(), Components); // no About dialog either
    ExpectTrayState(Form.Form(), State);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DisabledEntry,
    ::testing::Values(DisabledCase{"GameModeOnWhileRunning", true, &TFormMain::MenuItem1},
                      DisabledCase{"GameModeOffWhileNotRunning", false, &TFormMain::MenuItem2},
                      DisabledCase{"AboutWhileRunning", true, &TFormMain::MenuItem5},
                      DisabledCase{"AboutWhileNotRunning", false, &TFormMain::MenuItem5}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the tray icon's clicks ------------------------------------------------------------------

struct ClickCase {
    const char* Name;
    QSystemTrayIcon::ActivationReason Reason;
    bool ShowsTheMenu;
};

class TrayClick : public ::testing::TestWithParam<ClickCase>
{
};

// A left click pops the menu up through the click handler, a right click shows the same menu as
// the icon's context menu; either way the menu lies beside the pointer, so that a second click
// there cannot choose an entry. Double and middle clicks show nothing. No command runs.
TEST_P(TrayClick, LeftAndRightClicksShowTheMenuBesideThePointer)
{
    const ClickCase& Case = GetParam();
    MainFormFixture Form(false);
    QMenu* Menu = Form->PopupMenu1->Menu();
    const QRect Screen = QGuiApplication::primaryScreen()->geometry();
    for (const QPoint Pointer : {Screen.center(), Screen.topRight(), Screen.bottomRight(),
                                 Screen.bottomLeft(), Screen.topLeft()}) {
        SCOPED_TRACE(Pointer.x());
        SCOPED_TRACE(Pointer.y());
        QCursor::setPos(Pointer);
        int Shown = 0;
        QRect ShownAt;
        const QMetaObject::Connection Counting =
            QObject::connect(Menu, &QMenu::aboutToShow, [&] { ++Shown; });
        // As the toolkit reports a click on the icon. The left click's menu runs modally; the
        // context menu is open when the report returns.
        const bool Modal = Case.Reason == QSystemTrayIcon::Trigger;
        if (Modal)
            WhenModal([&] { return QApplication::activePopupWidget() == Menu; },
                      [&] {
                          ShownAt = Menu->geometry();
                          Menu->close();
                      });
        Form->TrayIcon1->Handle()->activated(Case.Reason);
        if (Case.ShowsTheMenu && !Modal) {
            EXPECT_EQ(QApplication::activePopupWidget(), Menu);
            ShownAt = Menu->geometry();
            Menu->close();
        }
        QObject::disconnect(Counting);

        EXPECT_EQ(Shown, Case.ShowsTheMenu ? 1 : 0);
        if (Case.ShowsTheMenu) {
            EXPECT_FALSE(ShownAt.contains(Pointer))
                << "menu at " << ShownAt.x() << "," << ShownAt.y() << " size " << ShownAt.width()
                << "x" << ShownAt.height();
            EXPECT_TRUE(Screen.contains(ShownAt));
        }
    }
    EXPECT_FALSE(Menu->isVisible());
    EXPECT_EQ(FakePrograms::Calls(), std::vector<std::string>{"pidof gamemoded"});
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, TrayClick,
    ::testing::Values(ClickCase{"LeftClick", QSystemTrayIcon::Trigger, true},
                      ClickCase{"RightClick", QSystemTrayIcon::Context, true},
                      ClickCase{"DoubleClick", QSystemTrayIcon::DoubleClick, false},
                      ClickCase{"MiddleClick", QSystemTrayIcon::MiddleClick, false},
                      ClickCase{"Unknown", QSystemTrayIcon::Unknown, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- "About" ---------------------------------------------------------------------------------

TEST(About, EachRunShowsANewFilledDialogAndLeavesFormAboutNil)
{
    MainFormFixture Form(false);
    TFormAbout* StartUpAbout = TForm::Create<TFormAbout>(Application);
    FormAbout = StartUpAbout;
    Form->MenuItem5->SetVisible(true);
    Form->MenuItem5->SetEnabled(true);

    struct Seen {
        TFormAbout* Dialog = nullptr;
        bool Modal = false;
        QStringList Captions;
        QStringList Lines;
    };
    std::vector<Seen> Runs;
    for (int Run = 0; Run < 2; ++Run) {
        Seen Now;
        WhenModal([] { return FormAbout != nullptr && FormAbout->Visible(); },
                  [&] {
                      Now.Dialog = FormAbout;
                      Now.Modal = QApplication::activeModalWidget() == FormAbout->Window();
                      Now.Captions =
                          QStringList{FormAbout->Label1->Caption(), FormAbout->Label2->Caption(),
                                      FormAbout->Label3->Caption()};
                      Now.Lines = FormAbout->ListBox1->ItemList();
                      static_cast<QAbstractButton*>(FormAbout->ButtonClose->Widget())->click();
                  });
        Form->MenuItem5->Action()->trigger();
        EXPECT_EQ(FormAbout, nullptr) << "after run " << Run;
        Runs.push_back(Now);
    }

    ASSERT_NE(Runs[0].Dialog, nullptr);
    ASSERT_NE(Runs[1].Dialog, nullptr);
    EXPECT_NE(Runs[0].Dialog, Runs[1].Dialog);
    EXPECT_NE(Runs[0].Dialog->Name(), Runs[1].Dialog->Name());
    for (const Seen& Run : Runs) {
        EXPECT_TRUE(Run.Modal);
        EXPECT_EQ(Run.Captions, QStringList({"Project", "Developer", "Licence"}));
        // Four lines of text, the same in each run; that each fits the list on the screen is
        // the About form's test.
        ASSERT_EQ(Run.Lines.size(), 4);
        EXPECT_EQ(Run.Lines, Runs[0].Lines);
        for (const QString& Line : Run.Lines) {
            EXPECT_FALSE(Line.trimmed().isEmpty());
            EXPECT_FALSE(Line.contains(QChar::ReplacementCharacter)) << "not valid UTF-8";
        }
        // The dialog stays, hidden, with the main form.
        EXPECT_EQ(Run.Dialog->Owner(), Form.Form());
        EXPECT_FALSE(Run.Dialog->Visible());
    }
    EXPECT_FALSE(StartUpAbout->Visible());
    EXPECT_EQ(StartUpAbout->Label1->Caption(), "Label1");
    StartUpAbout->Free();
}

// The About dialogs that Form owns, in the order made.
std::vector<TFormAbout*> AboutDialogsOf(TFormMain* Form)
{
    std::vector<TFormAbout*> Dialogs;
    for (int I = 0; I < Form->ComponentCount(); ++I)
        if (auto* About = qobject_cast<TFormAbout*>(Form->Components(I)))
            Dialogs.push_back(About);
    return Dialogs;
}

// Disables every About dialog of Form as soon as it exists, so that ShowModal refuses it.
class DisableNewAboutDialogs : public QObject
{
public:
    explicit DisableNewAboutDialogs(TFormMain* AForm) : Form(AForm)
    {
        qApp->installEventFilter(this);
    }
    ~DisableNewAboutDialogs() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        // Controls are placed on the dialog's window while its description is read.
        if (Event->type() == QEvent::ChildAdded)
            for (TFormAbout* About : AboutDialogsOf(Form))
                About->SetEnabled(false);
        return false;
    }

private:
    TFormMain* Form;
};

TEST(About, FormAboutIsNilAlsoWhenShowingRaises)
{
    MainFormFixture Form(false);
    Form->MenuItem5->SetVisible(true);
    Form->MenuItem5->SetEnabled(true);
    FormAbout = nullptr;
    std::vector<QString> Reported;
    SetErrorDialog([&](const QString& Message) {
        Reported.push_back(Message);
        return TErrorChoice::GoOn;
    });
    {
        DisableNewAboutDialogs Disable(Form.Form());
        Form->MenuItem5->Action()->trigger();
    }
    SetErrorDialog(nullptr);

    EXPECT_EQ(Reported.size(), 1u); // ShowModal's refusal reached the error dialog
    EXPECT_EQ(FormAbout, nullptr);
    const std::vector<TFormAbout*> Dialogs = AboutDialogsOf(Form.Form());
    ASSERT_FALSE(Dialogs.empty()); // it stays with its owner
    TFormAbout* Dialog = Dialogs.back();
    EXPECT_FALSE(Dialog->Visible());
    EXPECT_EQ(Dialog->ListBox1->Items()->Count(), 4);
}

// ---- "Exit" --------------------------------------------------------------------------------

// Leaves a line in a shared file when it is freed: the main form's components are freed in the
// end sequence. Also notes the fake programs' calls of the whole run by then.
class TFreedMarker : public TComponent
{
public:
    TFreedMarker(TComponent* AOwner, std::string APath) : TComponent(AOwner), Path(std::move(APath))
    {
    }
    ~TFreedMarker() override
    {
        AppendLine(Path, "components freed");
        for (const std::string& Call : FakePrograms::Calls())
            AppendLine(Path, "call: " + Call);
    }

private:
    std::string Path;
};

std::string ToolkitMarker;
void NoteToolkitReleased()
{
    AppendLine(ToolkitMarker, "toolkit released");
}

struct ExitCase {
    const char* Name;
    bool PoppedUpByLeftClick; // else shown as the context menu, as a right click does
    bool ChosenByMouse;       // else by the keyboard
};

class Exit : public ::testing::TestWithParam<ExitCase>
{
};

// The menu delivers the choice of an entry that frees the menu, and Qt would still use the menu
// if the handler returned: the process must end inside it, with status 0 and without a word.
[[noreturn]] void ChooseExit(const ExitCase& Case, const std::string& Marker)
{
    MainFormFixture Form(false);
    new TFreedMarker(Form.Form(), Marker);
    ToolkitMarker = Marker;
    qAddPostRoutine(NoteToolkitReleased);
    QMenu* Menu = Form->PopupMenu1->Menu();
    QAction* Exit = Form->MenuItem3->Action();
    const auto Choose = [=] {
        if (Case.ChosenByMouse) {
            QTest::mouseClick(Menu, Qt::LeftButton, {}, Menu->actionGeometry(Exit).center());
        } else {
            Menu->setActiveAction(Exit);
            QTest::keyClick(Menu, Qt::Key_Return);
        }
    };
    if (Case.PoppedUpByLeftClick) {
        WhenModal([=] { return QApplication::activePopupWidget() == Menu; }, Choose);
        Form->TrayIcon1->Handle()->activated(QSystemTrayIcon::Trigger);
    } else {
        Menu->popup(QGuiApplication::primaryScreen()->geometry().center());
        Choose();
    }
    std::fprintf(stderr, "Exit returned\n");
    std::_Exit(3);
}

TEST_P(Exit, EndsTheProcessWithZeroAfterTheEndSequence)
{
    const std::string Marker = SharedFile("exit-marker");
    const std::size_t Before = Notifications().size();

    EXPECT_EXIT(ChooseExit(GetParam(), Marker), ::testing::ExitedWithCode(0), "^$");

    // The form's components and then the toolkit went in the end sequence; the daemon was
    // probed and left alone; the one notification is start-up's.
    EXPECT_EQ(ReadFile(Marker), "components freed\ncall: pidof gamemoded\ntoolkit released\n");
    const std::vector<NotifyCall> Sent = Notifications();
    ASSERT_EQ(Sent.size(), Before + 1);
    EXPECT_EQ(Sent.back().summary, NotRunning);
}

INSTANTIATE_TEST_SUITE_P(Choices, Exit,
                         ::testing::Values(ExitCase{"LeftClickMenuByMouse", true, true},
                                           ExitCase{"LeftClickMenuByKeyboard", true, false},
                                           ExitCase{"ContextMenuByMouse", false, true},
                                           ExitCase{"ContextMenuByKeyboard", false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
