#include "platform/application.h"

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/program.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TApplication* Application = nullptr;

namespace
{
QApplication* Toolkit = nullptr;

// The application icon MAINICON.
const char* const MainIconResource = ":/pictures/taverlin.ico";

TErrorDialog& ErrorDialog()
{
    static TErrorDialog Dialog;
    return Dialog;
}

// The toolkit's category of the Wayland platform's messages.
QLoggingCategory::CategoryFilter PreviousFilter = nullptr;
void QuietWaylandPlatform(QLoggingCategory* Category)
{
    if (PreviousFilter != nullptr)
        PreviousFilter(Category);
    if (std::strcmp(Category->categoryName(), "qt.qpa.wayland") == 0)
        Category->setEnabled(QtWarningMsg, false);
}

// Starts the toolkit without its OpenGL integration, since nothing here draws with OpenGL: else
// the first window that is not the tray icon (the menu) loads Mesa and LLVM on X11, or EGL on
// Wayland, some 50 MiB. Where the user has chosen an integration, that one stays. The toolkit
// reads the choice from its environment when the choice is first needed, which is asked for here
// at once; then the variables set here are removed again, so that the programs the applet starts
// do not inherit them.
QApplication* StartToolkitWithoutOpenGL(int& argc, char** argv)
{
    const char* const Choices[] = {"QT_XCB_GL_INTEGRATION", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"};
    QList<const char*> Set;
    for (const char* Name : Choices)
        if (!qEnvironmentVariableIsSet(Name) && qputenv(Name, "none"))
            Set << Name;
    auto* Started = new QApplication(argc, argv);
    if (!Set.isEmpty()) {
        // Wayland's platform names "none" as an integration it cannot load; that is the point.
        PreviousFilter = QLoggingCategory::installFilter(QuietWaylandPlatform);
        QOpenGLContext::supportsThreadedOpenGL(); // makes the platform settle its integration
        QLoggingCategory::installFilter(PreviousFilter);
        for (const char* Name : Set)
            qunsetenv(Name);
    }
    return Started;
}
} // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner)
{
    SetName("Application");
}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    QImage MainIcon;
    try {
        MainIcon = LoadPicture(QString::fromLatin1(MainIconResource));
    } catch (const EInvalidGraphic&) {
        // No icon of its own, and no error.
    }
    if (!MainIcon.isNull()) {
        FIcon = QIcon(QPixmap::fromImage(MainIcon));
        QApplication::setWindowIcon(FIcon);
    }
    SetExceptionHandler([this](const std::exception& E) { ShowException(E); });
    FInitialized = true;
}

void TApplication::ShowException(const std::exception& E)
{
    const QString Message = QString::fromUtf8(E.what());
    const TErrorChoice Choice = ErrorDialog() ? ErrorDialog()(Message) : ShowErrorDialog(Message);
    if (Choice == TErrorChoice::EndProgram)
        Halt(0);
}

void TApplication::FormCreated(TForm* Form)
{
    try {
        Form->InitFromDescription();
    } catch (...) {
        Form->Free();
        throw;
    }
    if (FMainForm == nullptr)
        FMainForm = Form;
}

void TApplication::Run()
{
    if (FShowMainForm && FMainForm != nullptr)
        FMainForm->Show();
    if (!FTerminated)
        QApplication::exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QApplication::quit();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove &&
        AComponent == reinterpret_cast<TComponent*>(FMainForm)) {
        FMainForm = nullptr;
        Terminate();
    }
}

void CreatePlatform(int& argc, char** argv)
{
    InitProgram(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    Toolkit = StartToolkitWithoutOpenGL(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Application = new TApplication(nullptr);
}

void DestroyPlatform()
{
    // From here on nothing is left to show an error dialog.
    SetExceptionHandler(nullptr);
    delete Application;
    Application = nullptr;
    delete Toolkit;
    Toolkit = nullptr;
}

void Halt(int ExitCode)
{
    // A destructor that called Halt again must not start the end sequence a second time.
    static bool Halting = false;
    if (!Halting) {
        Halting = true;
        DestroyPlatform();
    }
    std::fflush(nullptr);
    std::exit(ExitCode);
}

int RunProgram(const std::function<void()>& Body)
{
    try {
        Body();
    } catch (const std::exception& E) {
        HandleException(E);
        return ExitCodeUnhandledException;
    }
    return 0;
}

TErrorChoice ShowErrorDialog(const QString& Message)
{
    QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Message);
    Box.setTextFormat(Qt::PlainText);
    Box.setInformativeText(QObject::tr("You can end the program now, or go on using it."));
    QPushButton* EndProgram =
        Box.addButton(QObject::tr("&End Program"), QMessageBox::DestructiveRole);
    QPushButton* GoOn = Box.addButton(QObject::tr("&Go On"), QMessageBox::AcceptRole);
    Box.setDefaultButton(GoOn);
    Box.setEscapeButton(GoOn);
    Box.exec();
    return Box.clickedButton() == EndProgram ? TErrorChoice::EndProgram : TErrorChoice::GoOn;
}

void SetErrorDialog(TErrorDialog Dialog)
{
    ErrorDialog() = std::move(Dialog);
}
