#pragma once

#include "platform/controls.h"
#include "platform/forms.h"

// The About dialog: a photograph and an emblem, a few lines about the applet, links to the
// project, the developer and the licence, and a Close button. Everything it is comes from its
// description (about_form.json); its caller sets the three labels and the lines of the list.
class TFormAbout : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TButton* ButtonClose MEMBER ButtonClose)
    Q_PROPERTY(TImage* Image1 MEMBER Image1)
    Q_PROPERTY(TImage* Image2 MEMBER Image2)
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(TLabel* Label2 MEMBER Label2)
    Q_PROPERTY(TLabel* Label3 MEMBER Label3)
    Q_PROPERTY(TListBox* ListBox1 MEMBER ListBox1)
    Q_PROPERTY(TplURLLabel* plURLLabel1 MEMBER plURLLabel1)
    Q_PROPERTY(TplURLLabel* plURLLabel2 MEMBER plURLLabel2)
    Q_PROPERTY(TplURLLabel* plURLLabel3 MEMBER plURLLabel3)
public:
    Q_INVOKABLE explicit TFormAbout(TComponent* AOwner) : TForm(AOwner) {}

    TButton* ButtonClose = nullptr;
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TListBox* ListBox1 = nullptr;
    TplURLLabel* plURLLabel1 = nullptr;
    TplURLLabel* plURLLabel2 = nullptr;
    TplURLLabel* plURLLabel3 = nullptr;

    Q_INVOKABLE void ButtonCloseClick(TObject* Sender);
    Q_INVOKABLE void Image1Click(TObject* Sender);
};

extern TFormAbout* FormAbout;
