// Loaded into a Qt program with LD_PRELOAD: ends the process the moment its first window is exposed,
// so that the program's run time is its time to the first window.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <unistd.h>

namespace {

class FirstWindowProbe : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && qobject_cast<QWindow *>(watched))
            ::_exit(0);
        return false;
    }
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(new FirstWindowProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
