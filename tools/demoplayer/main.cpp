// demoplayer: a stand-in for the player program, for demos and tests of the launcher. It takes the
// one argument the launcher passes (a .vcp path, or a .vcpurl hand-over file holding an address)
// and shows it in a small window; without a display it prints it instead. With
// VELCREST_DEMO_PLAYER_LOG set, the same line is also appended to that file.

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef DEMOPLAYER_WITH_WIDGETS
#include <QApplication>
#include <QLabel>
#endif

#include <cstdio>

namespace {

bool haveDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty() || !platform.isEmpty();
}

QString describe(const QString &argument)
{
    QString text = QStringLiteral("Velcrest demo player: %1").arg(argument);
    if (argument.endsWith(QLatin1String(".vcpurl"))) {
        QFile handOver(argument);
        if (handOver.open(QIODevice::ReadOnly))
            text += QStringLiteral("\naddress: %1").arg(QString::fromUtf8(handOver.read(64 * 1024)));
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const QString argument = argc > 1 ? QFile::decodeName(argv[1]) : QString();
    const QString text = describe(argument);

    const QByteArray log = qgetenv("VELCREST_DEMO_PLAYER_LOG");
    if (!log.isEmpty()) {
        QFile file(QFile::decodeName(log));
        if (file.open(QIODevice::Append))
            file.write(text.toUtf8() + '\n');
    }

#ifdef DEMOPLAYER_WITH_WIDGETS
    if (haveDisplay()) {
        QApplication app(argc, argv);
        QLabel window(text);
        window.setWindowTitle(QStringLiteral("Velcrest demo player"));
        window.setMargin(24);
        window.setTextInteractionFlags(Qt::TextSelectableByMouse);
        window.resize(480, 120);
        window.show();
        return app.exec();
    }
#else
    (void)haveDisplay;
#endif
    std::printf("%s\n", text.toLocal8Bit().constData());
    return 0;
}
