#pragma once

#include "platform/component.h"

#include <QString>

class QWidget;

// When true, creating a form whose class has no form description fails with EResNotFound.
extern bool RequireDerivedFormResource;

// A form: a top-level window whose components come from the form description stored in the
// program under the class name in capitals (TFORMABOUT for TFormAbout).
class TForm : public TComponent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // Creates a form of class T owned by AOwner and builds it from its description.
    template <class T> static T* Create(TComponent* AOwner)
    {
        T* Form = new T(AOwner);
        try {
            Form->InitFromDescription();
        } catch (...) {
            Form->Free();
            throw;
        }
        return Form;
    }

    // Reads the description named after the class, creates its components (owned by the form),
    // sets their properties, binds published fields and handlers by name, runs OnCreate and
    // scales the form to its monitor. The form stays hidden.
    void InitFromDescription();

    void Show();
    void Hide();
    bool Visible() const;

    // The toolkit window of the form.
    QWidget* Window() const;
};
