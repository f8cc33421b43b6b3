#include "qt_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace testsupport
{

void WhenModal(std::function<bool()> When, std::function<void()> Action)
{
    auto* Timer = new QTimer(qApp);
    auto* Waited = new QElapsedTimer;
    Waited->start();
    QObject::connect(Timer, &QTimer::timeout, [=] {
        if (When()) {
            Timer->stop();
            Timer->deleteLater();
            delete Waited;
            Action();
        } else if (Waited->elapsed() > 10000) {
            Timer->stop();
            Timer->deleteLater();
            delete Waited;
            ADD_FAILURE() << "the awaited modal state never came";
            if (QWidget* Popup = QApplication::activePopupWidget())
                Popup->close();
            if (QWidget* Modal = QApplication::activeModalWidget())
                Modal->close();
        }
    });
    Timer->start(10);
}

namespace
{
class MarkerReceiver : public QObject
{
public:
    bool Arrived = false;
    bool event(QEvent* Event) override
    {
        if (Event->type() != QEvent::User)
            return QObject::event(Event);
        Arrived = true;
        return true;
    }
};
} // namespace

bool DeliverPostedEvents(double Seconds)
{
    MarkerReceiver Marker;
    // Posted events of one priority arrive in the order posted; the lowest priority lets those
    // that the earlier ones post go first, too.
    QCoreApplication::postEvent(&Marker, new QEvent(QEvent::User), Qt::LowEventPriority);
    QDeadlineTimer Deadline(qint64(Seconds * 1000));
    while (!Marker.Arrived && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Marker.Arrived;
}

} // namespace testsupport
