#include "platform/application.h"

#include "platform/forms.h"
#include "platform/program.h"

#include <QApplication>

TApplication* Application = nullptr;

namespace {
QApplication* Toolkit = nullptr;
} // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner)
{
    SetName("Application");
}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    FInitialized = true;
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
    if (Operation == TOperation::opRemove && AComponent == reinterpret_cast<TComponent*>(FMainForm)) {
        FMainForm = nullptr;
        Terminate();
    }
}

void CreatePlatform(int& argc, char** argv)
{
    InitProgram(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    Toolkit = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Application = new TApplication(nullptr);
}

void DestroyPlatform()
{
    delete Application;
    Application = nullptr;
    delete Toolkit;
    Toolkit = nullptr;
}
