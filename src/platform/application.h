#pragma once

#include "platform/component.h"

#include <QString>
#include <memory>

class QApplication;
class TForm;

// The application object: owns the forms created through CreateForm, knows the main form and
// runs the event loop.
class TApplication : public TComponent {
    Q_OBJECT
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Completes the toolkit's set-up; from then on exceptions that reach the application object
    // are reported in its error dialog. Loads the application icon.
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
    bool Terminated() const { return FTerminated; }

    TForm* MainForm() const { return FMainForm; }
    bool ShowMainForm() const { return FShowMainForm; }
    void SetShowMainForm(bool Value) { FShowMainForm = Value; }
    bool Scaled() const { return FScaled; }
    void SetScaled(bool Value) { FScaled = Value; }
    bool Initialized() const { return FInitialized; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Builds Form from its description (freeing it if that raises) and registers it.
    void FormCreated(TForm* Form);

    TForm* FMainForm = nullptr;
    bool FShowMainForm = true;
    bool FScaled = false;
    bool FInitialized = false;
    bool FTerminated = false;
};

// The application object of the running program; null before CreatePlatform.
extern TApplication* Application;

// The platform's start and end. CreatePlatform keeps the argument vector, starts the toolkit
// (its own high-DPI scaling off) and creates Application. DestroyPlatform is the end sequence:
// it frees Application, with the forms it owns and their components, then releases the toolkit.
void CreatePlatform(int& argc, char** argv);
void DestroyPlatform();
