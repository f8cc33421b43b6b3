/*
 * Helps Qt tests that must act inside a nested event loop, wait for queued events or feed a reader
 * broken images. The modal wait polls with a timer that ticks in whatever event loop is running,
 * while the marker wait pumps the loop itself. The picture writer needs neither: it encodes in
 * memory and writes a shortened copy to disk.
 */
#include "qt_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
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
            // Stopped before Action runs, since Action may enter an event loop of its own, where
            // another tick would use the deleted Waited.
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

bool WriteCutOffPicture(const QString& Path, const char* Format, QSize Size)
{
    QImage Whole(Size, QImage::Format_RGB32);
    Whole.fill(Qt::magenta);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Whole.save(&Buffer, Format))
        return false;
    // The PNG cut keeps the four letters of IDAT and two bytes after them: if the tag is found at
    // offset 37, the first 43 bytes are written.
    const QByteArray Cut = Bytes.left(qstrcmp(Format, "PNG") == 0 ? Bytes.indexOf("IDAT") + 6 : 20);
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Cut) == Cut.size();
}

} // namespace testsupport
