// The peer of Lumvid's start: the least a Qt Widgets program does to show a window with a line of
// text (so that, like any real window, it sets up its fonts).
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Velcrest"));
    window.resize(480, 320);
    window.show();
    return app.exec();
}
