/*
 * Keeps test entries and their container in step, records what a form's OnCreate handler sees, and
 * runs a modal form under a time limit. An entry joins the container's list when it is placed
 * there, and Notification takes it out on destruction. Registration lets descriptions name the
 * classes.
 */
#include "test_forms.h"

#include "platform/form_reader.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>

TAVERLIN_REGISTER_CLASS(TTestContainer)
TAVERLIN_REGISTER_CLASS(TTestEntry)
TAVERLIN_REGISTER_CLASS(TTestHolder)

void TTestContainer::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The component is being destroyed: compare addresses, it is no TTestEntry any more.
    if (Operation == TOperation::opRemove)
        Entries.erase(std::remove_if(Entries.begin(), Entries.end(),
                                     [&](TTestEntry* E) { return E == AComponent; }),
                      Entries.end());
}

void TTestEntry::SetParentComponent(TComponent* AParent)
{
    auto* Enclosing = qobject_cast<TTestContainer*>(AParent);
    if (Enclosing == nullptr) {
        // A parent that is no TTestContainer, null included, is left to the base class.
        TComponent::SetParentComponent(AParent);
        return;
    }
    Container = Enclosing;
    Enclosing->Entries.append(this);
}

void TFormReaderTest::FormCreate(TObject* Sender)
{
    ++CreateCalls;
    TreeCompleteAtCreate = Sender == this && Holder1 != nullptr && Entry2 != nullptr &&
                           Holder1->Container == Container1;
    VisibleAtCreate = Visible();
    if (ThrowInCreate)
        throw Exception("FormCreate failed");
}

TModalResult RunModal(TForm* Form, const std::function<void()>& While)
{
    QPointer<TForm> Guarded(Form);
    // A zero timer waits for an event loop, here the one of ShowModal.
    QTimer::singleShot(0, [=] { While(); });
    QTimer Guard;
    Guard.setSingleShot(true);
    QObject::connect(&Guard, &QTimer::timeout, [=] {
        ADD_FAILURE() << "ShowModal did not return";
        if (Guarded != nullptr)
            Guarded->SetModalResult(mrAbort);
    });
    // 20 seconds; Guard is a local, so returning from ShowModal ends the limit.
    Guard.start(20000);
    return Form->ShowModal();
}
