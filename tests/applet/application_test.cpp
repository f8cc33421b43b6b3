// The application object's part in the applet: the application icon, the standard error
// dialog, a probe that cannot run, and the program body's end.
#include "applet_test_support.h"

#include "main/daemon_control.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/shell.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// A form class whose description the program does not carry.
class TFormWithoutDescription : public TForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormWithoutDescription(TComponent* AOwner) : TForm(AOwner) {}
};

namespace
{

const char* const MissingDescription =
    "Form resource TFormWithoutDescription not found. For resourceless forms CreateNew "
    "constructor must be used. See the global variable RequireDerivedFormResource.";

TEST(ApplicationIcon, IsMainIconForEveryWindow)
{
    const QImage MainIcon(":/pictures/taverlin.ico");
    ASSERT_EQ(MainIcon.size(), QSize(32, 32));
    const QIcon WindowIcon = QApplication::windowIcon();
    ASSERT_FALSE(WindowIcon.isNull());
    EXPECT_EQ(WindowIcon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              MainIcon.convertToFormat(QImage::Format_ARGB32));
}

// The platform starts the toolkit with its OpenGL integration off through two variables of the
// toolkit's, set only while the toolkit starts: the shell that the applet runs sees neither.
TEST(ToolkitDefaults, StayOutOfTheEnvironmentOfTheProgramsStarted)
{
    const char* const Names[] = {"QT_XCB_GL_INTEGRATION", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"};
    for (const char* Name : Names)
        EXPECT_EQ(std::getenv(Name), nullptr) << Name;
    const testsupport::TempDir Dir;
    const std::string Listing = Dir / "env.txt";
    ASSERT_EQ(fpSystem(("env > '" + Listing + "'").c_str()), 0);
    const QByteArray Environment = QByteArray::fromStdString(ReadFile(Listing));
    EXPECT_TRUE(Environment.contains("QT_QPA_PLATFORM=")) << "the shell's environment is read";
    for (const char* Name : Names)
        EXPECT_FALSE(Environment.contains(QByteArray(Name) + '=')) << Name;
}

// ---- the standard error dialog's window ------------------------------------------------------

// Answers the message box that the error dialog shows, by its button of that caption, and
// notes what it showed.
struct MessageBoxSeen {
    QString Text;
    QStringList Buttons;
    Qt::TextFormat Format = Qt::AutoText;
};

void AnswerMessageBox(const QString& Button, MessageBoxSeen* Seen)
{
    WhenModal([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
              [=] {
                  auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                  Seen->Text = Box->text();
                  Seen->Format = Box->textFormat();
                  for (QAbstractButton* Each : Box->buttons()) {
                      Seen->Buttons << Each->text();
                      if (Each->text() == Button)
                          Each->click();
                  }
              });
}

TEST(ErrorDialog, ShowsTheMessageAsItIsAndGoesOn)
{
    MessageBoxSeen Seen;
    AnswerMessageBox("&Go On", &Seen);
    Application->ShowException(Exception("Cannot do <b>that</b> & more"));
    EXPECT_EQ(Seen.Text, "Cannot do <b>that</b> & more");
    EXPECT_EQ(Seen.Format, Qt::PlainText);
    Seen.Buttons.sort(); // their order is the platform's
    EXPECT_EQ(Seen.Buttons, QStringList({"&End Program", "&Go On"}));
}

TEST(ErrorDialog, EndingTheProgramThereExitsWithZero)
{
    const auto EndProgram = [] {
        MessageBoxSeen Seen;
        AnswerMessageBox("&End Program", &Seen);
        Application->ShowException(Exception("Something went wrong"));
        std::_Exit(3);
    };
    EXPECT_EXIT(EndProgram(), ::testing::ExitedWithCode(0), "^$");
}

// An exception from an event handler reaches the dialog through the toolkit-facing event.
TEST(ErrorDialog, ReceivesWhatAHandlerRaises)
{
    std::vector<QString> Reported;
    SetErrorDialog([&](const QString& Message) {
        Reported.push_back(Message);
        return TErrorChoice::GoOn;
    });
    TNotifyEvent([](TObject*) { throw EProcess("Failed to create pipes"); })(nullptr);
    SetErrorDialog(nullptr);
    EXPECT_EQ(Reported, std::vector<QString>{"Failed to create pipes"});
}

// ---- a probe that cannot run -----------------------------------------------------------------

// What the applet had done when the error dialog came up.
struct AtTheDialog {
    QString Message;
    std::size_t Notifications = 0;
    bool TrayVisible = true;
    bool MainFormVisible = true;
};

class FailedProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ProbeShell = "/nonexistent/sh";
        Before = Notifications().size();
    }
    void TearDown() override
    {
        ProbeShell = "/bin/sh";
        SetErrorDialog(nullptr);
    }
    void AnswerWith(TErrorChoice Choice, AtTheDialog* Seen)
    {
        SetErrorDialog([=](const QString& Message) {
            Seen->Message = Message;
            Seen->Notifications = Notifications().size();
            Seen->TrayVisible = FormMain->TrayIcon1->Visible();
            Seen->MainFormVisible = FormMain->Visible();
            return Choice;
        });
    }
    std::size_t Before = 0;
};

TEST_F(FailedProbe, ReachesTheErrorDialogWithNothingShownOrSentAndGoingOnShowsNotRunning)
{
    AtTheDialog Seen;
    AnswerWith(TErrorChoice::GoOn, &Seen);
    DaemonStatus = true;
    MainFormFixture Form(true); // a daemon "runs", but the probe never gets to ask

    EXPECT_EQ(Seen.Message.toStdString(), "Executable not found: \"/nonexistent/sh\"");
    EXPECT_EQ(Seen.Notifications, Before);
    EXPECT_FALSE(Seen.TrayVisible);
    EXPECT_FALSE(Seen.MainFormVisible);

    // Going on: the tray comes up not running, still without a notification, and the applet
    // can be used from there.
    EXPECT_FALSE(DaemonStatus);
    EXPECT_EQ(Notifications().size(), Before);
    EXPECT_TRUE(FakePrograms::Calls().empty());
    EXPECT_EQ(TrayPicture(Form.Form()), StatusPicture("stopped-64"));
    EXPECT_EQ(Form->TrayIcon1->Hint(), "Game Mode Daemon Not Running");
    EXPECT_TRUE(Form->TrayIcon1->Visible());
    EXPECT_TRUE(Form->MenuItem1->Enabled());
    EXPECT_FALSE(Form->MenuItem2->Enabled());
    EXPECT_FALSE(Form->Visible());

    Form->MenuItem1->Action()->trigger();
    EXPECT_TRUE(FakePrograms::WaitForCall("gamemoded"));
    ASSERT_EQ(Notifications().size(), Before + 1);
    EXPECT_EQ(Notifications().back().summary, "Game Mode Daemon Running");
}

TEST_F(FailedProbe, EndingTheProgramAtTheDialogExitsWithZero)
{
    const std::string Marker = SharedFile("failed-probe");
    const auto StartAndEnd = [&] {
        SetErrorDialog([&](const QString& Message) {
            AppendLine(Marker, "dialog: " + Message.toStdString());
            return TErrorChoice::EndProgram;
        });
        MainFormFixture Form(false);
        std::_Exit(3);
    };
    EXPECT_EXIT(StartAndEnd(), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(ReadFile(Marker), "dialog: Executable not found: \"/nonexistent/sh\"\n");
    EXPECT_EQ(Notifications().size(), Before);
}

// ---- the program body's end ------------------------------------------------------------------

struct BodyCase {
    const char* Name;
    bool AboutMissing; // the main form is built, then a form without description
    TErrorChoice Answer;
    int ExitCode;
};

class ProgramBody : public ::testing::TestWithParam<BodyCase>
{
};

// Runs a program body as src/taverlin does, with the main form and then a form whose
// description is missing, and ends the process as the program does.
[[noreturn]] void RunBody(const BodyCase& Case, const std::string& Marker)
{
    SetErrorDialog([=](const QString& Message) {
        AppendLine(Marker, "dialog: " + Message.toStdString());
        AppendLine(Marker,
                   std::string("tray icon: ") +
                       (FormMain != nullptr && FormMain->TrayIcon1->Visible() ? "shown" : "none"));
        return Case.Answer;
    });
    FakePrograms::SetDaemonRunning(false);
    Halt(RunProgram([&] {
        if (Case.AboutMissing)
            Application->CreateForm(FormMain);
        TFormWithoutDescription* Missing = nullptr;
        Application->CreateForm(Missing);
        AppendLine(Marker, "body went on");
        Application->Run();
    }));
}

TEST_P(ProgramBody, MissingDescriptionReachesTheDialogThenEndsTheProcess)
{
    const BodyCase& Case = GetParam();
    const std::string Marker = SharedFile("program-body");
    const std::size_t Before = Notifications().size();

    EXPECT_EXIT(RunBody(Case, Marker), ::testing::ExitedWithCode(Case.ExitCode), "^$");

    EXPECT_EQ(ReadFile(Marker), std::string("dialog: ") + MissingDescription + "\n" +
                                    "tray icon: " + (Case.AboutMissing ? "shown" : "none") + "\n");
    EXPECT_EQ(Notifications().size(), Before + (Case.AboutMissing ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramBody,
    ::testing::Values(BodyCase{"EndProgram", false, TErrorChoice::EndProgram, 0},
                      BodyCase{"GoOn", false, TErrorChoice::GoOn, 217},
                      BodyCase{"AfterTheMainFormEndProgram", true, TErrorChoice::EndProgram, 0},
                      BodyCase{"AfterTheMainFormGoOn", true, TErrorChoice::GoOn, 217}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ProgramBodyEnd, AnEventLoopThatReturnsEndsWithZero)
{
    const auto RunAndReturn = [] {
        Halt(RunProgram([] {
            QTimer::singleShot(0, [] { Application->Terminate(); });
            Application->Run();
        }));
    };
    EXPECT_EXIT(RunAndReturn(), ::testing::ExitedWithCode(0), "^$");
}

} // namespace

#include "application_test.moc"
