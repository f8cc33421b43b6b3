#include "platform/forms.h"

// Placeholder until the form-description reader lands.
bool RequireDerivedFormResource = false;

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}
TForm::~TForm() = default;
void TForm::InitFromDescription() {}
void TForm::Show() {}
void TForm::Hide() {}
bool TForm::Visible() const { return false; }
QWidget* TForm::Window() const { return nullptr; }
