/*
 * Closing ends the modal dialog with mrCancel; clicking the photograph does nothing.
 */
#include "about/about_form.h"

TFormAbout* FormAbout = nullptr;

void TFormAbout::ButtonCloseClick(TObject* /*Sender*/)
{
    SetModalResult(mrCancel);
}

void TFormAbout::Image1Click(TObject* /*Sender*/) {}
