#pragma once

#include "platform/component.h"

#include <QString>
#include <exception>
#include <functional>

class TForm;

// The application object: owns the forms created through CreateForm, knows the main form and
// runs the event loop.
class TApplication : public TComponent
{
    Q_OBJECT
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Completes the toolkit's set-up: from then on an exception that reaches the application
    // object is reported in its standard error dialog (ShowException). Loads the application
    // icon MAINICON, the resource ":/pictures/taverlin.ico", as the icon of every window that
    // has none of its own; without that resource the application has no icon, and that is no
    // error.
    void Initialize();

    // Creates a form of class T owned by the application object. Reference is set before the
    // form is built from its description, so it already refers to the form while the form's
    // OnCreate handler runs. The first form created becomes MainForm. When building fails,
    // Reference is set back to null and the exception passes on.
    template <class T> void CreateForm(T*& Reference)
    {
        T* Form = new T(this);
        Reference = Form;
        try {
            FormCreated(Form);
        } catch (...) {
            Reference = nullptr;
            throw;
        }
    }

    // Shows the main form when ShowMainForm is true, then runs the event loop until Terminate.
    void Run();
    void Terminate();

    bool ShowMainForm() const { return FShowMainForm; }
    void SetShowMainForm(bool Value) { FShowMainForm = Value; }
    // Whether forms are scaled to their monitor when they are created (FormsScaled, forms.h).
    bool Scaled() const;
    void SetScaled(bool Value);

    // The standard error dialog: shows the exception's message and lets the user end the
    // program, which ends the process with exit code 0 through Halt, or go on, which returns.
    void ShowException(const std::exception& E);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Builds Form from its description (freeing it if that raises) and registers it.
    void FormCreated(TForm* Form);

    TForm* FMainForm = nullptr;
    bool FShowMainForm = true;
    bool FTerminated = false;
};

// The application object of the running program; null before CreatePlatform.
extern TApplication* Application;

// The platform's start and end. CreatePlatform keeps the argument vector, starts the toolkit
// (its own high-DPI scaling off) and creates Application. DestroyPlatform is the end sequence:
// it frees Application, with the forms it owns and their components, then releases the toolkit.
void CreatePlatform(int& argc, char** argv);
void DestroyPlatform();

// Ends the process with ExitCode from wherever it is called, and never returns: first the end
// sequence (DestroyPlatform) frees the application object with its forms and their components
// and releases the toolkit, then the run-time's exit procedures run. A handler may free the
// component that is delivering its event (a menu entry's own menu) and then call Halt: nothing
// returns into the toolkit.
[[noreturn]] void Halt(int ExitCode);

// The exit code of a program whose body was left by an exception.
constexpr int ExitCodeUnhandledException = 217;

// Runs the program body and returns its exit code: 0 when the body ends. An exception that
// leaves the body is reported in the standard error dialog; ending the program there ends the
// process with 0, going on returns ExitCodeUnhandledException.
int RunProgram(const std::function<void()>& Body);

// The answers of the standard error dialog.
enum class TErrorChoice { EndProgram, GoOn };

// Shows the standard error dialog's window with Message and returns the user's answer.
TErrorChoice ShowErrorDialog(const QString& Message);

// Test seam: replaces the window of the standard error dialog by Dialog, which gets the message
// and gives the answer; everything else stays (ending the program still halts with 0). An empty
// Dialog brings back the window.
using TErrorDialog = std::function<TErrorChoice(const QString& Message)>;
void SetErrorDialog(TErrorDialog Dialog);
