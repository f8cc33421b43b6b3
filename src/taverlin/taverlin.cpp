#include "about/about_form.h"
#include "main/main_form.h"
#include "platform/application.h"
#include "platform/forms.h"

// Start-up: everything the user sees at start happens in the main form's FormCreate, while the
// main form is being created. Then the event loop runs, and the applet lives in it until "Exit".
static void ProgramBody()
{
    RequireDerivedFormResource = true;
    Application->SetScaled(true);
    Application->Initialize();
    Application->CreateForm(FormMain);
    Application->CreateForm(FormAbout);
    Application->Run();
}

int main(int argc, char** argv)
{
    CreatePlatform(argc, argv);
    Halt(RunProgram(ProgramBody));
}
