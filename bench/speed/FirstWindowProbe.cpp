// Loaded into a Qt program with LD_PRELOAD: ends the process once its first window has been painted
// (its first paint event handled, and the flush that follows it done), so that the program's run time
// is its time to a first window with something in it. With VELCREST_PROBE_AT=expose it ends at the
// first window's exposure instead, before anything is painted: a window whose size needs no layout
// then has not yet set up its fonts, which every window does before it shows any text.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace {

class FirstWindowProbe : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_atExpose) {
            if (event->type() == QEvent::Expose && qobject_cast<QWindow *>(watched))
                ::_exit(0);
            return false;
        }
        // The end is posted: it runs once the paint under way, and the flush that follows it, are done.
        if (event->type() == QEvent::Paint && !m_painted && qobject_cast<QWidget *>(watched)) {
            m_painted = true;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
        }
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            ::_exit(0);
        return QObject::event(event);
    }

private:
    const bool m_atExpose = qgetenv("VELCREST_PROBE_AT") == "expose";
    bool m_painted = false;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(new FirstWindowProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
