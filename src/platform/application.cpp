#include "platform/application.h"

#include "platform/forms.h"
#include "platform/pictures.h"
#include "platform/program.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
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

} // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner)
{
    SetName("Application");
}

TApplication::~TApplication() = default;

bool TApplication::Scaled() const
{
    return FormsScaled;
}

void TApplication::SetScaled(bool Value)
{
    FormsScaled = Value; // forms read it when they are created
}

void TApplication::Initialize()
{
    try {
        const QImage MainIcon = LoadPicture(QString::fromLatin1(MainIconResource));
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon)));
    } catch (const EInvalidGraphic&) {
        // No icon of its own, and no error.
    }
    SetExceptionHandler([this](const std::exception& E) { ShowException(E); });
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

namespace
{

// The toolkit's defaults where the user has set nothing; each is read by the toolkit from its
// environment:
// - no OpenGL integration, since nothing here draws with OpenGL: else the first window that is
//   not the tray icon (the menu) loads Mesa and LLVM on X11, or EGL on Wayland, some 50 MiB;
// - in a Wayland session the platforms Wayland first and X11 (Xwayland) after it; elsewhere the
//   toolkit's own default, X11 alone.
struct TToolkitDefault {
    const char* Name;
    QByteArray Value;
};
QList<TToolkitDefault> ToolkitDefaults()
{
    QList<TToolkitDefault> Defaults{{"QT_XCB_GL_INTEGRATION", "none"},
                                    {"QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none"}};
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        Defaults.append(TToolkitDefault{"QT_QPA_PLATFORM", "wayland;xcb"});
    return Defaults;
}

// What the toolkit tried, for the one line that says why it could not start.
QString DisplaysTried(const QByteArray& Platforms)
{
    QStringList Tried;
    for (const QByteArray& Name : Platforms.split(';')) {
        const QByteArray Platform = Name.split(':').first();
        if (Platform == "xcb")
            Tried << (qEnvironmentVariableIsEmpty("DISPLAY")
                          ? QStringLiteral("X11 (DISPLAY is not set)")
                          : QStringLiteral("X11 display \"%1\"")
                                .arg(qEnvironmentVariable("DISPLAY")));
        else if (Platform.startsWith("wayland"))
            Tried << (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                          ? QStringLiteral(
                                "Wayland display \"wayland-0\" (WAYLAND_DISPLAY is not set)")
                          : QStringLiteral("Wayland display \"%1\"")
                                .arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
        else if (!Platform.isEmpty())
            Tried << QStringLiteral("the platform \"%1\"").arg(QString::fromLocal8Bit(Platform));
    }
    return Tried.join(QStringLiteral(", then "));
}

// While the toolkit starts, its messages are held back: when it cannot start, one line says
// which display was tried and the process ends with status 1, instead of the toolkit's
// paragraph and an abort; when it starts, they are passed on as they came.
struct THeldMessage {
    QtMsgType Type;
    QByteArray Category;
    QString Text;
};
QList<THeldMessage> HeldMessages;
QByteArray StartingPlatforms;

void HoldStartupMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
{
    if (Type == QtFatalMsg) {
        std::fprintf(stderr, "taverlin: no display could be opened; tried %s\n",
                     qPrintable(DisplaysTried(StartingPlatforms)));
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages.append({Type, Context.category, Text});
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

QApplication* StartToolkit(int& argc, char** argv)
{
    // The user's choice (an environment variable, or -platform) wins over a default. The
    // defaults go to the toolkit alone: they are removed again once it has read them, so that
    // the programs the applet starts do not inherit them.
    QList<const char*> Set;
    for (const TToolkitDefault& Default : ToolkitDefaults())
        if (qEnvironmentVariableIsEmpty(Default.Name) && qputenv(Default.Name, Default.Value))
            Set << Default.Name;
    StartingPlatforms =
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "xcb" : qgetenv("QT_QPA_PLATFORM");
    for (int Index = 1; Index + 1 < argc; ++Index)
        if (qstrcmp(argv[Index], "-platform") == 0)
            StartingPlatforms = argv[Index + 1];

    const QtMessageHandler Previous = qInstallMessageHandler(HoldStartupMessage);
    auto* Started = new QApplication(argc, argv);
    if (!Set.isEmpty()) {
        // The platform reads its OpenGL integration when it is first needed: that is asked for
        // now, while the defaults are set. Wayland's platform names "none" as an integration
        // it cannot load; that is the point.
        PreviousFilter = QLoggingCategory::installFilter(QuietWaylandPlatform);
        QOpenGLContext::supportsThreadedOpenGL();
        QLoggingCategory::installFilter(PreviousFilter);
        for (const char* Name : Set)
            qunsetenv(Name);
    }
    qInstallMessageHandler(Previous);

    for (const THeldMessage& Message : qExchange(HeldMessages, {})) {
        const QMessageLogContext Context(nullptr, 0, nullptr, Message.Category.constData());
        if (Previous != nullptr)
            Previous(Message.Type, Context, Message.Text);
        else
            qt_message_output(Message.Type, Context, Message.Text);
    }
    return Started;
}

} // namespace

void CreatePlatform(int& argc, char** argv)
{
    InitProgram(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    Toolkit = StartToolkit(argc, argv);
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
